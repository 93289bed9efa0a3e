// The fake gateway as a program, for window tests and for looking at the real window:
//   fake_gateway [--port N] [--mode demo|refuse|close-early|silent] [--refuse-ids 1100,1101]
//                [--details company|empty|error] [--server-version N] [--book-rate R]
//                [--trade-rate R] [--seed N]
// Prints "fake_gateway listening on 127.0.0.1:<port>", then one line per message received:
// "<connection> <- <fields joined by |>". Runs until SIGINT or SIGTERM.
#include "fake_gateway.hpp"

#include <CLI/CLI.hpp>

#include <csignal>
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
    app.add_option("--port", port, "port to listen on (0: any free port)");
    app.add_option("--mode", mode, "demo: accept every client and stream a made-up market; refuse: error 326 for "
                                   "every client ID; close-early: close after the version reply; silent: say nothing")
        ->check(CLI::IsMember({"demo", "refuse", "close-early", "silent"}));
    app.add_option("--refuse-ids", refuse_ids, "comma-separated client IDs refused with error 326");
    app.add_option("--details", details, "contract details: company, empty or error (200)")
        ->check(CLI::IsMember({"company", "empty", "error"}));
    app.add_option("--server-version", server_version, "highest server version to negotiate")
        ->check(CLI::Range(100, 200));
    app.add_option("--book-rate", book_rate, "book updates per second per depth request (0: opening book only)");
    app.add_option("--trade-rate", trade_rate, "trades per second per tick-by-tick request (0: none)");
    app.add_option("--seed", seed, "random seed of the demo market");
    CLI11_PARSE(app, argc, argv);

    // Block the stop signals before any thread starts, so that sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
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
    options.observer = [&out](const test_support::Received& r) {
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
    {
        std::lock_guard lock(out);
        std::cout << "fake_gateway listening on " << gateway.address() << std::endl;
    }
    int signal = 0;
    sigwait(&stop_signals, &signal);
    return 0;
}
