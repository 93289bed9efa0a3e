#include "commands.hpp"

#include "payloads.hpp"
#include "platform/async/task.hpp"
#include "run.hpp"
#include "state.hpp"
#include "symbol.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orlith_gui {
namespace {

namespace pa = platform::async;
using platform::webhost::App;
using platform::webhost::Invocation;
using platform::webhost::Status;
using platform::webhost::Window;

static_assert(std::is_same_v<std::size_t, std::uint64_t>, "depth is stored as it is sent");

// A command's outcome: the JSON text to resolve with, or the error text to reject with.
using Result = std::expected<std::string, std::string>;
// `arrival` numbers the page's calls in the order the host received them: they run
// concurrently, so this is the only record of which came last.
using Body = pa::Task<Result> (*)(Invocation&, std::uint64_t arrival);

std::atomic<std::uint64_t> arrivals{0};

const std::string kNull = "null";

Result from_run(const std::expected<void, std::string>& run) {
    if (!run)
        return std::unexpected(run.error());
    return kNull;
}

Result from_status(const Status& status) {
    if (!status)
        return std::unexpected(status.error());
    return kNull;
}

// What every command but the two window commands works with.
struct Context {
    App app;
    std::shared_ptr<AppState> state;
};

std::expected<Context, std::string> context_of(const Invocation& inv) {
    if (!inv.app)
        return std::unexpected(fmt::format("command `{}`: no application handle", inv.command));
    auto state = inv.app->state().get<AppState>();
    if (!state) {
        return std::unexpected(
            fmt::format("command `{}`: the application state is not registered yet", inv.command));
    }
    return Context{inv.app, std::move(state)};
}

std::expected<std::shared_ptr<Window>, std::string> window_of(const Invocation& inv) {
    if (!inv.window)
        return std::unexpected(fmt::format("command `{}`: no calling window", inv.command));
    return inv.window;
}

template <class T>
pa::Task<T> load(pa::AsyncMutex<T>& field) {
    auto guard = co_await field.lock();
    co_return *guard;
}

// The rows that "set_depth" stores for a display depth of `depth` (at least 1): none when
// `rows` covers it already, else depth + 5. Compared in 64 bits and saturated at the largest
// signed 32-bit count, so no depth the page can send wraps around or overflows (and none
// when even the saturated count would not raise `rows`).
std::optional<std::int32_t> raised_ibkr_rows(std::int32_t rows, std::uint64_t depth) {
    if (rows >= 0 && static_cast<std::uint64_t>(rows) >= depth)
        return std::nullopt;
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::uint64_t margin = 5;
    const std::int32_t wanted = depth >= static_cast<std::uint64_t>(most) - margin
                                    ? most
                                    : static_cast<std::int32_t>(depth + margin);
    if (wanted <= rows)
        return std::nullopt;
    return wanted;
}

pa::Task<Result> connect(Invocation& inv, std::uint64_t) {
    auto ctx = context_of(inv);
    if (!ctx)
        co_return std::unexpected(ctx.error());
    auto symbol = inv.arg_string("symbol");
    if (!symbol)
        co_return std::unexpected(symbol.error());

    auto normalized = normalize_symbol(*symbol);
    if (normalized.empty())
        co_return std::unexpected(std::string("Symbol cannot be empty"));
    co_return from_run(co_await start_market_data(ctx->app, ctx->state, std::move(normalized)));
}

pa::Task<Result> disconnect(Invocation& inv, std::uint64_t) {
    auto ctx = context_of(inv);
    if (!ctx)
        co_return std::unexpected(ctx.error());
    AppState& state = *ctx->state;

    // A run start still waiting for the broker gives up rather than hold the stop back.
    // It always stops and reports, even when a later run start waits behind it: what it
    // emits is what the native side then holds.
    (void)co_await supersede_pending_connect(state, false);
    // Held to the end, so that the stop, the event and the title fall between two run starts.
    auto run = co_await state.run_lock.lock();
    co_await stop_market_data(state);
    auto symbol = co_await load(state.symbol);
    const std::int32_t rows = co_await load(state.ibkr_rows);
    (void)emit_connection_status(ctx->app, {false, std::move(symbol), rows});
    if (auto window = main_window(ctx->app))
        (void)co_await window->set_title(std::string(kProductName));
    co_return kNull;
}

pa::Task<Result> set_depth(Invocation& inv, std::uint64_t arrival) {
    auto ctx = context_of(inv);
    if (!ctx)
        co_return std::unexpected(ctx.error());
    auto sent = inv.arg_u64("depth");
    if (!sent)
        co_return std::unexpected(sent.error());
    AppState& state = *ctx->state;

    const std::uint64_t depth = std::max<std::uint64_t>(*sent, 1);
    {
        // Calls sent one per key press can reach the lock out of order; an earlier one that
        // comes late must not undo the later depth the page already shows.
        auto stored = co_await state.depth.lock();
        if (arrival > state.depth_arrival) {
            *stored = depth;
            state.depth_arrival = arrival;
        }
    }
    {
        // Compared and raised under one hold: calls sent one per slider step cannot lower the
        // rows that another has just raised.
        auto rows = co_await state.ibkr_rows.lock();
        const auto raised = raised_ibkr_rows(*rows, depth);
        if (!raised)
            co_return kNull;
        *rows = *raised;
    }
    // A run start that has yet to ask the broker for its rows asks for these: no restart.
    if (co_await start_will_read_rows(state))
        co_return kNull;
    auto symbol = co_await load(state.symbol);
    if (!symbol)
        co_return kNull;
    co_return from_run(co_await start_market_data(ctx->app, ctx->state, std::move(*symbol)));
}

pa::Task<Result> set_always_on_top(Invocation& inv, std::uint64_t) {
    auto window = window_of(inv);
    if (!window)
        co_return std::unexpected(window.error());
    auto enabled = inv.arg_bool("enabled");
    if (!enabled)
        co_return std::unexpected(enabled.error());
    co_return from_status(co_await (*window)->set_always_on_top(*enabled));
}

pa::Task<Result> get_state(Invocation& inv, std::uint64_t) {
    auto ctx = context_of(inv);
    if (!ctx)
        co_return std::unexpected(ctx.error());
    AppState& state = *ctx->state;

    StatePayload payload;
    {
        // One snapshot of the five; the guards go in reverse order, one right after another.
        auto symbol = co_await state.symbol.lock();
        auto connected = co_await state.connected.lock();
        auto depth = co_await state.depth.lock();
        auto rows = co_await state.ibkr_rows.lock();
        auto company = co_await state.company_info.lock();
        payload = StatePayload{*symbol, *connected, *depth, *rows, *company};
    }
    co_return json_text(payload);
}

pa::Task<Result> close_window(Invocation& inv, std::uint64_t) {
    auto window = window_of(inv);
    if (!window)
        co_return std::unexpected(window.error());
    co_return from_status(co_await (*window)->close());
}

struct Command {
    std::string_view name;
    Body body;
};

constexpr std::array<Command, 6> kCommands{{
    {"connect", &connect},
    {"disconnect", &disconnect},
    {"set_depth", &set_depth},
    {"set_always_on_top", &set_always_on_top},
    {"get_state", &get_state},
    {"close_window", &close_window},
}};

pa::Task<void> run_command(Invocation inv, Body body, std::uint64_t arrival) {
    auto result = co_await body(inv, arrival);
    if (result) {
        inv.answer.resolve(std::move(*result));
    } else {
        inv.answer.reject(std::move(result.error()));
    }
}

}  // namespace

bool dispatch_command(Invocation& invocation) {
    const auto found =
        std::ranges::find(kCommands, std::string_view(invocation.command), &Command::name);
    if (found == kCommands.end())
        return false;
    const auto arrival = arrivals.fetch_add(1, std::memory_order_relaxed) + 1;
    pa::spawn([inv = std::move(invocation), body = found->body, arrival]() mutable {
        return run_command(std::move(inv), body, arrival);
    });
    return true;
}

}  // namespace orlith_gui
