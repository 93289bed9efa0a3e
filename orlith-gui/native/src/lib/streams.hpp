#pragma once
// The two stream tasks of a market-data run, which join the broker side to the page.
//
// depth_stream_task drains the depth queue into the state's book and, at most once per tick of
// 100 ms and only when a message was applied since the last attempt, sends the page one
// snapshot as "depth-update". trade_stream_task forwards every trade at once as "trade-update".
//
// On every wake-up a task takes the first ready source in a fixed order: the shutdown channel,
// then its queue, then (depth only) the tick. So a stop always wins, and queued depth messages
// are all applied before a due tick is served. The first tick is due when the task starts;
// ticks missed while the task was busy are skipped, never sent in a burst.
//
// Both tasks end when the shutdown channel holds true, or when its sender is gone (a run whose
// stop can no longer arrive is over; waiting on would wake without pause). The depth task also
// ends when its queue is closed and empty, and then reports the connection as lost. Emission
// errors are dropped. An abort takes effect only where a task waits: a message being applied or
// a snapshot being taken under the book's lock always completes.
//
// Locks: the depth task holds one field lock of the state at a time: `order_book` for one
// message; `depth`, then `order_book` for one whole snapshot; `connected`, `symbol`,
// `ibkr_rows` at the end of its queue. None is held while it emits or waits for its sources.
// The trade task takes no lock.
//
// Start each with platform::async::spawn; every argument is owned by the task for its whole
// life and released when it ends (so the forwarder feeding the queue ends at once).
#include "orlith/book/depth_update.hpp"
#include "platform/async/interval.hpp"
#include "platform/async/queue.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/select.hpp"
#include "platform/async/watch.hpp"
#include "platform/webhost/app.hpp"
#include "state.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/wait_traits.hpp>

#include <chrono>
#include <memory>
#include <utility>
#include <variant>

namespace orlith_gui {

inline constexpr std::chrono::milliseconds kDepthTickPeriod{100};

namespace detail {

// The steps of the depth stream task; each takes the locks it needs one at a time.
platform::async::Task<void> apply_queued_depth(AppState& state, orlith::book::DepthUpdate update);
platform::async::Task<void> send_depth_snapshot(const platform::webhost::App& app, AppState& state);
platform::async::Task<void> report_depth_stream_end(const platform::webhost::App& app,
                                                    AppState& state);
void log_depth_stream_shutdown();

}  // namespace detail

// The tick runs on `Clock` (tests step a clock of their own by hand).
template <class Clock = std::chrono::steady_clock,
          class WaitTraits = boost::asio::wait_traits<Clock>>
platform::async::Task<void> depth_stream_task(
    platform::webhost::App app, std::shared_ptr<AppState> state,
    platform::async::Receiver<orlith::book::DepthUpdate> depth_rx,
    platform::async::WatchReceiver<bool> shutdown_rx) {
    namespace pa = platform::async;
    pa::BasicInterval<Clock, WaitTraits> ticks(co_await boost::asio::this_coro::executor,
                                               kDepthTickPeriod);
    bool dirty = false;  // a message was applied since the last snapshot was attempted
    for (;;) {
        auto next = co_await pa::select(shutdown_rx, depth_rx, ticks);
        if (auto* message = std::get_if<pa::Message<orlith::book::DepthUpdate>>(&next)) {
            co_await detail::apply_queued_depth(*state, std::move(message->value));
            dirty = true;
        } else if (std::holds_alternative<pa::Tick>(next)) {
            if (dirty)
                co_await detail::send_depth_snapshot(app, *state);
            dirty = false;
        } else if (std::holds_alternative<pa::QueueClosed>(next)) {
            co_await detail::report_depth_stream_end(app, *state);
            co_return;
        } else if (std::holds_alternative<pa::WatchClosed>(next) || shutdown_rx.borrow()) {
            detail::log_depth_stream_shutdown();
            co_return;
        }
    }
}

platform::async::Task<void> trade_stream_task(
    platform::webhost::App app, platform::async::Receiver<orlith::book::TradeUpdate> trade_rx,
    platform::async::WatchReceiver<bool> shutdown_rx);

}  // namespace orlith_gui
