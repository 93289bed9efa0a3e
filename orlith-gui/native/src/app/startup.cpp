/*
 * Runs start-up in order: log output, options, start line, host. The log sink comes first so that
 * later steps can log, and its failure is the one error that run_app returns as an exit code. The
 * parsed options move into the setup hook, which hands them to setup_app.
 */
#include "startup.hpp"

#include "commands.hpp"
#include "glib_log.hpp"
#include "host_startup.hpp"
#include "platform/log/log.hpp"
#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orlith_gui::app {

std::vector<std::string> command_line(int argc, char** argv) {
    std::vector<std::string> words;
    // Stops at argc or at a null pointer, so an empty command line gives an empty list, which
    // read_options accepts.
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        words.emplace_back(argv[i]);
    }
    return words;
}

std::expected<void, std::string> set_up_log_output() {
    const bool colours = platform::log::colours_wanted(std::getenv("NO_COLOR"));
    if (auto sink = platform::log::install_stdout(colours); !sink) {
        return sink;
    }
    return forward_glib_logs();
}

void write_start_line() {
    platform::log::get("orlith_gui")->info("Starting Velmora desktop application (WebKitGTK host)");
}

int report_fatal(std::string_view message) {
    // A string_view need not end with a NUL, so the length is passed as the precision.
    std::fprintf(stderr, "velmora: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    return kFatalExitCode;
}

int run_app(int argc, char** argv) {
    if (auto output = set_up_log_output(); !output) {
        return report_fatal("unable to set up the log output: " + output.error());
    }
    orlith::args::Args args = read_options(command_line(argc, argv));
    write_start_line();
    // Steps 5 to 8 (builder, context thread, build, event loop); they do not return. The
    // setup hook owns `args` from here on.
    run_host([args = std::move(args)](
                 const platform::webhost::App& app) { return setup_app(args, app); },
             dispatch_command, make_asset_table());
}

}  // namespace orlith_gui::app
