/*
 * Checks a queue that carries jobs from any thread to the thread that iterates a GLib main
 * context. The test thread plays the main thread: jobs wait until it iterates the context, which
 * lets a test look at the state before and after. post() only hands a job over, while call() is
 * awaited by a coroutine and brings the job's Status back to it.
 */
#include "main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace platform::webhost::detail {
namespace {

using namespace std::chrono_literals;

// Iterates the main context until `done` holds (bounded, so a fault fails instead of hanging).
template <class Done>
bool iterate_until(GMainContext* context, Done done) {
    // The condition is tested before each pass, and the iteration does not block, so the 10 second
    // limit is checked even when no job arrives.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(context, FALSE);
        std::this_thread::yield();
    }
    return true;
}

class MainQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        context_ = g_main_context_new();
        // A private context is made the default of this thread, so the tests do not touch the
        // global one. TearDown undoes the steps in reverse: first the pop, then the release of the
        // fixture's reference.
        g_main_context_push_thread_default(context_);
        queue_ = std::make_shared<MainQueue>(context_);
    }
    void TearDown() override {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    GMainContext* context_ = nullptr;
    std::shared_ptr<MainQueue> queue_;
};

TEST_F(MainQueueTest, RunsJobsOnTheMainThreadInPostingOrder) {
    constexpr int threads = 4, per_thread = 500;
    std::vector<std::pair<int, int>> seen;  // touched on the main thread only
    std::atomic<int> off_main{0};
    const auto main_id = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // The loop values are copied because the job runs after the loop, and even the
                // posting thread, have ended. What is taken by reference lives in the test body,
                // which waits for the jobs.
                queue_->post([&, t, i] {
                    if (std::this_thread::get_id() != main_id)
                        ++off_main;
                    seen.emplace_back(t, i);
                });
            }
        });
    }
    // The context is first iterated after all posters have ended, so the queue must take 2000 jobs
    // without making a poster wait.
    for (auto& p : posters)
        p.join();
    ASSERT_TRUE(iterate_until(context_, [&] { return seen.size() == threads * per_thread; }));
    EXPECT_EQ(off_main.load(), 0);
    std::vector<int> next(threads, 0);
    // Order is promised per posting thread only. The sequence (1,0), (0,0), (1,1) passes, while
    // (1,1) before (1,0) does not.
    for (const auto& [t, i] : seen)
        EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST_F(MainQueueTest, AJobPostedFromTheMainThreadRunsAfterTheCurrentOne) {
    std::vector<int> order;
    queue_->post([&] {
        // If post() ran the job at once when called on the main thread, the order would be 2, 1.
        queue_->post([&] { order.push_back(2); });
        order.push_back(1);
    });
    ASSERT_TRUE(iterate_until(context_, [&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(MainQueueTest, CallRunsOnTheMainLoopWithoutBlockingTheCallersThread) {
    // One pool thread: if the awaiting coroutine held it, the second job could never run.
    boost::asio::thread_pool pool(1);
    const auto main_id = std::this_thread::get_id();
    std::atomic<bool> ran_on_main{false}, resumed_off_main{false}, finished{false};
    std::string error;
    boost::asio::co_spawn(
        pool,
        [&]() -> async::Task<void> {
            auto status = co_await queue_->call([&]() -> Status {
                ran_on_main = std::this_thread::get_id() == main_id;
                return std::unexpected(std::string("refused"));
            });
            resumed_off_main = std::this_thread::get_id() != main_id;
            if (!status)
                error = status.error();
            finished = true;
        },
        [](std::exception_ptr e) {
            // Rethrown so that an unexpected exception in the coroutine is not silently lost.
            if (e)
                std::rethrow_exception(e);
        });
    std::promise<void> other;
    boost::asio::post(pool, [&] { other.set_value(); });
    // The second job can only run once the coroutine has given up the single pool thread at its
    // co_await.
    ASSERT_EQ(other.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(finished.load());  // the main loop has not run yet

    ASSERT_TRUE(iterate_until(context_, [&] { return finished.load(); }));
    // Waits until the coroutine has fully ended, because it refers to locals of this test.
    pool.join();
    EXPECT_TRUE(ran_on_main.load());
    EXPECT_TRUE(resumed_off_main.load());
    EXPECT_EQ(error, "refused");
}

}  // namespace
}  // namespace platform::webhost::detail
