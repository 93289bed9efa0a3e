#include "platform/async/mutex.hpp"

#include "platform/async/block_on.hpp"
#include "platform/async/task.hpp"
#include "support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <optional>
#include <set>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace platform::async;
using async_test::end_of;
using async_test::eventually;

// Gives up the thread while still inside the task (and holding whatever it holds).
Task<void> reschedule() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

struct Record {
    std::vector<int> order;
    int inside = 0;
    int overlaps = 0;
};

// Waiters 0..n-1 begin to wait one after the other while the test holds the lock; those in
// `aborted` are aborted while they wait. The rest must get the lock in the order they began to
// wait, one at a time, each keeping it across an await.
std::vector<int> lock_order(int n, const std::set<int>& aborted) {
    AsyncMutex<Record> mutex;
    auto held = mutex.try_lock();
    EXPECT_TRUE(held);
    std::vector<TaskHandle> waiters;
    for (int i = 0; i < n; ++i) {
        waiters.push_back(spawn([&mutex, i]() -> Task<void> {
            auto guard = co_await mutex.lock();
            if (guard->inside++ != 0)
                ++guard->overlaps;
            co_await reschedule();
            guard->order.push_back(i);
            --guard->inside;
        }));
        EXPECT_TRUE(eventually([&] { return mutex.waiting() == waiters.size(); }));
    }
    for (int i : aborted) {
        waiters[static_cast<std::size_t>(i)].abort();
        EXPECT_EQ(end_of(waiters[static_cast<std::size_t>(i)]), TaskEnd::aborted);
    }
    EXPECT_EQ(mutex.waiting(), waiters.size() - aborted.size());
    held.reset();
    for (int i = 0; i < n; ++i) {
        if (!aborted.contains(i)) {
            EXPECT_EQ(end_of(waiters[static_cast<std::size_t>(i)]), TaskEnd::completed);
        }
    }
    auto after = mutex.try_lock();  // free again, with no waiter left
    EXPECT_TRUE(after);
    EXPECT_EQ(mutex.waiting(), 0u);
    EXPECT_EQ((*after)->overlaps, 0);
    return (*after)->order;
}

TEST(AsyncMutex, WaitersGetTheLockInTheOrderTheyBeganToWait) {
    EXPECT_EQ(lock_order(8, {}), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(AsyncMutex, AbortedWaitersLeaveTheQueueAndTheRestKeepTheirOrder) {
    EXPECT_EQ(lock_order(6, {0, 3, 5}), (std::vector<int>{1, 2, 4}));
}

// The holder hands the lock over just as the waiter is aborted: whichever wins, the mutex ends
// up free with no waiter.
TEST(AsyncMutex, HandOverRacingAnAbortLeavesTheMutexFree) {
    AsyncMutex<> mutex;
    for (int round = 0; round < 300; ++round) {
        auto held = mutex.try_lock();
        ASSERT_TRUE(held);
        auto waiter = spawn([&]() -> Task<void> {
            auto guard = co_await mutex.lock();
            co_await reschedule();  // the abort lands here if the lock was handed over first
        });
        ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
        waiter.abort();
        held.reset();
        const auto end = end_of(waiter);
        EXPECT_TRUE(end == TaskEnd::aborted || end == TaskEnd::completed);
        EXPECT_EQ(mutex.waiting(), 0u);
        EXPECT_TRUE(mutex.try_lock()) << "round " << round;
    }
}

TEST(AsyncMutex, ContendedIncrementsAreNeverLost) {
    constexpr int tasks = 8;
    constexpr int rounds = 2000;
    AsyncMutex<long> counter(0);
    std::vector<TaskHandle> workers;
    for (int t = 0; t < tasks; ++t)
        workers.push_back(spawn([&]() -> Task<void> {
            for (int i = 0; i < rounds; ++i) {
                auto guard = co_await counter.lock();
                const long seen = *guard;
                if (i % 64 == 0)
                    co_await reschedule();
                *guard = seen + 1;
            }
        }));
    for (const auto& worker : workers)
        EXPECT_EQ(end_of(worker), TaskEnd::completed);
    EXPECT_EQ(**counter.try_lock(), long{tasks} * rounds);
}

TEST(AsyncMutex, GuardReleasesEarlyAndOnMove) {
    AsyncMutex<int> mutex(1);
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_FALSE(mutex.try_lock());
    auto moved = std::move(*guard);
    EXPECT_FALSE(guard->owns_lock());
    EXPECT_FALSE(mutex.try_lock());
    moved.unlock();
    EXPECT_FALSE(moved.owns_lock());
    EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
