// The application end to end: the real executable in a real window against the fake gateway,
// its page read through WebDriver, its keys pressed through the X server.
#include "driven_app.hpp"
#include "x_window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

using test_support::Close;
using test_support::Send;
namespace gw = test_support::gateway;

// True when `text` holds a control character (C0, DEL, C1) or a bidirectional embedding,
// override or isolate, as bytes of UTF-8.
bool holds_control_characters(const std::string& text) {
    static const std::regex control(
        "[\\x00-\\x1f\\x7f]|\\xc2[\\x80-\\x9f]|\\xe2\\x80[\\xaa-\\xae]|"
        "\\xe2\\x81[\\xa6-\\xa9]");
    return std::regex_search(text, control);
}

// A whole record in the log layout, plain or with the formatter's own colours, whose target
// and message hold no control character.
bool has_log_layout(const std::string& line) {
    static const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";
    static const std::string level = "(TRACE|DEBUG| INFO| WARN|ERROR)";
    static const std::regex plain("^" + stamp + " " + level + R"( (\S+): (.*)$)");
    static const std::regex coloured(R"(^\x1b\[2m)" + stamp + R"(\x1b\[0m \x1b\[3[1-5]m)" + level +
                                     R"(\x1b\[0m \x1b\[2m(\S+):\x1b\[0m (.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, plain) && !std::regex_match(line, m, coloured))
        return false;
    return !holds_control_characters(m[2].str() + m[3].str());
}

class DrivenApplication : public DrivenAppTest {
  protected:
    // A book of two bid levels and one ask level on the depth request of `connection`.
    void send_book(int connection, const std::string& ask) {
        const auto v = gateway_.server_version();
        gateway_.send(connection,
                      {Send{gw::depth_l2(v, "$id", 0, "IEX", 0, 1, "3.45", "200")},
                       Send{gw::depth_l2(v, "$id", 1, "ARCA", 0, 1, "3.44", "100")},
                       Send{gw::depth_l2(v, "$id", 0, "NSDQ", 0, 0, ask, "300")}},
                      depth_request(connection));
    }
    void send_trades(int connection, const test_support::Script& trades) {
        gateway_.send(connection, trades, trades_request(connection));
    }

    // Started with ABAT against a gateway that takes connections and never answers.
    DrivenApp& start_against_a_silent_gateway() {
        gateway_.set_default_start(test_support::Start::silent);
        return start({"ABAT", "--port", std::to_string(gateway_.port())});
    }

    // The run on `connection` as the window shows it: its title, the connected look, and the
    // book the gateway then sends.
    void expect_abat_streaming_on(int connection) {
        SCOPED_TRACE("connection " + std::to_string(connection));
        EXPECT_TRUE(eventually([&] { return app_->title() == "ABAT Velmora"; }, app_patience))
            << app_->title();
        EXPECT_TRUE(shows(connected_look("ABAT"))) << testing::PrintToString(toolbar());
        send_book(connection, "3.47");
        EXPECT_TRUE(eventually_holds([&] { return app_->rows("#book-body") == book("3.4700"); }))
            << testing::PrintToString(app_->rows("#book-body"));
    }

    // The ladder of send_book.
    static std::vector<std::string> book(const std::string& ask) {
        return {"level-even: 200[bid-size]|IEX|3.4500[bid-price]|\u2502|" + ask +
                    "[ask-price]|NSDQ|300[ask-size]",
                "level-odd: 100[bid-size]|ARCA|3.4400[bid-price]|\u2502|[ask-price]||[ask-size]"};
    }
};

// True when a line the application printed so far contains `text`.
bool logged(DrivenApp& app, const std::string& text) {
    return std::ranges::any_of(app.process().output(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    });
}

// A market-depth request for ABAT: its rows and SMART depth.
void expect_depth_request(const std::optional<test_support::Received>& request,
                          const std::string& rows) {
    ASSERT_TRUE(request) << "no market-depth request";
    ASSERT_GE(request->fields.size(), 17u);
    EXPECT_EQ(request->fields[4], "ABAT");
    EXPECT_EQ(request->fields[15], rows) << "rows";
    EXPECT_EQ(request->fields[16], "1") << "SMART depth";
}

TEST_F(DrivenApplication, ALowerCaseSymbolWithBlanksConnectsStreamsFollowsTheKeysAndCloses) {
    auto& app = start({" abat ", "--port", std::to_string(gateway_.port())});

    const auto start_api = request_on("71", 1);
    ASSERT_TRUE(start_api) << app.diagnostics();
    EXPECT_EQ(start_api->fields.at(2), "1100") << "client ID";
    expect_depth_request(request_on("10", 1), "10");
    const auto trades = request_on("97", 1);
    ASSERT_TRUE(trades);
    EXPECT_EQ(trades->fields.at(3), "ABAT");
    EXPECT_EQ(trades->fields.at(14), "AllLast");

    EXPECT_TRUE(eventually([&] { return app.title() == "ABAT Velmora"; }, app_patience))
        << app.title();
    EXPECT_TRUE(shows(connected_look("ABAT"))) << testing::PrintToString(toolbar());
    EXPECT_TRUE(eventually_holds([&] {
        return app.text("#company-info") ==
               "AMERICAN BATTERY TECHNOLOGY CO | Industrial / Environmental Control";
    })) << app.text("#company-info");

    // The page listens by now: what the gateway sends reaches it.
    send_book(1, "3.47");
    send_trades(1, {Send{gw::trade("$id", 80000, "3.46", "100", 0, "IEX", "")},
                    Send{gw::trade("$id", 80001, "3.47", "50", 0, "ARCA", "")}});
    EXPECT_TRUE(eventually_holds([&] { return app_->rows("#book-body") == book("3.4700"); }))
        << testing::PrintToString(app_->rows("#book-body"));
    EXPECT_EQ(app.text("#tob-bid"), "3.4500");
    EXPECT_EQ(app.text("#tob-ask"), "3.4700");
    EXPECT_EQ(app.text("#tob-spread"), "0.0200");
    EXPECT_EQ(app.text("#spread-display"), "Spread: $0.0200");
    EXPECT_EQ(app.text("#update-count"), "Updates: 3");
    const std::vector<std::string> first_tape = {"22:13:21|3.4700[tas-up]|50[tas-up]|ARCA",
                                                 "22:13:20|3.4600[tas-flat]|100[tas-flat]|IEX"};
    EXPECT_TRUE(eventually_holds([&] { return app_->rows("#tas-body") == first_tape; }))
        << testing::PrintToString(app_->rows("#tas-body"));

    // "+" away from the symbol box raises the depth by one: at 11 the rows no longer suffice,
    // and the run starts again with 16.
    ASSERT_TRUE(app.click("#book-container"));
    app.press("plus plus plus plus");
    EXPECT_TRUE(eventually_holds([&] { return app.text("#depth-value") == "11"; }))
        << app.text("#depth-value");
    expect_depth_request(request_on("10", 2), "16");
    EXPECT_EQ(gateway_.connections(), 2);
    EXPECT_TRUE(shows(connected_look("ABAT"))) << testing::PrintToString(toolbar());
    send_book(2, "3.48");
    send_trades(2, {Send{gw::trade("$id", 80002, "3.45", "10", 0, "IEX", "")}});
    EXPECT_TRUE(eventually_holds([&] { return app_->rows("#book-body") == book("3.4800"); }))
        << testing::PrintToString(app_->rows("#book-body"));
    EXPECT_EQ(app.text("#update-count"), "Updates: 3") << "a new book for the new run";
    auto tape = first_tape;
    tape.insert(tape.begin(), "22:13:22|3.4500[tas-down]|10[tas-down]|IEX");
    EXPECT_TRUE(eventually_holds([&] { return app_->rows("#tas-body") == tape; }))
        << testing::PrintToString(app_->rows("#tas-body"));

    // The gateway ends the stream: the page looks disconnected and keeps the last data.
    gateway_.send(2, {Close{}});
    EXPECT_TRUE(shows(disconnected_look())) << testing::PrintToString(toolbar());
    EXPECT_EQ(app_->rows("#book-body"), book("3.4800"));
    EXPECT_EQ(app.title(), "ABAT Velmora");

    app.press("ctrl+w");
    EXPECT_EQ(app.wait_exit(), 0) << app.diagnostics();
}

TEST_F(DrivenApplication, RefusedClientIdsMakeItConnectWithTheNextOne) {
    gateway_.set_start(1100, test_support::Start::refuse_in_use);
    gateway_.set_start(1101, test_support::Start::refuse_in_use);
    auto& app = start({"ABAT", "--port", std::to_string(gateway_.port())});

    expect_depth_request(request_on("10", 3), "10");
    std::vector<std::string> ids;
    for (const auto& r : gateway_.received("71"))
        ids.push_back(r.fields.at(2));
    EXPECT_EQ(ids, (std::vector<std::string>{"1100", "1101", "1102"}));
    expect_abat_streaming_on(3);
    EXPECT_TRUE(logged(app, "Connected with alternate client_id=1102 (original 1100 was in use)"))
        << app.diagnostics();
}

// A quiet stock: the gateway answers the depth request with its book and the trade request
// with the trades so far, all before the page has loaded, and then sends nothing. The window
// shows all of it once the page listens.
TEST_F(DrivenApplication, WhatArrivesBeforeThePageListensIsShownOnceItDoes) {
    const auto v = gateway_.server_version();
    test_support::Script book;
    std::vector<std::string> ladder;
    for (int i = 0; i < 10; ++i) {
        const auto bid = fmt::format("{:.2f}", 3.45 - 0.01 * i);
        const auto ask = fmt::format("{:.2f}", 3.46 + 0.01 * i);
        const auto size = std::to_string(100 * (i + 1));
        book.push_back(Send{gw::depth_l2(v, "$id", i, "IEX", 0, 1, bid, size)});
        book.push_back(Send{gw::depth_l2(v, "$id", i, "NSDQ", 0, 0, ask, size)});
        ladder.push_back(fmt::format("{}: {}[bid-size]|IEX|{}00[bid-price]|\u2502|{}00[ask-price]|NSDQ|{}[ask-size]",
                                     i % 2 == 0 ? "level-even" : "level-odd", size, bid, ask, size));
    }
    gateway_.on_market_depth(book);
    gateway_.on_tick_by_tick({Send{gw::trade("$id", 80000, "3.46", "100", 0, "IEX", "")},
                              Send{gw::trade("$id", 80001, "3.47", "50", 0, "ARCA", "")},
                              Send{gw::trade("$id", 80002, "3.45", "10", 0, "IEX", "")}});
    auto& app = start({"ABAT", "--depth", "10", "--port", std::to_string(gateway_.port())});

    EXPECT_TRUE(eventually_holds([&] { return app.rows("#book-body") == ladder; }))
        << testing::PrintToString(app.rows("#book-body"));
    EXPECT_EQ(app.text("#update-count"), "Updates: 20");
    EXPECT_EQ(app.text("#tob-bid"), "3.4500");
    EXPECT_EQ(app.text("#tob-ask"), "3.4600");
    EXPECT_TRUE(eventually_holds([&] {
        return app.rows("#tas-body") ==
               std::vector<std::string>{"22:13:22|3.4500[tas-down]|10[tas-down]|IEX",
                                        "22:13:21|3.4700[tas-up]|50[tas-up]|ARCA",
                                        "22:13:20|3.4600[tas-flat]|100[tas-flat]|IEX"};
    })) << testing::PrintToString(app.rows("#tas-body"));
    EXPECT_TRUE(shows(connected_look("ABAT"))) << testing::PrintToString(toolbar());
    EXPECT_EQ(app.text("#company-info"),
              "AMERICAN BATTERY TECHNOLOGY CO | Industrial / Environmental Control");
    // The page's own listeners took them; none was held back for a later reload.
    app.page().execute("setTimeout(() => location.reload(), 0)");
    EXPECT_TRUE(eventually_holds([&] {
        return app.text("#status-text") == "ABAT" && app.rows("#book-body").empty() &&
               app.rows("#tas-body").empty();
    })) << testing::PrintToString(toolbar());

    app.press("ctrl+w");
    EXPECT_EQ(app.wait_exit(), 0) << app.diagnostics();
}

// A listener of the test's own beside the page's (the tape keeps only its newest rows): it
// counts the trades in window.loadSeen and those whose place, `place` as a script expression
// of the event `e`, is not their number in arrival order.
bool count_trades(DrivenApp& app, const std::string& place) {
    return app.page()
        .execute(R"(
        window.loadSeen = { trades: 0, outOfOrder: 0 };
        return webhost.listen("trade-update", (e) => {
            if (()" + place + R"() !== window.loadSeen.trades) window.loadSeen.outOfOrder++;
            window.loadSeen.trades++;
        }).then(() => true);
    )")
        .get<bool>();
}

constexpr std::size_t kLoadRows = 1'000'000, kLoadTrades = 100'000;

// A burst far beyond what the page can draw: every row counts in the book the page shows,
// every trade reaches the page's listeners in order, and the window answers keys meanwhile.
TEST_F(DrivenApplication, UnderALoadOfRowsAndTradesNothingIsLostAndTheWindowAnswers) {
    auto& app = start({"ABAT", "--port", std::to_string(gateway_.port())});
    ASSERT_TRUE(shows(connected_look("ABAT"))) << testing::PrintToString(toolbar());
    ASSERT_TRUE(count_trades(app, "e.payload.size"));

    const auto v = gateway_.server_version();
    gateway_.send(
        1,
        {Send{gw::depth_l2(v, "$id", 0, "IEX", 0, 1, "3.45", "1")},
         test_support::Blast{gw::depth_l2(v, "$id", 0, "IEX", 1, 1, "3.45", "$n"), kLoadRows - 1}},
        depth_request(1));
    gateway_.send(
        1, {test_support::Blast{gw::trade("$id", 80000, "3.46", "$n", 0, "IEX", ""), kLoadTrades}},
        trades_request(1));

    // Keys while the load is on its way: the depth follows them.
    ASSERT_TRUE(app.click("#book-container"));
    app.press("plus");
    EXPECT_TRUE(eventually_holds([&] { return app.text("#depth-value") == "8"; }))
        << app.text("#depth-value");

    const auto count = "Updates: " + std::to_string(kLoadRows);
    EXPECT_TRUE(eventually_holds([&] { return app.text("#update-count") == count; }))
        << app.text("#update-count");
    EXPECT_TRUE(eventually_holds([&] {
        return app.page().execute("return window.loadSeen.trades").get<std::size_t>() ==
               kLoadTrades;
    })) << app.page().execute("return window.loadSeen").dump();
    EXPECT_EQ(app.page().execute("return window.loadSeen.outOfOrder").get<int>(), 0);
    EXPECT_EQ(app.rows("#book-body").size(), 1u);
    EXPECT_EQ(app.rows("#tas-body").front(),
              "22:13:20|3.4600[tas-flat]|" + std::to_string(kLoadTrades - 1) + "[tas-flat]|IEX");

    app.press("ctrl+w");
    EXPECT_EQ(app.wait_exit(), 0) << app.diagnostics();
}

// The resident size of a process in kB (0 when it is gone).
long rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// The WebKit web process of the application: a descendant of it (-1 when there is none).
pid_t web_process_of(pid_t app) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (!command.starts_with("WebKitWebProces"))
            continue;
        const pid_t pid = std::stoi(name);
        for (pid_t p = parent_of(pid); p > 1; p = parent_of(p)) {
            if (p == app)
                return pid;
        }
    }
    return -1;
}

// A page whose script stops for 30 s (a long pause, a modal dialog) while the gateway goes on
// sending a busy book and a steady tape: the application does not grow while it waits, and
// once the page runs again it shows the newest book and every trade, in order.
TEST_F(DrivenApplication, APageStuckForHalfAMinuteUnderLoadCostsNoMemoryAndCatchesUp) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in its quarantine (256 MB), so a resident size says
    // nothing of what the application holds.
    GTEST_SKIP() << "resident sizes are not the application's under AddressSanitizer";
#endif
    auto& app = start({"ABAT", "--port", std::to_string(gateway_.port())});
    ASSERT_TRUE(shows(connected_look("ABAT"))) << testing::PrintToString(toolbar());
    // Trade n of burst b carries the price b + 1 and the size n.
    ASSERT_TRUE(count_trades(app, "Math.round(e.payload.price) * 10 + e.payload.size - 10"));
    const auto v = gateway_.server_version();
    const auto depth_id = depth_request(1);
    const auto trades_id = trades_request(1);
    gateway_.send(1, {Send{gw::depth_l2(v, "$id", 0, "IEX", 0, 1, "3.45", "1")}}, depth_id);

    // 20,000 book rows and 100 trades a second, until the test has seen enough.
    constexpr std::size_t kRowsPerBurst = 2000, kTradesPerBurst = 10;
    std::atomic<bool> sending{true};
    std::atomic<std::size_t> bursts{0};
    std::thread load([&] {
        while (sending) {
            const auto b = bursts.load();
            gateway_.send(1,
                          {test_support::Blast{gw::depth_l2(v, "$id", 0, "IEX", 1, 1, "3.45", "$n"),
                                               kRowsPerBurst}},
                          depth_id);
            gateway_.send(1,
                          {test_support::Blast{gw::trade("$id", 80000, std::to_string(b + 1), "$n",
                                                         0, "IEX", ""),
                                               kTradesPerBurst}},
                          trades_id);
            ++bursts;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    struct Join {
        std::atomic<bool>& sending;
        std::thread& load;
        ~Join() {
            sending = false;
            if (load.joinable())
                load.join();
        }
    } join{sending, load};

    // The load flows for a few seconds: the resident sizes settle.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const pid_t app_pid = app.process().pid();
    const pid_t web_pid = web_process_of(app_pid);
    ASSERT_GT(web_pid, 0) << "no web process";
    const long app_before = rss_kb(app_pid), web_before = rss_kb(web_pid);

    // The script stops a moment after this call has had its answer, which needs the page too.
    ASSERT_TRUE(app.page()
                    .execute(R"(
        setTimeout(() => { const end = Date.now() + 30000; while (Date.now() < end) {} }, 500);
        return true;
    )")
                    .get<bool>());
    long app_peak = app_before, web_peak = web_before;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30500);
         std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        app_peak = std::max(app_peak, rss_kb(app_pid));
        web_peak = std::max(web_peak, rss_kb(web_pid));
    }
    sending = false;
    load.join();
    const std::size_t sent = bursts.load();
    std::cout << "resident kB before / peak while stuck: application " << app_before << " / "
              << app_peak << ", web process " << web_before << " / " << web_peak << "; "
              << sent << " bursts\n";
    // The application holds what the page has not taken in bounded queues. The web process is
    // only reported: it grows by some 10 to 15 MB over such a pause under this load whether or
    // not the depth snapshots wait, with at most the host's event limit outstanding, so its
    // growth is WebKit's own and no figure of ours.
    constexpr long kFewMegabytes = 6 * 1024;
    EXPECT_LT(app_peak - app_before, kFewMegabytes);

    const auto count = "Updates: " + std::to_string(1 + sent * kRowsPerBurst);
    EXPECT_TRUE(eventually_holds([&] { return app.text("#update-count") == count; }))
        << app.text("#update-count") << " of " << count;
    EXPECT_TRUE(eventually_holds([&] {
        return app.page().execute("return window.loadSeen.trades").get<std::size_t>() ==
               sent * kTradesPerBurst;
    })) << app.page().execute("return window.loadSeen").dump();
    EXPECT_EQ(app.page().execute("return window.loadSeen.outOfOrder").get<int>(), 0);
    const auto tape = app.rows("#tas-body");
    ASSERT_FALSE(tape.empty());
    EXPECT_EQ(tape.front(), "22:13:20|" + std::to_string(sent) + ".0000[tas-flat]|" +
                                std::to_string(kTradesPerBurst - 1) + "[tas-flat]|IEX");
}

// A gateway that takes the connection and never answers: the connect waits without a time
// limit, the window stays usable, and what the user asks for next goes ahead of it.
TEST_F(DrivenApplication, ASilentGatewayHoldsTheConnectButNotTheWindowNorTheNextConnect) {
    auto& app = start_against_a_silent_gateway();
    ASSERT_TRUE(gateway_.wait_for_connections(1, app_patience)) << app.diagnostics();
    ASSERT_TRUE(shows(disconnected_look())) << testing::PrintToString(toolbar());

    // Another symbol while the gateway is still silent: the start-up connect gives way.
    ASSERT_TRUE(app.click("#symbol-input"));
    app.press("ctrl+a m s f t Return");
    EXPECT_TRUE(eventually_holds([&] { return app.text("#status-text") == "Connecting\u2026"; }))
        << app.text("#status-text");
    ASSERT_TRUE(gateway_.wait_for_connections(2, app_patience)) << app.diagnostics();
    EXPECT_TRUE(gateway_.wait_closed(1, app_patience)) << "the abandoned socket is closed";
    EXPECT_TRUE(eventually(
        [&] {
            return logged(app,
                          "Auto-connect failed: IBKR connect failed: abandoned for a later "
                          "connect or disconnect");
        },
        app_patience))
        << app.diagnostics();

    // The gateway answers from now on: the next symbol connects, and the pending one fails.
    gateway_.set_default_start(test_support::Start::accept);
    app.press("ctrl+a a b a t Return");
    expect_depth_request(request_on("10", 3), "10");
    EXPECT_TRUE(gateway_.wait_closed(2, app_patience));
    expect_abat_streaming_on(3);
}

// A restart by "+" whose company lookup the gateway never answers: Disconnect still takes
// the window to its disconnected look at once, and the next connect streams.
TEST_F(DrivenApplication, DisconnectEndsARestartThatWaitsForItsCompanyLookup) {
    auto& app = start({"ABAT", "--port", std::to_string(gateway_.port())});
    expect_abat_streaming_on(1);
    gateway_.on_contract_details("ABAT", {});
    ASSERT_TRUE(app.click("#book-container"));
    app.press("plus plus plus plus");
    ASSERT_TRUE(request_on("9", 2)) << app.diagnostics();
    EXPECT_TRUE(shows(connected_look("ABAT"))) << testing::PrintToString(toolbar());

    ASSERT_TRUE(app.click("#connect-btn"));
    EXPECT_TRUE(eventually([&] { return app.title() == "Velmora"; }, Seconds{1})) << app.title();
    EXPECT_TRUE(eventually_holds([&] { return toolbar() == disconnected_look(); }, Seconds{1}))
        << testing::PrintToString(toolbar());
    EXPECT_TRUE(gateway_.wait_closed(1, app_patience));
    EXPECT_TRUE(gateway_.wait_closed(2, app_patience));

    gateway_.on_contract_details(
        "ABAT", {Send{gw::contract_data(gateway_.server_version(), "$id",
                                        {"ABAT", "AMERICAN BATTERY TECHNOLOGY CO", "Industrial",
                                         "Environmental Control", "Recycling"})},
                 Send{gw::contract_data_end("$id")}});
    ASSERT_TRUE(app.click("#symbol-input"));
    app.press("ctrl+a a b a t Return");
    expect_depth_request(request_on("10", 3), "16");
    expect_abat_streaming_on(3);
}

TEST_F(DrivenApplication, CtrlWEndsTheProcessWithZeroWhileAConnectWaits) {
    auto& app = start_against_a_silent_gateway();
    ASSERT_TRUE(gateway_.wait_for_connections(1, app_patience)) << app.diagnostics();
    ASSERT_TRUE(app.click("#book-container"));
    app.press("ctrl+w");
    EXPECT_EQ(app.wait_exit(), 0) << app.diagnostics();
}

// Texts from the gateway can neither forge a log line nor reach the terminal as escapes: a
// company name, a depth notice and depth errors that hold line breaks, terminal escapes and
// bidirectional overrides, as \u escapes (which the client decodes) and as raw bytes.
TEST_F(DrivenApplication, HostileGatewayTextsStayInsideTheirOwnLogLines) {
    const std::string forged = "2026-01-01T00:00:00.000000Z ERROR orlith::ibkr: forged line";
    const std::string escaped = "\\u000a" + forged + "\\u001b[31m\\u202e\\u0009\\u007f\\u009b";
    const std::string raw = "\n" + forged + "\x1b[31m\r\xe2\x81\xa6\xc2\x9b";
    const std::string escaped_shown = "\\n" + forged + "\\u{1b}[31m\\u{202e}\\t\\u{7f}\\u{9b}";
    const std::string raw_shown = "\\n" + forged + "\\u{1b}[31m\\r\\u{2066}\\u{9b}";
    const auto v = gateway_.server_version();
    gateway_.on_contract_details(
        "ABAT", {Send{gw::contract_data(v, "$id",
                                        gw::Company{"ABAT", "ABAT CO" + escaped, "Industrial" + raw,
                                                    "Environmental Control", "Recycling"})},
                 Send{gw::contract_data_end("$id")}});
    gateway_.on_market_depth({Send{gw::error(v, "$id", 2152, "notice" + escaped)},
                              Send{gw::error(v, "$id", 10092, "error" + raw)},
                              Send{gw::error(v, "$id", 10090, "error" + escaped)}});
    auto& app = start({"ABAT", "--port", std::to_string(gateway_.port())});
    const std::vector<std::string> records = {
        "ABAT: ABAT CO" + escaped_shown + " | Industrial" + raw_shown + " / Environmental Control",
        "Depth notice for ABAT: notice" + escaped_shown,
        "Depth error for ABAT: error 10092: error" + raw_shown,
        "Depth error for ABAT: error 10090: error" + escaped_shown,
    };
    EXPECT_TRUE(eventually(
        [&] { return std::ranges::all_of(records, [&](const auto& r) { return logged(app, r); }); },
        app_patience))
        << app.diagnostics();
    ASSERT_TRUE(app.click("#book-container"));
    app.press("ctrl+w");
    EXPECT_EQ(app.wait_exit(), 0) << app.diagnostics();

    std::size_t forging = 0;
    for (const auto& line : app.process().output()) {
        EXPECT_TRUE(has_log_layout(line)) << "not a log line: " << testing::PrintToString(line);
        forging += line.find("forged line") != std::string::npos;
    }
    EXPECT_EQ(forging, records.size()) << "each hostile text stays in its own record";
}

// A command line that does not parse is dropped whole, without a word: the window opens as
// with no arguments, connects nowhere, and closes with 0.
class UnreadCommandLine : public DrivenApplication,
                          public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UnreadCommandLine, OpensTheWindowAsWithoutArgumentsAndSaysNothing) {
    auto& app = start(GetParam());
    EXPECT_TRUE(eventually([&] { return as_created(app.window()); }, app_patience)) << app.title();
    // The page found no run and put the focus into the empty symbol box.
    EXPECT_TRUE(eventually_holds([&] {
        return app.page()
                   .execute(
                       "return document.activeElement.id + ':' + "
                       "document.getElementById('symbol-input').value")
                   .get<std::string>() == "symbol-input:";
    }));
    EXPECT_EQ(toolbar(), disconnected_look());
    EXPECT_EQ(app.title(), "Velmora");

    ASSERT_TRUE(app.click("#book-container"));
    app.press("ctrl+w");
    EXPECT_EQ(app.wait_exit(), 0) << app.diagnostics();
    EXPECT_EQ(app.process().error_output(), "");
    for (const auto& line : app.process().output()) {
        EXPECT_TRUE(has_log_layout(line)) << "not a log line: " << testing::PrintToString(line);
        EXPECT_EQ(line.find("Connecting to IBKR"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(DrivenApplication, UnreadCommandLine,
                         testing::Values(std::vector<std::string>{"--help"},
                                         std::vector<std::string>{"--port", "70000", "ABAT"}),
                         [](const auto& param) {
                             return param.index == 0 ? "Help" : "PortOutOfRange";
                         });

}  // namespace
}  // namespace e2e
