#pragma once
// A biased select for stream tasks: waits on a watch channel, a queue and (optionally) an
// interval at once and, on every wake-up, tries them in that fixed order, taking the first that
// is ready: a pending change of the watch always wins, and queued messages all come before a
// due tick.
//
// Every source is waited on only for readiness; the message itself is taken without
// suspending, right before select returns it. So no message is ever lost, whichever source
// wins and also when the waiting task is aborted (an aborted select takes nothing).
#include "platform/async/detail/wait.hpp"
#include "platform/async/interval.hpp"
#include "platform/async/queue.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/watch.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <utility>
#include <variant>

namespace platform::async {

// The watch has a value this receiver has not seen (it counts as seen now: read it with borrow()).
struct WatchChanged {};
// The watch's sender is gone and nothing unseen is left. Reported again on every select.
struct WatchClosed {};
// The next message of the queue.
template <class T>
struct Message {
    T value;
};
// The queue is empty and every sender is gone. Reported again on every select.
struct QueueClosed {};
// The interval's deadline had passed; it has moved on to its next one.
struct Tick {};

template <class T>
using Selection = std::variant<WatchChanged, WatchClosed, Message<T>, QueueClosed>;
template <class T>
using TimedSelection = std::variant<WatchChanged, WatchClosed, Message<T>, QueueClosed, Tick>;

namespace detail {

template <class Result, class W, class T>
std::optional<Result> poll_watch_then_queue(WatchReceiver<W>& watch, Receiver<T>& queue) {
    if (const auto change = watch.poll()) {
        if (*change)
            return Result{WatchChanged{}};
        return Result{WatchClosed{}};
    }
    auto next = queue.try_recv();
    if (next)
        return Result{Message<T>{std::move(*next)}};
    if (next.error() == TryRecvError::closed)
        return Result{QueueClosed{}};
    return std::nullopt;
}

}  // namespace detail

template <class W, class T>
Task<Selection<T>> select(WatchReceiver<W>& watch, Receiver<T>& queue) {
    namespace asio = boost::asio;
    for (;;) {
        if (auto ready = detail::poll_watch_then_queue<Selection<T>>(watch, queue))
            co_return std::move(*ready);
        // Every wait completes on this task's strand, so the group's cancellation stays there.
        const auto strand = co_await asio::this_coro::executor;
        (void)co_await asio::experimental::make_parallel_group(
            watch.async_wait_change(asio::bind_executor(strand, asio::deferred)),
            queue.async_wait_ready(asio::bind_executor(strand, asio::deferred)))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        co_await detail::throw_if_aborted();
    }
}

template <class W, class T, class Clock, class WaitTraits>
Task<TimedSelection<T>> select(WatchReceiver<W>& watch, Receiver<T>& queue,
                               BasicInterval<Clock, WaitTraits>& interval) {
    namespace asio = boost::asio;
    for (;;) {
        if (auto ready = detail::poll_watch_then_queue<TimedSelection<T>>(watch, queue))
            co_return std::move(*ready);
        if (interval.try_tick())
            co_return Tick{};
        const auto strand = co_await asio::this_coro::executor;
        (void)co_await asio::experimental::make_parallel_group(
            watch.async_wait_change(asio::bind_executor(strand, asio::deferred)),
            queue.async_wait_ready(asio::bind_executor(strand, asio::deferred)),
            interval.async_wait_deadline(asio::bind_executor(strand, asio::deferred)))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        co_await detail::throw_if_aborted();
    }
}

}  // namespace platform::async
