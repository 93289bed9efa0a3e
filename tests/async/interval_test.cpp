#include "platform/async/interval.hpp"

#include "platform/async/task.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace {

using namespace platform::async;
using namespace std::chrono_literals;
using async_test::end_of;
using async_test::ManualClock;
using async_test::ManualInterval;

struct DeadlineCase {
    std::chrono::milliseconds now;  // since the served deadline
    std::chrono::milliseconds next;
};

TEST(Interval, NextDeadlineIsTheFirstGridPointAfterNow) {
    using Ms = std::chrono::milliseconds;
    using Point = std::chrono::time_point<std::chrono::steady_clock, Ms>;
    const Point served(1000ms);
    const DeadlineCase cases[] = {
        {0ms, 100ms},                     // on time
        {99ms, 100ms},                    // late within the period
        {100ms, 200ms},                   // exactly on the next point: that one is missed too
        {350ms, 400ms},                   // three periods late: two ticks skipped, no burst
        {1000ms, 1100ms}, {-5ms, 100ms},  // asked before the deadline
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_deadline(served, Ms(100), served + c.now), served + c.next)
            << "now +" << c.now.count();
}

TEST(Interval, TicksFollowTheGridAsTimeIsSteppedByHand) {
    const auto start = ManualClock::now();
    ManualInterval interval(100ms);
    EXPECT_EQ(interval.try_tick(), start);  // due at once
    EXPECT_EQ(interval.try_tick(), std::nullopt);
    ManualClock::advance(100ms);
    EXPECT_EQ(interval.try_tick(), start + 100ms);
    ManualClock::advance(350ms);  // served late: one tick, and the missed ones are gone
    EXPECT_EQ(interval.try_tick(), start + 200ms);
    EXPECT_EQ(interval.try_tick(), std::nullopt);
    EXPECT_EQ(interval.deadline(), start + 500ms);
    ManualClock::advance(50ms);
    EXPECT_EQ(interval.try_tick(), start + 500ms);
}

TEST(Interval, TickSuspendsUntilTheDeadline) {
    const auto start = ManualClock::now();
    ManualInterval interval(100ms);
    std::optional<ManualClock::time_point> served;
    std::atomic<bool> first{false};
    auto task = spawn([&]() -> Task<void> {
        co_await interval.tick();
        first = true;
        served = co_await interval.tick();
    });
    ASSERT_TRUE(async_test::eventually([&] { return first.load(); }));
    ManualClock::advance(60ms);
    EXPECT_FALSE(task.finished());  // nothing is due before start + 100 ms
    ManualClock::advance(40ms);
    EXPECT_EQ(end_of(task), TaskEnd::completed);
    EXPECT_EQ(served, start + 100ms);
}

TEST(Interval, RefusesAPeriodThatIsNotPositive) {
    EXPECT_THROW(Interval(0ms), std::invalid_argument);
    EXPECT_THROW(Interval(-1ms), std::invalid_argument);
}

}  // namespace
