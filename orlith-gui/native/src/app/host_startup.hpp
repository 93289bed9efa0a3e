#pragma once
// The start-up steps that follow the start line: the host builder with the two hooks, the
// application context built on its own thread, the host build, and the event loop.
#include "app/app_context.hpp"
#include "platform/webhost/app.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace orlith_gui::app {

inline constexpr std::size_t context_stack_size = 8u * 1024 * 1024;
inline constexpr const char* context_thread_name = "build-context";

struct ThreadFailure {
    bool started = false;  // false: the thread could not be created; true: the job failed
    std::string message;   // the system error, or what the job threw
};

// Runs `job` on a new thread with this name and stack size and joins it. An exception that
// escapes the job is reported on standard error as the thread's failure.
std::expected<void, ThreadFailure> run_joined(const std::string& name, std::size_t stack_size,
                                              std::function<void()> job);

// Builds the context on the context thread. Does not return on failure: a thread that cannot
// be created ends the process with 101 after "unable to create thread with 8MiB stack: " and
// the system error; a failed build with 101 at once, after the thread's report and one line.
using ContextJob = platform::webhost::Context (*)(AssetTable);
platform::webhost::Context context_on_thread(AssetTable assets,
                                             ContextJob job = context_thread_main);

// Builds the host from the hooks and the context of `assets` and runs its event loop on the
// calling (main) thread. Never returns; a failed build ends the process with 101 after
// "error while running the application: " and the error.
[[noreturn]] void run_host(platform::webhost::SetupHook setup,
                           platform::webhost::CommandDispatcher dispatch, AssetTable assets);

}  // namespace orlith_gui::app
