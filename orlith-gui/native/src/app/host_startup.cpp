/*
 * Builds the host and hands the main thread to its event loop. run_host registers the hooks, has
 * context_on_thread build the context, passes it to the host build and then runs the loop. The
 * context job goes through run_joined, which gives it a thread with a chosen stack size and turns
 * an escaped exception into a ThreadFailure that the caller maps to an exit.
 */
#include "app/host_startup.hpp"

#include "platform/webhost/builder.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>

namespace orlith_gui::app {
namespace {

// Lives on the stack of run_joined, which joins before it returns, so the thread can use it by
// pointer. The join also orders the write of failure before its reading, without a lock.
struct ThreadStart {
    std::string name;
    std::function<void()> job;
    std::optional<std::string> failure;  // what escaped the job
};

void* thread_main(void* data) {
    auto& start = *static_cast<ThreadStart*>(data);
    // Linux takes at most 15 characters plus the NUL and rejects longer names; "build-context" has
    // 13 and fits.
    pthread_setname_np(pthread_self(), start.name.substr(0, 15).c_str());
    // An exception leaving a thread's start function would terminate the process, so none may pass
    // this point.
    try {
        start.job();
    } catch (const std::exception& e) {
        start.failure = e.what();
    } catch (...) {
        start.failure = "an exception that is not a std::exception";
    }
    if (start.failure)
        fmt::print(stderr, "thread '{}' failed: {}\n", start.name, *start.failure);
    return nullptr;
}

std::string system_error_text(int code) {
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

[[noreturn]] void fatal(const std::string& message) {
    std::fflush(stdout);
    fmt::print(stderr, "{}\n", message);
    std::exit(101);
}

}  // namespace

std::expected<void, ThreadFailure> run_joined(const std::string& name, std::size_t stack_size,
                                              std::function<void()> job) {
    ThreadStart start{name, std::move(job), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The pthread calls return their error code instead of setting errno; rc carries the first
    // failure to the single check below.
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread{};
    if (rc == 0)
        rc = pthread_create(&thread, &attr, &thread_main, &start);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return std::unexpected(ThreadFailure{false, system_error_text(rc)});
    pthread_join(thread, nullptr);
    if (start.failure)
        return std::unexpected(ThreadFailure{true, *start.failure});
    return {};
}

platform::webhost::Context context_on_thread(AssetTable assets, ContextJob job) {
    // Optional because the job fills it on the other thread; it holds a value once the join
    // reports no failure.
    std::optional<platform::webhost::Context> context;
    auto joined =
        run_joined(context_thread_name, context_stack_size, [&] { context = job(assets); });
    if (!joined) {
        if (!joined.error().started)
            fatal("unable to create thread with 8MiB stack: " + joined.error().message);
        fmt::print(stderr, "the generated application context failed during its creation\n");
        std::fflush(stderr);
        // Skips exit handlers and static destructors, unlike fatal, and need not flush streams,
        // hence the explicit flush before it.
        std::_Exit(101);
    }
    return std::move(*context);
}

void run_host(platform::webhost::SetupHook setup, platform::webhost::CommandDispatcher dispatch,
              AssetTable assets) {
    platform::webhost::Builder builder;
    builder.setup(std::move(setup)).dispatcher(std::move(dispatch));
    auto context = context_on_thread(assets);
    auto app = std::move(builder).build(std::move(context));
    if (!app)
        fatal("error while running the application: " + app.error().message);
    std::move(*app).run([](platform::webhost::RunEvent) {});
}

}  // namespace orlith_gui::app
