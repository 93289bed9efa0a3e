// Process entry of the desktop application.
#include "startup.hpp"

#include <csignal>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    // The main thread keeps its name: on Linux it is the process's name, the one ps, top,
    // pgrep and desktop monitors show. Threads started from it before they name themselves
    // show it too, which keeps them the program's.

    // A closed standard output or a broker that hung up must show as a failed write, never
    // end the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return orlith_gui::app::run_app(argc, argv);
    } catch (const std::exception& e) {
        return orlith_gui::app::report_fatal(std::string("fatal error: ") + e.what());
    }
}
