#pragma once
// Start-up of the desktop application, on the main thread, as a fixed sequence of steps:
// log output, options (with the silent fallback), the start line, then the host.
#include "options.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orlith_gui::app {

// Exit code of a fatal start-up error.
inline constexpr int kFatalExitCode = 101;

// The process's command line as words, the program name first.
std::vector<std::string> command_line(int argc, char** argv);

// Log output: reads NO_COLOR once, installs the standard-output sink (nothing below INFO) and
// forwards GLib's records and prints into it. Fails when either was installed before.
std::expected<void, std::string> set_up_log_output();

// The one start line, at INFO under `orlith_gui`.
void write_start_line();

// Writes "velmora: <message>" to standard error and gives kFatalExitCode.
int report_fatal(std::string_view message);

// The whole start-up. Returns only with the exit code of a failed log output; from the host
// on the process ends by the host (0 when the window is closed, 101 on a fatal error).
int run_app(int argc, char** argv);

}  // namespace orlith_gui::app
