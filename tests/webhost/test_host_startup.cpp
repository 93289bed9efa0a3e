/*
 * Checks how the application context is built on a separate named thread with a large stack, and
 * how failures there are reported. run_joined starts the thread, waits for it and returns either
 * success or an error that tells whether the job had started. context_on_thread builds on it and
 * ends the process with code 101 when the build fails.
 */
#include "app/host_startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <stdexcept>

namespace orlith_gui::app {
namespace {

TEST(RunJoined, RunsTheJobOnANamedThreadWithTheStackAskedFor) {
    // Linux thread names take up to 15 characters and a NUL, so 16 bytes hold any of them.
    char name[16] = {};
    std::size_t stack = 0;
    pthread_t main_thread = pthread_self();
    bool other_thread = false;
    // The job writes to locals by reference. That works because run_joined returns only after the
    // thread has ended.
    auto joined = run_joined(context_thread_name, context_stack_size, [&] {
        pthread_getname_np(pthread_self(), name, sizeof name);
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(pthread_self(), main_thread);
    });
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_STREQ(name, "build-context");
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_TRUE(other_thread);
}

TEST(RunJoined, ReportsAThreadThatCannotStartAndAJobThatThrows) {
    // 2^50 bytes is a pebibyte of stack, more than can be mapped, so thread creation itself fails
    // and `started` stays false.
    auto not_started = run_joined("huge", std::size_t{1} << 50, [] {});
    ASSERT_FALSE(not_started);
    EXPECT_FALSE(not_started.error().started);
    EXPECT_NE(not_started.error().message.find("(os error "), std::string::npos)
        << not_started.error().message;

    testing::internal::CaptureStderr();
    auto failed =
        run_joined("worker", context_stack_size, [] { throw std::runtime_error("boom"); });
    // Capturing ends before the assertions, since a failing ASSERT returns at once and would leave
    // stderr redirected.
    const auto report = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().started);
    EXPECT_EQ(failed.error().message, "boom");
    EXPECT_EQ(report, "thread 'worker' failed: boom\n");
}

TEST(ContextOnThread, HandsTheBuiltContextBack) {
    const auto context = context_on_thread(make_asset_table());
    EXPECT_EQ(context.identity.name, "Velmora");
    ASSERT_TRUE(context.assets);
    EXPECT_TRUE(context.assets->get("/index.html"));
}

// Has the same signature as the normal builder, so it can be passed in its place.
platform::webhost::Context failing_job(AssetTable) {
    throw std::runtime_error("no context today");
}

TEST(ContextOnThreadDeathTest, AFailedBuildEndsTheProcessWith101) {
    // The threadsafe style starts the test binary anew for the child instead of only forking,
    // which matters in a process that creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(context_on_thread(make_asset_table(), failing_job), testing::ExitedWithCode(101),
                "thread 'build-context' failed: no context today\n"
                "the generated application context failed during its creation\n");
}

TEST(RunHostDeathTest, WithoutADisplayTheBuildFailsWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variables are cleared inside the statement, so only the child process loses its display
    // settings.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            run_host({}, {}, make_asset_table());
        },
        testing::ExitedWithCode(101),
        "error while running the application: cannot open the display");
}

}  // namespace
}  // namespace orlith_gui::app
