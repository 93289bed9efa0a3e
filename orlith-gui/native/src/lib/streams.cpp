/*
 * Carries queued broker messages to the page. Depth goes through the shared state: messages change
 * the book, and a later snapshot of it is emitted, so several messages can share one event. Trades
 * bypass the state and become one event each. The depth steps copy what they need under a lock and
 * emit only after releasing it.
 */
#include "streams.hpp"

#include "payloads.hpp"
#include "platform/log/log.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orlith_gui {
namespace pa = platform::async;
using orlith::book::DepthUpdate;
using orlith::book::TradeUpdate;

namespace detail {

pa::Task<void> apply_queued_depth(AppState& state, DepthUpdate update) {
    auto book = co_await state.order_book.lock();
    orlith::book::apply_depth_update(*book, std::move(update));
}

// `depth` is copied and unlocked before the book is locked, so a value stored in between counts
// from the next snapshot on.
pa::Task<void> send_depth_snapshot(const platform::webhost::App& app, AppState& state) {
    std::size_t depth = 0;
    {
        auto guard = co_await state.depth.lock();
        depth = *guard;
    }
    DepthUpdatePayload payload;
    {
        auto book = co_await state.order_book.lock();
        payload = depth_snapshot(*book, depth);
    }
    (void)app->emit(kDepthUpdateEvent, json_text(payload));
}

// Clears `connected` before emitting, so a reader of the state that reacts to the event does not
// find the old true.
pa::Task<void> report_depth_stream_end(const platform::webhost::App& app, AppState& state) {
    platform::log::get("orlith_gui")->info("IBKR depth stream ended");
    {
        auto connected = co_await state.connected.lock();
        *connected = false;
    }
    std::optional<std::string> symbol;
    {
        auto guard = co_await state.symbol.lock();
        symbol = *guard;
    }
    std::int32_t rows = 0;
    {
        auto guard = co_await state.ibkr_rows.lock();
        rows = *guard;
    }
    (void)emit_connection_status(app, ConnectionStatusPayload{false, std::move(symbol), rows});
}

void log_depth_stream_shutdown() {
    platform::log::get("orlith_gui")->info("IBKR background task shutting down");
}

}  // namespace detail

pa::Task<void> trade_stream_task(platform::webhost::App app, pa::Receiver<TradeUpdate> trade_rx,
                                 pa::WatchReceiver<bool> shutdown_rx) {
    // A stop signal goes unseen while the task waits for room; the abort in stop_market_data ends
    // it there. A shutdown wake-up that still holds false matches no branch and loops.
    for (;;) {
        // One event per trade: while the page is behind, trades wait in their bounded queue
        // (and the forwarder behind it) rather than in the host.
        co_await app->room_for_events();
        auto next = co_await pa::select(shutdown_rx, trade_rx);
        if (auto* message = std::get_if<pa::Message<TradeUpdate>>(&next)) {
            TradeUpdate& trade = message->value;
            const TradeUpdatePayload payload{std::move(trade.time), trade.price, trade.size,
                                             std::move(trade.exchange)};
            (void)app->emit(kTradeUpdateEvent, json_text(payload));
        } else if (std::holds_alternative<pa::QueueClosed>(next) ||
                   std::holds_alternative<pa::WatchClosed>(next) || shutdown_rx.borrow()) {
            co_return;
        }
    }
}

}  // namespace orlith_gui
