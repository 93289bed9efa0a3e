// The fake gateway as a program, for window tests and for looking at the real window:
//   fake_gateway [--port N] [--mode demo|refuse|close-early|silent|load] [--refuse-ids 1100,1101]
//                [--details company|empty|error] [--server-version N] [--book-rate R]
//                [--trade-rate R] [--seed N] [--rows N] [--trades N] [--load-on request|signal]
// Prints "fake_gateway listening on 127.0.0.1:<port>", then one line per message received:
// "<connection> <- <fields joined by |>". Runs until SIGINT or SIGTERM.
// Load mode answers every depth request with --rows level-2 rows and every tick-by-tick
// request with --trades trades, each written as fast as the socket takes them; the rows
// update ten bid and ten ask positions in turn, so the book stays small however many are sent.
// Each stream then gets notice 2100 "load sent", which the client logs once it has read
// everything before it. With --load-on signal the requests get nothing at first, and each
// SIGUSR1 sends the load to the latest depth and tick-by-tick requests.
#include "fake_gateway.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <utility>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

namespace {

std::string joined(const test_support::Fields& fields) {
    std::string out;
    for (const auto& f : fields) out += f + "|";
    return out;
}

struct Request {
    int connection = 0;
    std::int32_t request_id = 0;
};

// The latest market-depth and tick-by-tick requests, noted on the gateway's thread.
class LatestRequests {
public:
    void note(const test_support::Received& r) {
        const auto& f = r.fields;
        // reqMktDepth: id, version, request id; reqTickByTickData: id, request id.
        const std::size_t at = f.empty() ? 0 : f[0] == "10" ? 2 : f[0] == "97" ? 1 : 0;
        if (at == 0 || f.size() <= at) return;
        std::lock_guard lock(mutex_);
        (f[0] == "10" ? depth_ : ticks_) = Request{r.connection, std::atoi(f[at].c_str())};
    }
    std::pair<std::optional<Request>, std::optional<Request>> get() const {
        std::lock_guard lock(mutex_);
        return {depth_, ticks_};
    }

private:
    mutable std::mutex mutex_;
    std::optional<Request> depth_;
    std::optional<Request> ticks_;
};

// `total` rows over ten bid and ten ask positions, one blast per position, then the notice.
test_support::Script load_rows(int server_version, std::size_t total) {
    namespace gw = test_support::gateway;
    constexpr int kPositions = 10;
    test_support::Script script;
    for (int side = 0; side < 2; ++side) {
        for (int position = 0; position < kPositions; ++position) {
            const std::size_t slot = static_cast<std::size_t>(side * kPositions + position);
            const std::size_t count = total / (2 * kPositions) + (slot < total % (2 * kPositions) ? 1 : 0);
            const auto price = fmt::format("{:.2f}", side == 1 ? 3.45 - 0.01 * position : 3.46 + 0.01 * position);
            script.emplace_back(test_support::Blast{
                gw::depth_l2(server_version, "$id", position, position % 2 ? "ARCA" : "NSDQ", 1, side, price, "200", true),
                count});
        }
    }
    script.emplace_back(
        test_support::Send{gw::error(server_version, "$id", 2100, fmt::format("load sent: {} rows", total))});
    return script;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"A fake TWS gateway on 127.0.0.1: a demo market or scripted start-up failures"};
    std::uint16_t port = 0;
    std::string mode = "demo";
    std::string refuse_ids;
    std::string details = "company";
    int server_version = 200;
    double book_rate = 20;
    double trade_rate = 4;
    unsigned seed = 1;
    std::size_t rows = 1'000'000;
    std::size_t trades = 100'000;
    std::string load_on = "request";
    app.add_option("--port", port, "port to listen on (0: any free port)");
    app.add_option("--mode", mode, "demo: accept every client and stream a made-up market; refuse: error 326 for "
                                   "every client ID; close-early: close after the version reply; silent: say nothing; load: blast "
                                   "--rows depth rows and --trades trades per request")
        ->check(CLI::IsMember({"demo", "refuse", "close-early", "silent", "load"}));
    app.add_option("--refuse-ids", refuse_ids, "comma-separated client IDs refused with error 326");
    app.add_option("--details", details, "contract details: company, empty or error (200)")
        ->check(CLI::IsMember({"company", "empty", "error"}));
    app.add_option("--server-version", server_version, "highest server version to negotiate")
        ->check(CLI::Range(100, 200));
    app.add_option("--book-rate", book_rate, "book updates per second per depth request (0: opening book only)");
    app.add_option("--trade-rate", trade_rate, "trades per second per tick-by-tick request (0: none)");
    app.add_option("--seed", seed, "random seed of the demo market");
    app.add_option("--rows", rows, "load mode: level-2 rows per depth request");
    app.add_option("--trades", trades, "load mode: trades per tick-by-tick request");
    app.add_option("--load-on", load_on, "load mode: send the load on each request, or on SIGUSR1 to the latest ones")
        ->check(CLI::IsMember({"request", "signal"}));
    CLI11_PARSE(app, argc, argv);

    // Block the stop signals before any thread starts, so that sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::mutex out;
    test_support::GatewayOptions options;
    options.port = port;
    options.server_version = server_version;
    options.demo = true;
    options.demo_seed = seed;
    options.demo_book_updates_per_second = book_rate;
    options.demo_trades_per_second = trade_rate;
    if (mode == "refuse") options.start = test_support::Start::refuse_in_use;
    if (mode == "close-early") options.start = test_support::Start::close_after_version;
    if (mode == "silent") options.start = test_support::Start::silent;
    LatestRequests latest;
    options.observer = [&out, &latest](const test_support::Received& r) {
        latest.note(r);
        std::lock_guard lock(out);
        std::cout << r.connection << " <- " << joined(r.fields) << std::endl;
    };

    test_support::FakeGateway gateway(options);
    std::stringstream ids(refuse_ids);
    for (std::string id; std::getline(ids, id, ',');) {
        try {
            gateway.set_start(std::stoi(id), test_support::Start::refuse_in_use);
        } catch (const std::exception&) {
            std::cerr << "not a client ID: " << id << "\n";
            return 2;
        }
    }
    namespace gw = test_support::gateway;
    if (details == "empty") gateway.on_contract_details({test_support::Send{gw::contract_data_end("$id")}});
    if (details == "error") {
        gateway.on_contract_details(
            {test_support::Send{gw::error(server_version, "$id", 200, gw::kNoSecurityDefinition)}});
    }
    const auto depth_load = load_rows(server_version, rows);
    const test_support::Script trade_load = {
        test_support::Blast{gw::trade("$id", 1734710400, "3.46", "100", 0, "NASDAQ", ""), trades},
        test_support::Send{gw::error(server_version, "$id", 2100, fmt::format("load sent: {} trades", trades))}};
    const bool load_on_signal = mode == "load" && load_on == "signal";
    if (mode == "load") {
        gateway.on_market_depth(load_on_signal ? test_support::Script{} : depth_load);
        gateway.on_tick_by_tick(load_on_signal ? test_support::Script{} : trade_load);
    }
    {
        std::lock_guard lock(out);
        std::cout << "fake_gateway listening on " << gateway.address() << std::endl;
    }
    for (;;) {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        if (signal != SIGUSR1) return 0;
        if (!load_on_signal) continue;
        const auto [depth, ticks] = latest.get();
        if (depth) gateway.send(depth->connection, depth_load, depth->request_id);
        if (ticks) gateway.send(ticks->connection, trade_load, ticks->request_id);
        std::lock_guard lock(out);
        std::cout << "fake_gateway load started (depth " << (depth ? "yes" : "no") << ", trades "
                  << (ticks ? "yes" : "no") << ")" << std::endl;
    }
}
