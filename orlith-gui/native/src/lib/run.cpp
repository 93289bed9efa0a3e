#include "run.hpp"

#include "orlith/ibkr/company_info.hpp"
#include "orlith/ibkr/connection.hpp"
#include "orlith/ibkr/forwarders.hpp"
#include "payloads.hpp"
#include "platform/async/task.hpp"
#include "platform/async/watch.hpp"
#include "platform/log/log.hpp"
#include "streams.hpp"
#include "symbol.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace orlith_gui {
namespace {

namespace pa = platform::async;
using platform::webhost::App;

template <class T>
pa::Task<void> store(pa::AsyncMutex<T>& field, T value) {
    auto guard = co_await field.lock();
    *guard = std::move(value);
}

template <class T>
pa::Task<T> load(pa::AsyncMutex<T>& field) {
    auto guard = co_await field.lock();
    co_return *guard;
}

// Takes the task out of its slot, aborts it and awaits its end with the slot still locked,
// so that no run start can fill the slot before the old task is gone.
pa::Task<void> end_task(pa::AsyncMutex<std::optional<pa::TaskHandle>>& slot) {
    auto guard = co_await slot.lock();
    if (auto task = std::exchange(*guard, std::nullopt)) {
        task->abort();
        co_await task->join();
    }
}

// Connect failed: nothing but the error text leaves the run start.
std::string connect_failure(const auto& error) {
    return fmt::format("IBKR connect failed: {}", error.display());
}

// What the broker phase of a run start leaves to the run: dropping it closes all it opened
// (the receivers end their forwarders, which cancel the subscriptions and let go of the
// client).
struct BrokerRun {
    std::optional<orlith::ibkr::CompanyInfo> company;
    std::int32_t rows = 0;
    pa::Receiver<orlith::book::DepthUpdate> depth_rx;
    pa::Receiver<orlith::book::TradeUpdate> trade_rx;
};
using BrokerOutcome = std::expected<BrokerRun, std::string>;

// The rows for the depth request of run start `request`; from here on a raise of the rows
// needs a restart to reach the broker.
pa::Task<std::int32_t> take_rows(AppState& state, std::uint64_t request) {
    {
        auto pending = co_await state.pending_connect.lock();
        if (pending->rows_unread == request)
            pending->rows_unread.reset();
    }
    co_return co_await load(state.ibkr_rows);
}

pa::Task<BrokerOutcome> broker_phase(std::shared_ptr<AppState> state, std::string symbol,
                                     std::uint64_t request) {
    auto connected = co_await orlith::ibkr::connect_with_client_id_retry(state->args);
    if (!connected)
        co_return std::unexpected(connect_failure(connected.error()));
    auto client = std::move(*connected);
    auto company = co_await orlith::ibkr::fetch_company_info(client, symbol);
    // One reading serves both the request and the event, whatever "set_depth" does meanwhile.
    const std::int32_t rows = co_await take_rows(*state, request);
    auto depth_rx = orlith::ibkr::subscribe_market_depth(client, symbol, rows);
    auto trade_rx = orlith::ibkr::subscribe_trades(client, symbol);
    // The forwarders hold the connection from here on.
    co_return BrokerRun{std::move(company), rows, std::move(depth_rx), std::move(trade_rx)};
}

// The broker phase of the run start numbered `request`, as a task of its own that a later
// request aborts (see supersede_pending_connect). Registered and checked under one hold of
// `pending_connect`, so a later request either finds the task or is seen here first; one that
// comes after the task has ended is seen when it is unregistered.
pa::Task<BrokerOutcome> broker_phase_unless_superseded(std::shared_ptr<AppState> state,
                                                       std::string symbol,
                                                       std::uint64_t request) {
    auto outcome = std::make_shared<std::optional<BrokerOutcome>>();
    std::optional<pa::Task<pa::TaskEnd>> ended;
    {
        auto pending = co_await state->pending_connect.lock();
        if (pending->requests != request)
            co_return std::unexpected(std::string(kConnectAbandoned));
        pending->task = pa::spawn([state, symbol = std::move(symbol), request,
                                   outcome]() -> pa::Task<void> {
            *outcome = co_await broker_phase(state, symbol, request);
        });
        ended.emplace(pending->task->join());
    }
    (void)co_await std::move(*ended);
    bool superseded = false;
    {
        auto pending = co_await state->pending_connect.lock();
        pending->task.reset();
        superseded = pending->requests != request;
        if (pending->rows_unread == request)
            pending->rows_unread.reset();
    }
    // Empty when the task was aborted: what it had opened went with its frame.
    if (!*outcome || superseded)
        co_return std::unexpected(std::string(kConnectAbandoned));
    co_return std::move(**outcome);
}

}  // namespace

std::string run_title(std::string_view symbol) {
    return fmt::format("{} {}", symbol, kProductName);
}

platform::webhost::Status setup_app(const orlith::args::Args& args, const App& app) {
    auto state = std::make_shared<AppState>(args);
    app->state().manage(state);
    if (args.symbol) {
        if (auto symbol = normalize_symbol(*args.symbol); !symbol.empty()) {
            pa::spawn([app, state, symbol = std::move(symbol)]() {
                return auto_connect_task(app, state, symbol);
            });
        }
    }
    return {};
}

pa::Task<void> auto_connect_task(App app, std::shared_ptr<AppState> state, std::string symbol) {
    auto started = co_await start_market_data(std::move(app), std::move(state), std::move(symbol));
    if (!started)
        platform::log::get("orlith_gui")->error("Auto-connect failed: {}", started.error());
}

pa::Task<std::uint64_t> supersede_pending_connect(AppState& state, bool starts_run) {
    auto pending = co_await state.pending_connect.lock();
    if (pending->task)
        pending->task->abort();
    const std::uint64_t request = ++pending->requests;
    pending->rows_unread = starts_run ? std::optional<std::uint64_t>(request) : std::nullopt;
    co_return request;
}

pa::Task<bool> is_newest_request(AppState& state, std::uint64_t request) {
    auto pending = co_await state.pending_connect.lock();
    co_return pending->requests == request;
}

pa::Task<bool> start_will_read_rows(AppState& state) {
    auto pending = co_await state.pending_connect.lock();
    co_return pending->rows_unread.has_value();
}

pa::Task<std::expected<void, std::string>> start_market_data(App app,
                                                             std::shared_ptr<AppState> state,
                                                             std::string symbol) {
    const std::uint64_t request = co_await supersede_pending_connect(*state, true);
    co_return co_await start_market_data(std::move(app), std::move(state), std::move(symbol),
                                         request);
}

pa::Task<std::expected<void, std::string>> start_market_data(App app,
                                                             std::shared_ptr<AppState> state,
                                                             std::string symbol,
                                                             std::uint64_t request) {
    auto run = co_await state->run_lock.lock();
    // A later request drew its number while this one waited: it decides what runs.
    if (!co_await is_newest_request(*state, request))
        co_return std::unexpected(std::string(kConnectAbandoned));
    co_await stop_market_data(*state);
    co_await store(state->order_book, orlith::book::OrderBook(symbol));
    co_await store(state->symbol, std::optional<std::string>(symbol));
    co_await store(state->company_info, std::optional<CompanyInfoPayload>());

    auto broker = co_await broker_phase_unless_superseded(state, symbol, request);
    if (!broker)
        co_return std::unexpected(std::move(broker.error()));

    if (const auto& info = broker->company) {
        CompanyInfoPayload payload{info->long_name, info->industry, info->category};
        co_await store(state->company_info, std::optional<CompanyInfoPayload>(payload));
        (void)app->emit(kCompanyInfoEvent, json_text(payload));
    }
    co_await store(state->connected, true);
    (void)emit_connection_status(app, {true, symbol, broker->rows});
    if (auto window = main_window(app))
        (void)co_await window->set_title(run_title(symbol));

    // Both receivers exist before the sender is stored: a stop that comes in between reaches
    // them, and a stream task started after it ends on its first turn.
    auto [shutdown_tx, trade_shutdown_rx] = pa::watch(false);
    auto depth_shutdown_rx = shutdown_tx.subscribe();
    co_await store(state->shutdown_tx,
                   std::optional<pa::WatchSender<bool>>(std::move(shutdown_tx)));

    auto depth_task = pa::spawn([app, state, rx = std::move(broker->depth_rx),
                                 shutdown = std::move(depth_shutdown_rx)]() mutable {
        return depth_stream_task(app, state, std::move(rx), std::move(shutdown));
    });
    co_await store(state->depth_task, std::optional<pa::TaskHandle>(std::move(depth_task)));

    auto trade_task = pa::spawn([app, rx = std::move(broker->trade_rx),
                                 shutdown = std::move(trade_shutdown_rx)]() mutable {
        return trade_stream_task(app, std::move(rx), std::move(shutdown));
    });
    co_await store(state->trade_task, std::optional<pa::TaskHandle>(std::move(trade_task)));
    co_return std::expected<void, std::string>();
}

pa::Task<void> stop_market_data(AppState& state) {
    {
        auto slot = co_await state.shutdown_tx.lock();
        if (auto sender = std::exchange(*slot, std::nullopt)) {
            sender->send(true);
            sender.reset();  // closes the channel
        }
    }
    co_await end_task(state.depth_task);
    co_await end_task(state.trade_task);
    co_await store(state.connected, false);
}

}  // namespace orlith_gui
