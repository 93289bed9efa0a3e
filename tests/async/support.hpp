#pragma once
// Helpers of the run-time tests: bounded waiting from the test thread, and a clock stepped by hand.
#include "platform/async/block_on.hpp"
#include "platform/async/interval.hpp"
#include "platform/async/task.hpp"
#include "eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace async_test {

using namespace std::chrono_literals;

using test_support::eventually;

// How `task` ended; nothing if it did not end within the limit.
inline std::optional<platform::async::TaskEnd> end_of(const platform::async::TaskHandle& task) {
    if (!eventually([&] { return task.finished(); }))
        return std::nullopt;
    return platform::async::block_on([&] { return task.join(); });
}

// A clock that moves only when a test advances it.
struct ManualClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ManualClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept { return time_point(duration(ticks.load())); }
    static void advance(duration step) { ticks += step.count(); }

    static inline std::atomic<rep> ticks{0};
};

// Makes a timer on the manual clock look at it again at least every millisecond.
struct ManualWaitTraits {
    static ManualClock::duration to_wait_duration(const ManualClock::duration& d) {
        return std::min<ManualClock::duration>(d, 1ms);
    }
    static ManualClock::duration to_wait_duration(const ManualClock::time_point& t) {
        return to_wait_duration(t - ManualClock::now());
    }
};

using ManualInterval = platform::async::BasicInterval<ManualClock, ManualWaitTraits>;

}  // namespace async_test
