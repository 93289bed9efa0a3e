// The application end to end: the real executable in a real window against the fake gateway,
// its page read through WebDriver, its keys pressed through the X server.
#include "driven_app.hpp"
#include "x_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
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

constexpr std::size_t kLoadRows = 1'000'000, kLoadTrades = 100'000;

// A burst far beyond what the page can draw: every row counts in the book the page shows,
// every trade reaches the page's listeners in order, and the window answers keys meanwhile.
TEST_F(DrivenApplication, UnderALoadOfRowsAndTradesNothingIsLostAndTheWindowAnswers) {
    auto& app = start({"ABAT", "--port", std::to_string(gateway_.port())});
    ASSERT_TRUE(shows(connected_look("ABAT"))) << testing::PrintToString(toolbar());
    // A listener of the test's own beside the page's: the tape keeps only its newest rows.
    ASSERT_TRUE(app.page()
                    .execute(R"(
        window.loadSeen = { trades: 0, outOfOrder: 0 };
        return webhost.listen("trade-update", (e) => {
            if (e.payload.size !== window.loadSeen.trades) window.loadSeen.outOfOrder++;
            window.loadSeen.trades++;
        }).then(() => true);
    )")
                    .get<bool>());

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
