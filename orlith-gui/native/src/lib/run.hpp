#pragma once
// The market-data run: everything that serves one symbol from one broker connection (the
// connection, the two forwarders with their queues, the two stream tasks, the shutdown
// channel and the run's entries in AppState). At most one run is active at a time.
//
// Locks: `start_market_data` holds `run_lock` for its whole run start and takes the field
// locks one at a time under it. `stop_market_data` takes no `run_lock` of its own: it runs
// under the run lock of whoever calls it (the run start, "disconnect"). It keeps `shutdown_tx`
// locked while it signals, then `depth_task`, then `trade_task`, each while it awaits the end
// of the aborted task. Nothing is locked while an event is emitted or a title is set, apart
// from `run_lock`, which guards no data.
#include "orlith/args.hpp"
#include "platform/async/runtime.hpp"
#include "platform/webhost/app.hpp"
#include "state.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orlith_gui {

inline constexpr std::string_view kProductName = "Velmora";

// The title of the window "main" while a run for `symbol` is active: "ABAT Velmora".
std::string run_title(std::string_view symbol);

// The setup hook, called once on the main thread after the window "main" exists: creates
// AppState from `args` and registers it (a state registered before stays registered, and
// this hook goes on with its own), then, when the start-up symbol holds more than white space,
// starts the automatic connect with it trimmed and upper-cased. Never fails.
platform::webhost::Status setup_app(const orlith::args::Args& args,
                                    const platform::webhost::App& app);

// The automatic connect: one run start; its failure is logged at ERROR under `orlith_gui`
// ("Auto-connect failed: ..."). Nothing retries.
platform::async::Task<void> auto_connect_task(platform::webhost::App app,
                                              std::shared_ptr<AppState> state, std::string symbol);

// Stops the active run, if any, and starts one for `symbol` (trimmed, upper-cased and not
// empty: the caller's job). The broker phase of a run start (connect with client-ID retry,
// company lookup, the two subscriptions) is one unit that a later run start or "disconnect"
// aborts wherever it waits; the start then answers kConnectAbandoned and leaves nothing open.
// A start that is no longer the newest request once it holds `run_lock` leaves at once with
// kConnectAbandoned, touching nothing. Once a run streams, the next start waits for
// `run_lock` and then stops it. On a connect failure: "IBKR connect failed: " and the broker's
// text; the old run is gone all the same, the symbol is stored, the company information
// cleared, no event is sent and the title stays. On success the page gets "company-info"
// (when the contract details had any), then "connection-status" true with the rows
// requested, then the title "{symbol} Velmora".
platform::async::Task<std::expected<void, std::string>> start_market_data(
    platform::webhost::App app, std::shared_ptr<AppState> state, std::string symbol);
// The same for a run start whose number `request` was drawn already (by
// supersede_pending_connect with `starts_run`).
platform::async::Task<std::expected<void, std::string>> start_market_data(
    platform::webhost::App app, std::shared_ptr<AppState> state, std::string symbol,
    std::uint64_t request);

// What a run start superseded by a later request answers.
inline constexpr std::string_view kConnectAbandoned =
    "IBKR connect failed: abandoned for a later connect or disconnect";

// Counts a new run start (`starts_run`) or stop and makes the broker phase of a run start
// still in progress give up. Called by every run start and by "disconnect" before they wait
// for `run_lock`; gives the request's number.
platform::async::Task<std::uint64_t> supersede_pending_connect(AppState& state, bool starts_run);

// True while `request` is the newest run start or stop: called right after taking `run_lock`,
// a request that is not leaves at once.
platform::async::Task<bool> is_newest_request(AppState& state, std::uint64_t request);

// True while the newest request is a run start that will still read `ibkr_rows`: "set_depth"
// then raises the rows without a restart of its own.
platform::async::Task<bool> start_will_read_rows(AppState& state);

// Ends the active run's stream tasks, if any (signal, then abort and await each), and sets
// `connected` false. Leaves the forwarders, the book, the symbol, the company information
// and the title alone. Harmless without a run, and twice in a row.
platform::async::Task<void> stop_market_data(AppState& state);

}  // namespace orlith_gui
