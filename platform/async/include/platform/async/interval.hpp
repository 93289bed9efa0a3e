#pragma once
// A periodic timer. Its first tick is due at once (at construction); after a tick the next
// deadline is the first point after the current time of the grid "served deadline + whole
// periods", so ticks missed while the owner was busy are skipped, never delivered in a burst.
//
// The clock is a parameter so that tests can step time by hand (a clock whose now() they set,
// with wait traits that make the timer look at it again soon).
#include "platform/async/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/wait_traits.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>

namespace platform::async {

// The deadline after the one `served` at `now` (now >= served): the first point of the grid
// served + k * period (k >= 1) strictly after now. `period` must be positive.
template <class TimePoint>
constexpr TimePoint next_deadline(TimePoint served, typename TimePoint::duration period,
                                  TimePoint now) {
    if (now < served)
        return served + period;
    return served + period * ((now - served) / period + 1);
}

// Used by one task at a time.
template <class Clock, class WaitTraits = boost::asio::wait_traits<Clock>>
class BasicInterval {
  public:
    using clock = Clock;
    using duration = typename Clock::duration;
    using time_point = typename Clock::time_point;

    BasicInterval(boost::asio::any_io_executor executor, duration period)
        : timer_(std::move(executor)), period_(period), next_(Clock::now()) {
        if (period <= duration::zero())
            throw std::invalid_argument("Interval: period must be positive");
    }
    explicit BasicInterval(duration period) : BasicInterval(pool_executor(), period) {}

    // Suspends until the next deadline, serves it and returns it.
    Task<time_point> tick() {
        for (;;) {
            if (const auto served = try_tick())
                co_return *served;
            co_await async_wait_deadline(boost::asio::use_awaitable);
        }
    }

    // Serves the deadline if it has passed, without suspending, and returns it.
    std::optional<time_point> try_tick() {
        const time_point now = Clock::now();
        if (now < next_)
            return std::nullopt;
        const time_point served = next_;
        next_ = next_deadline(served, period_, now);
        return served;
    }

    // Completes when the deadline has passed (or the wait is cancelled); serves nothing.
    template <class Token>
    auto async_wait_deadline(Token&& token) {
        timer_.expires_at(next_);
        return timer_.async_wait(std::forward<Token>(token));
    }

    time_point deadline() const { return next_; }
    duration period() const { return period_; }

  private:
    boost::asio::basic_waitable_timer<Clock, WaitTraits> timer_;
    duration period_;
    time_point next_;
};

using Interval = BasicInterval<std::chrono::steady_clock>;

}  // namespace platform::async
