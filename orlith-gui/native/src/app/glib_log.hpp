#pragma once
// Sends what GLib (and GTK and WebKit through it) would write to the terminal into the log
// output instead.
#include <expected>
#include <string>
#include <string_view>

namespace orlith_gui::app {

// Target of records that carry no log domain, and of g_print / g_printerr text.
inline constexpr std::string_view kGlibTarget = "glib";

// Installs the forwarding for the rest of the process: each log record at INFO and above
// (GLib's info and message as INFO, warning as WARN, critical and error as ERROR; debug is
// dropped) becomes a line under its log domain as target; g_print text becomes an INFO line
// and g_printerr text a WARN line, without their final line break. Fails when called a second
// time: GLib takes one log writer per process.
std::expected<void, std::string> forward_glib_logs();

}  // namespace orlith_gui::app
