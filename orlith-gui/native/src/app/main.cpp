// Process entry of the desktop application.
#include "startup.hpp"

#include <pthread.h>

#include <csignal>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    pthread_setname_np(pthread_self(), "main");
    // A closed standard output or a broker that hung up must show as a failed write, never
    // end the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return orlith_gui::app::run_app(argc, argv);
    } catch (const std::exception& e) {
        return orlith_gui::app::report_fatal(std::string("fatal error: ") + e.what());
    }
}
