#pragma once
// The one shared state of the desktop host: the options the process started with, the book of
// the current market-data run, whether that run is connected, the symbol and company of the
// last run start, the two depth settings and the handles that stop the current run.
//
// Every field but `args` sits behind its own asynchronous mutex; there is no lock over the
// whole. Access: lock, copy the value out (or write it), release; never keep a reference into
// a field past its lock. The lock discipline that every user keeps, so that no waits can form
// a cycle:
// - `run_lock` is taken only by the run start, as its first step, and comes before every field
//   lock: nobody waits for `run_lock` while holding a field lock.
// - Field locks are taken one at a time, each released before the next, except that the run
//   start holds `run_lock` throughout; the stop keeps `shutdown_tx` locked while it signals,
//   and `depth_task` (then `trade_task`) locked while it awaits the aborted task; "get_state"
//   holds five field locks, taken in its fixed order.
// - A task that the stop awaits never takes `shutdown_tx`, `depth_task` or `trade_task`.
// - `pending_connect` is taken on its own: by a run start or "disconnect" before it waits for
//   `run_lock` and right after it has it, by the run start around its broker phase and before
//   it reads `ibkr_rows`, and by "set_depth" after it has raised the rows.
// - No lock is held while an event is emitted.
//
// Created once, with std::make_shared, and shared by reference count; never replaced or reset.
// The mutexes are never closed: a lock waits until it is granted, first come first served.
#include "orlith/args.hpp"
#include "orlith/book/order_book.hpp"
#include "payloads.hpp"
#include "platform/async/mutex.hpp"
#include "platform/async/task.hpp"
#include "platform/async/watch.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orlith_gui {

// The run starts and stops asked for so far, and the broker phase of the run start in progress
// (connect, company lookup, subscriptions). The broker phase has no time limit (a gateway may
// accept the socket and never answer, or never answer the lookup), so a later request makes it
// give up instead of queueing behind it forever.
struct PendingConnect {
    // Numbers every run start and "disconnect" in the order they asked; only the newest may act.
    std::uint64_t requests = 0;
    std::optional<platform::async::TaskHandle> task;
    // The newest request, while it is a run start that has not yet read `ibkr_rows` for its
    // depth request: rows raised meanwhile reach it without another restart.
    std::optional<std::uint64_t> rows_unread;
};

struct AppState {
    // The start-up values: the book empty and without a symbol, not connected, no symbol (also
    // when one was given on the command line: it is stored by the run start), no company,
    // `ibkr_rows` and `depth` exactly as parsed, no run.
    explicit AppState(orlith::args::Args start_args);

    // Never written after creation. Its symbol, ibkr_rows and depth are not read again: the
    // fields below serve instead.
    const orlith::args::Args args;

    platform::async::AsyncMutex<orlith::book::OrderBook> order_book;
    platform::async::AsyncMutex<bool> connected;
    platform::async::AsyncMutex<std::optional<std::string>> symbol;
    platform::async::AsyncMutex<std::optional<CompanyInfoPayload>> company_info;
    platform::async::AsyncMutex<std::int32_t> ibkr_rows;
    platform::async::AsyncMutex<std::size_t> depth;
    // The arrival number of the "set_depth" call that stored `depth`; used under its lock.
    std::uint64_t depth_arrival = 0;
    // The current run's stop signal and stream tasks.
    platform::async::AsyncMutex<std::optional<platform::async::WatchSender<bool>>> shutdown_tx;
    platform::async::AsyncMutex<std::optional<platform::async::TaskHandle>> depth_task;
    platform::async::AsyncMutex<std::optional<platform::async::TaskHandle>> trade_task;
    platform::async::AsyncMutex<PendingConnect> pending_connect;
    // Guards no data: it makes run starts follow one another.
    platform::async::AsyncMutex<> run_lock;
};

}  // namespace orlith_gui
