#pragma once
// A clock that moves only when a test steps it, for the depth stream's tick, and a way to see
// which deadline the tick timer waits for.
//
// Seeing the awaited deadline lets a test know that the task has served every earlier tick and
// gone back to waiting, which is the only trace a tick leaves when it has nothing to send. Asio
// asks the wait traits how long to wait for the earliest timer of this clock, passing that
// deadline minus the now() it read just before on the same thread; adding that now() back gives
// the deadline. The traits also cap every wait at 1 ms, so a step is noticed promptly.
#include <boost/asio/wait_traits.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace streams_test {

struct StepClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<StepClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        last_read = ticks.load();
        return time_point(duration(last_read));
    }
    static void advance(duration step) { ticks += step.count(); }

    // The deadline the timer waited for when last asked; time_point::min() before a wait.
    static time_point awaited() { return time_point(duration(awaited_ticks.load())); }
    // Forgets what an earlier timer waited for.
    static void forget_awaited() { awaited_ticks = time_point::min().time_since_epoch().count(); }

    static inline std::atomic<rep> ticks{0};
    static inline std::atomic<rep> awaited_ticks{time_point::min().time_since_epoch().count()};
    static inline thread_local rep last_read = 0;
};

struct StepWaitTraits {
    static StepClock::duration to_wait_duration(const StepClock::duration& left) {
        StepClock::awaited_ticks = StepClock::last_read + left.count();
        return std::min<StepClock::duration>(left, std::chrono::milliseconds(1));
    }
    static StepClock::duration to_wait_duration(const StepClock::time_point& deadline) {
        return to_wait_duration(deadline - StepClock::now());
    }
};

}  // namespace streams_test
