#include "glib_log.hpp"

#include "child_process.hpp"
#include "log_text.hpp"
#include "platform/log/log.hpp"
#include "startup.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Everything GLib would print goes through the log output at INFO and above, under the log
// domain; nothing reaches standard error.
int log_through_glib() {
    setenv("NO_COLOR", "1", 1);
    setenv("G_MESSAGES_DEBUG", "all", 1);  // GLib's own writer would print debug records then
    if (!orlith_gui::app::set_up_log_output()) {
        return 2;
    }
    g_log("Gtk", G_LOG_LEVEL_WARNING, "window %s", "gone");
    g_log("WebKit", G_LOG_LEVEL_DEBUG, "debug record");
    g_log("WebKit", G_LOG_LEVEL_INFO, "info record");
    g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "message record");
    g_log("Gdk", G_LOG_LEVEL_CRITICAL, "critical record");
    g_log_structured("Soup", G_LOG_LEVEL_WARNING, "MESSAGE", "structured %d", 7);
    g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
    g_print("printed\n");
    g_printerr("printed to stderr\n");
    g_print("\n");
    // A logger lowered on purpose still gets no debug record from GLib.
    platform::log::get("WebKit")->set_level(spdlog::level::debug);
    g_log("WebKit", G_LOG_LEVEL_DEBUG, "debug record, lowered");
    // GLib takes one writer per process.
    if (orlith_gui::app::forward_glib_logs()) {
        return 3;
    }
    return 0;
}

TEST(GlibLog, ForwardsRecordsAndPrintsIntoTheLogOutput) {
    const auto child = test_support::run_in_child(log_through_glib);
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(test_support::mask_stamps(child.out),
              "<time>  WARN Gtk: window gone\n"
              "<time>  INFO WebKit: info record\n"
              "<time>  INFO GLib-GIO: message record\n"
              "<time> ERROR Gdk: critical record\n"
              "<time>  WARN Soup: structured 7\n"
              "<time>  WARN glib: no domain\n"
              "<time>  INFO glib: printed\n"
              "<time>  WARN glib: printed to stderr\n");
    EXPECT_EQ(child.err, "");
}

}  // namespace
