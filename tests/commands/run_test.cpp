// Market-data runs against the in-process fake gateway: the order of what the page sees, run
// starts that replace, wait for or fail after one another, and the restart by "set_depth".
#include "run.hpp"

#include "fixture.hpp"
#include "platform/log/log.hpp"
#include "platform/tws/client.hpp"
#include "recording_sink.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace commands_test {
namespace {

using nlohmann::json;
using test_support::Send;
using test_support::Start;

// The answer of a call and the events of a run can come in either order when calls overlap or a
// run starts by itself. Tests compare the rest of the timeline through this filter, which keeps
// the order of what is left.
std::vector<std::string> without_answers(const std::vector<std::string>& timeline) {
    std::vector<std::string> out;
    for (const auto& e : timeline) {
        if (!e.starts_with("answer "))
            out.push_back(e);
    }
    return out;
}

// What one successful run for ABAT shows at the fixture's default of 10 rows, in the order the
// tests demand. A run at other row counts needs its own list, because the count is part of the
// status text.
const std::vector<std::string> kAbatRun = {"company-info " + std::string(kAbatInfo),
                                           status_event(true, "ABAT", 10), "title ABAT Velmora"};

class Runs : public GatewayTest {};

TEST_F(Runs, ConnectShowsCompanyThenStatusThenTitleAndAnswersWhenTheRunIsUp) {
    setup();
    // The blanks and the lower case are deliberate: the events, the title and the gateway requests
    // below must all carry the trimmed, upper-case ABAT.
    EXPECT_EQ(page_.run("connect", {{"symbol", " abat "}}), ok("null"));
    auto expected = kAbatRun;
    // The whole timeline is compared, so the answer has to come after the title. A connect that
    // answered before the run was up would fail here.
    expected.push_back("answer connect ok null");
    EXPECT_EQ(page_.app->timeline(), expected);
    page_.app->clear();
    // The 7 is the depth make_args gives by default. It is smaller than the 10 rows asked of the
    // gateway, so the two numbers cannot be mixed up unnoticed.
    EXPECT_EQ(page_.state_json(), state_text("ABAT", true, 7, 10, kAbatInfo));

    // The forwarders ask for the stored rows of the symbol, SMART depth on.
    const auto depth = request_on("10", 1).fields;
    // Guards the indexing below: index 16 is the highest one read, so at least 17 fields must have
    // arrived.
    ASSERT_GT(depth.size(), 16u);
    EXPECT_EQ(depth[4], "ABAT");
    EXPECT_EQ(depth[15], "10");
    EXPECT_EQ(depth[16], "1");
    const auto trades = request_on("97", 1).fields;
    ASSERT_GT(trades.size(), 15u);
    EXPECT_EQ(trades[3], "ABAT");
    EXPECT_EQ(trades[14], "AllLast");
}

TEST_F(Runs, WhatTheHostRefusesOrLacksDoesNotStopARun) {
    setup();
    // Both ways of reaching the page fail from here on: the emits are refused, and the window
    // refuses its title. The connect must still answer ok and store its state.
    page_.app->recorded.refuse_emits("no web view");
    page_.main->refuse("window gone");
    EXPECT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    // The window records a title even when it refuses it, so this shows that the run did try to
    // set one.
    EXPECT_EQ(page_.main->titles(), std::vector<std::string>{"ABAT Velmora"});
    EXPECT_EQ(page_.state_json(), state_text("ABAT", true, 7, 10, kAbatInfo));

    Page headless;  // the window "main" was closed: no title, the rest as ever
    // The Page constructor added "main" to the application it made itself. Putting a fresh
    // application in its place leaves one without a window, and this must happen before setup_app
    // registers the state on it.
    headless.app = std::make_shared<TimelineApp>();
    ASSERT_TRUE(orlith_gui::setup_app(make_args(gateway_.port()), headless.app));
    EXPECT_EQ(headless.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    EXPECT_EQ(headless.app->timeline(),
              (std::vector<std::string>{kAbatRun[0], kAbatRun[1], "answer connect ok null"}));
    // TearDown stops only the run of page_, so the run of this second page has to be stopped here,
    // before the page goes out of scope.
    platform::async::block_on(
        [state = headless.state()] { return orlith_gui::stop_market_data(*state); });
}

TEST_F(Runs, TheStartUpSymbolConnectsByItselfWhenSomethingIsLeftOfIt) {
    struct Case {
        std::optional<std::string> symbol;
        bool connects;
    };
    // Two symbols that leave ABAT after trimming, one that trims to nothing and one that is
    // absent. The last two must behave alike.
    const Case cases[] = {{" abat ", true}, {"ABAT", true}, {"  ", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol.value_or("(none)"));
        Page page;
        // The gateway is shared by the four cases and its count keeps growing, so each case
        // measures from the count it finds.
        const int connections = gateway_.connections();
        ASSERT_TRUE(orlith_gui::setup_app(make_args(gateway_.port(), c.symbol), page.app));
        if (c.connects) {
            // The title is the last event of a run, so once it has arrived the timeline can be
            // compared as a whole without a race.
            ASSERT_TRUE(page.app->wait_for("title", 1));
            EXPECT_EQ(page.app->timeline(), kAbatRun);
            EXPECT_EQ(gateway_.connections(), connections + 1);
        } else {
            // Nothing started: a connect of the page's own is the only run.
            EXPECT_EQ(page.state_json(), state_text("", false, 7, 10));
            // If a start of its own had been made for a blank or absent symbol, this connect would
            // be a second one, and both the timeline and the connection count would show it.
            EXPECT_EQ(page.run("connect", {{"symbol", "ABAT"}}), ok("null"));
            EXPECT_EQ(without_answers(page.app->timeline()), kAbatRun);
            EXPECT_EQ(gateway_.connections(), connections + 1);
        }
        // Each case has its own page and state, which the fixture's TearDown does not know. The
        // lambda holds the state by shared pointer while the stop runs.
        platform::async::block_on(
            [state = page.state()] { return orlith_gui::stop_market_data(*state); });
    }
}

TEST_F(Runs, AFailedAutomaticConnectIsLoggedOnce) {
    auto sink = std::make_shared<test_support::RecordingSink>();
    platform::log::add_sink(sink);
    const auto port = closed_port();
    const auto address = "127.0.0.1:" + std::to_string(port);
    // A direct connect to the same closed port supplies the expected error text, so the test does
    // not depend on how the system words a refused connection.
    const auto client =
        platform::async::block_on([&] { return platform::tws::connect(address, 1100); });
    ASSERT_FALSE(client);

    ASSERT_TRUE(orlith_gui::setup_app(make_args(port, "abat"), page_.app));
    const std::string line =
        "Auto-connect failed: IBKR connect failed: " + client.error().display();
    // The sink receives the lines of every target, so only those of "orlith_gui" are kept. The
    // client's own lines about the failure do not count.
    const auto failures = [&] {
        std::vector<test_support::LogLine> out;
        for (const auto& l : sink->lines()) {
            if (l.target == "orlith_gui")
                out.push_back(l);
        }
        return out;
    };
    // The automatic connect has no answer to wait for, so the log line itself is the sign that it
    // has failed.
    EXPECT_TRUE(eventually([&] { return !failures().empty(); }));
    platform::log::remove_sink(sink);
    // Comparing the full list checks level, target and text together, and that a single line was
    // recorded up to this point.
    EXPECT_EQ(failures(),
              (std::vector<test_support::LogLine>{{spdlog::level::err, "orlith_gui", line}}));
    // The symbol is stored even though the connect failed, in upper case like one typed into the
    // page.
    EXPECT_EQ(page_.state_json(), state_text("ABAT", false, 7, 10));
    EXPECT_TRUE(page_.app->timeline().empty());
}

TEST_F(Runs, ASecondSetupKeepsTheFirstStateRegistered) {
    setup(std::nullopt, 10);
    const auto first = page_.state();
    // The second setup must still report success, since setup() asserts it. Its 20 rows must not
    // show up: the state text below still has the 10 of the first.
    setup(std::nullopt, 20);
    EXPECT_EQ(page_.state(), first);
    EXPECT_EQ(page_.state_json(), state_text("", false, 7, 10));
}

TEST_F(Runs, ConnectingAgainEndsTheOldStreamTasksBeforeTheNewConnection) {
    setup();
    ASSERT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    // The ids of the first run are noted because its cancels have to name them; expect_run_ended
    // compares them at the end.
    const auto old_depth = depth_request(1);
    const auto old_trades = trades_request(1);
    gateway_.on_contract_details("XYZ", details({"XYZ", "XYZ CORP", "Tech", "Software", ""}));

    // When the new connection says its first word, the old run must be gone from the state.
    std::atomic<int> probed{0};
    // The probe runs on the gateway's thread while the test thread waits for the connect, so its
    // results are atomics and are checked only afterwards.
    std::atomic<bool> old_run_gone{false};
    auto state = page_.state();
    observe([&](const test_support::Received& r) {
        // Only the first message of connection 2 counts. Later ones come when the new run may
        // already be registered, which would turn the result false.
        if (r.connection != 2 || probed.exchange(1) != 0)
            return;
        // A try_lock keeps the gateway's thread from waiting for the application. A mutex that is
        // still held counts as "not gone", so the test fails rather than hangs.
        auto connected = state->connected.try_lock();
        old_run_gone = page_.no_run_registered() && connected && !**connected;
    });
    page_.app->clear();
    EXPECT_EQ(page_.run("connect", {{"symbol", "xyz"}}), ok("null"));
    // The probe captures locals by reference and has to be removed before they die. observe()
    // takes the mutex under which the probe runs, so none is still running when it returns.
    observe(nullptr);
    EXPECT_EQ(probed.load(), 1);
    EXPECT_TRUE(old_run_gone.load());
    EXPECT_EQ(
        page_.app->timeline(),
        (std::vector<std::string>{
            R"(company-info {"long_name":"XYZ CORP","industry":"Tech","category":"Software"})",
            status_event(true, "XYZ", 10), "title XYZ Velmora", "answer connect ok null"}));
    // The old run's cancels reach the gateway at a time of their own, so they are waited for after
    // the new run is up and are no part of the timeline.
    expect_run_ended(1, old_depth, old_trades);
}

TEST_F(Runs, NothingListeningFailsWithTheClientsTextAndKeepsTheNewSymbol) {
    const auto port = closed_port();
    const auto address = "127.0.0.1:" + std::to_string(port);
    const auto client =
        platform::async::block_on([&] { return platform::tws::connect(address, 1100); });
    ASSERT_FALSE(client);
    ASSERT_TRUE(orlith_gui::setup_app(make_args(port), page_.app));

    const std::string failure = "IBKR connect failed: " + client.error().display();
    EXPECT_EQ(page_.run("connect", {{"symbol", "abat"}}), error(failure));
    // The failed connect shows the page nothing except its answer: no status, no company and no
    // title.
    EXPECT_EQ(page_.app->timeline(), std::vector<std::string>{"answer connect error " + failure});
    page_.app->clear();
    EXPECT_EQ(page_.state_json(), state_text("ABAT", false, 7, 10));
    EXPECT_TRUE(page_.no_run_registered());
    // The command has answered, so nothing should hold the book any more and a try_lock is enough.
    // The book must already carry the new symbol with its count at 0, although no connection was
    // made.
    auto book = page_.state()->order_book.try_lock();
    ASSERT_TRUE(book);
    EXPECT_EQ((*book)->symbol, "ABAT");
    EXPECT_EQ((*book)->update_count, 0u);
    EXPECT_TRUE(page_.main->titles().empty());
}

TEST_F(Runs, AFailedConnectStopsTheActiveRunAndLeavesItsTitle) {
    setup();
    ASSERT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    const auto old_depth = depth_request(1);
    const auto old_trades = trades_request(1);
    // The client tries ten ids from 1100 upwards when an id is in use, so all of 1100 to 1109 must
    // refuse. One id left free would let the connect succeed.
    for (std::int32_t id = 1100; id < 1110; ++id)
        gateway_.set_start(id, Start::refuse_in_use);
    page_.app->clear();

    const std::string failure =
        std::string("IBKR connect failed: error 326: ") + gw::kClientIdInUse;
    EXPECT_EQ(page_.run("connect", {{"symbol", "XYZ"}}), error(failure));
    EXPECT_EQ(page_.app->timeline(), std::vector<std::string>{"answer connect error " + failure});
    // One connection of the first run plus ten refused attempts.
    EXPECT_EQ(gateway_.connections(), 11);
    page_.app->clear();
    EXPECT_EQ(page_.state_json(), state_text("XYZ", false, 7, 10));
    EXPECT_TRUE(page_.no_run_registered());
    // The failed start sets no title, so the window goes on showing the symbol of the run that was
    // stopped.
    EXPECT_EQ(page_.main->titles(), std::vector<std::string>{"ABAT Velmora"});
    expect_run_ended(1, old_depth, old_trades);
}

// A "connect" for AAA whose run start is held at the contract details, with `run_lock`
// taken, until release() answers them.
class HeldRunStart : public GatewayTest {
  protected:
    static constexpr const char* kInfo =
        R"({"long_name":"AAA LTD","industry":"Mining","category":"Gold"})";

    // An empty script replaces the answer for AAA, so the start waits at its company lookup. With
    // `automatic`, setup itself starts the connect and there is no call to return; the caller then
    // gets a placeholder that was not dispatched and must not ask it for an answer.
    Call hold(bool automatic = false) {
        gateway_.on_contract_details("AAA", {});
        std::optional<Call> call;
        if (automatic) {
            setup("aaa");
        } else {
            setup();
            call.emplace(page_.start("connect", {{"symbol", "AAA"}}));
        }
        // Waits until the lookup has reached the gateway. On return the start is therefore known
        // to be held, and the id is the one release() has to answer.
        held_ = details_request(1);
        return call ? std::move(*call) : Call(no_dispatch, page_.app, "none");
    }
    void release() {
        gateway_.send(1, details({"AAA", "AAA LTD", "Mining", "Gold", ""}), held_);
    }
    static std::vector<std::string> run(int rows = 10) {
        return {"company-info " + std::string(kInfo), status_event(true, "AAA", rows),
                "title AAA Velmora"};
    }
    // Nothing of the held start is left: its connection is closed and asked for no stream.
    void expect_nothing_left_of_the_held_start() {
        // The wait comes first: once the connection is closed no further request can arrive on it,
        // so looking through the received depth and trade requests is conclusive.
        EXPECT_TRUE(gateway_.wait_closed(1));
        for (const char* id : {"10", "97"}) {
            for (const auto& r : gateway_.received(id))
                EXPECT_NE(r.connection, 1) << "request " << id;
        }
    }
    static bool no_dispatch(platform::webhost::Invocation&) { return false; }

    std::int32_t held_ = -1;
};

TEST_F(HeldRunStart, ALaterRunStartAbandonsTheHeldOneAndLeavesNothingOfIt) {
    // Held on connection 1, which is why the check at the end looks at that connection.
    auto first = hold();
    gateway_.on_contract_details("BBB", details({"BBB", "BBB INC", "Energy", "Oil", ""}));
    EXPECT_EQ(page_.run("connect", {{"symbol", "BBB"}}), ok("null"));
    EXPECT_EQ(first.get(), error(std::string(orlith_gui::kConnectAbandoned)));
    const std::string bbb = R"({"long_name":"BBB INC","industry":"Energy","category":"Oil"})";
    // The two answers may come in either order, so they are left out. Nothing about AAA may
    // appear, since its start had not got past the lookup.
    EXPECT_EQ(without_answers(page_.app->timeline()),
              (std::vector<std::string>{"company-info " + bbb, status_event(true, "BBB", 10),
                                        "title BBB Velmora"}));
    page_.app->clear();
    EXPECT_EQ(page_.state_json(), state_text("BBB", true, 7, 10, bbb));
    expect_nothing_left_of_the_held_start();
}

TEST_F(HeldRunStart, DisconnectAbandonsTheHeldRunStart) {
    auto connect = hold();
    auto disconnect = page_.start("disconnect");
    // The gateway still owes the company details at this point, so an answer within a second shows
    // that disconnect does not wait for them.
    ASSERT_TRUE(disconnect.answered_within(std::chrono::seconds(1)));
    EXPECT_EQ(disconnect.get(), ok("null"));
    EXPECT_EQ(connect.get(), error(std::string(orlith_gui::kConnectAbandoned)));
    // The page is told of the disconnect with the symbol of the abandoned start, although no
    // status "connected" was ever shown for it.
    EXPECT_EQ(without_answers(page_.app->timeline()),
              (std::vector<std::string>{status_event(false, "AAA", 10), "title Velmora"}));
    EXPECT_TRUE(page_.no_run_registered());
    page_.app->clear();
    EXPECT_EQ(page_.state_json(), state_text("AAA", false, 7, 10));
    expect_nothing_left_of_the_held_start();
}

// Rows raised while a run start has yet to ask for them reach it: no restart, no abandoned
// start, no failure reported, for the page's connect (false) as for the automatic one (true).
class HeldRunStartAndRows : public HeldRunStart, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Connects, HeldRunStartAndRows, ::testing::Bool());

TEST_P(HeldRunStartAndRows, SetDepthWhileTheStartIsPendingRaisesItsRowsWithoutARestart) {
    test_support::ScopedRecording log("orlith_gui", spdlog::level::debug);
    auto connect = hold(GetParam());
    // Depth 11 is more than the 10 stored rows, so the rows rise to 16. The start is still before
    // its depth request and can pick them up.
    EXPECT_EQ(page_.run("set_depth", {{"depth", 11u}}), ok("null"));
    release();
    // The title is awaited instead of the answer, because the automatic connect has none.
    ASSERT_TRUE(page_.app->wait_for("title AAA Velmora", 1));
    if (!GetParam())
        EXPECT_EQ(connect.get(), ok("null"));
    EXPECT_EQ(without_answers(page_.app->timeline()), run(16));
    // The raised count must be in the request itself, not only in the status and the state.
    // Together with the single connection this proves that no restart was needed.
    EXPECT_EQ(request_on("10", 1).fields.at(15), "16");
    EXPECT_EQ(gateway_.connections(), 1);
    page_.app->clear();
    EXPECT_EQ(page_.state_json(), state_text("AAA", true, 11, 16, kInfo));
    for (const auto& line : log.lines())
        EXPECT_NE(line.target, "orlith_gui") << line.message;
}

// Connected, then a restart by "set_depth" whose company lookup the gateway never answers:
// "disconnect" still answers at once, and a later "connect" streams.
TEST_F(Runs, DisconnectEndsARestartHeldAtItsCompanyLookup) {
    setup();
    ASSERT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    const auto old_depth = depth_request(1);
    const auto old_trades = trades_request(1);
    // Takes effect for the next lookup only; the first run has already had its answer.
    gateway_.on_contract_details("ABAT", {});
    std::vector<Call> presses;
    // Depths 8, 9 and 10 fit the 10 stored rows and just answer. Depth 11 raises them to 16 and
    // starts the restart that then hangs at its lookup.
    for (std::uint64_t depth = 8; depth <= 11; ++depth)
        presses.push_back(page_.start("set_depth", {{"depth", depth}}));
    (void)details_request(2);
    // Cleared only after the restart's lookup has arrived on connection 2, so that what is
    // compared below begins with the disconnect.
    page_.app->clear();

    auto disconnect = page_.start("disconnect");
    ASSERT_TRUE(disconnect.answered_within(std::chrono::seconds(1)));
    EXPECT_EQ(disconnect.get(), ok("null"));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(presses[i].get(), ok("null"));
    // The fourth call is the one that waits for the restart, so it alone is told that its start
    // was abandoned.
    EXPECT_EQ(presses[3].get(), error(std::string(orlith_gui::kConnectAbandoned)));
    // The 16 rows outlive the abandoned restart. The later connect shows them too, although its
    // command names no depth.
    EXPECT_EQ(without_answers(page_.app->timeline()),
              (std::vector<std::string>{status_event(false, "ABAT", 16), "title Velmora"}));
    EXPECT_EQ(page_.main->titles().back(), "Velmora");
    EXPECT_TRUE(page_.no_run_registered());
    expect_run_ended(1, old_depth, old_trades);
    EXPECT_TRUE(gateway_.wait_closed(2));

    gateway_.on_contract_details("ABAT", details({"ABAT", "AMERICAN BATTERY TECHNOLOGY CO",
                                                  "Industrial", "Environmental Control", ""}));
    page_.app->clear();
    EXPECT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    EXPECT_EQ(without_answers(page_.app->timeline()),
              (std::vector<std::string>{"company-info " + std::string(kAbatInfo),
                                        status_event(true, "ABAT", 16), "title ABAT Velmora"}));
    (void)depth_request(3);
    (void)trades_request(3);
}

// The stale order: a run start drew its number, then a later one ran to the end before the
// first reached `run_lock`. The first must leave the later run alone.
TEST_F(Runs, AStartThatReachesTheRunLockAfterALaterOneHasFinishedTouchesNothing) {
    setup();
    auto state = page_.state();
    // Draws the number by hand and keeps it back. Calling the two steps of a start separately
    // makes the order certain, where two dispatched commands would only meet it by chance.
    const auto stale = platform::async::block_on(
        [&] { return orlith_gui::supersede_pending_connect(*state, true); });
    ASSERT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    page_.app->clear();

    gateway_.on_contract_details("XYZ", details({"XYZ", "XYZ CORP", "Tech", "Software", ""}));
    const auto late = platform::async::block_on([&] {
        return orlith_gui::start_market_data(page_.app, state, "XYZ", stale);
    });
    EXPECT_EQ(late, std::unexpected(std::string(orlith_gui::kConnectAbandoned)));
    EXPECT_TRUE(page_.app->timeline().empty());
    // The symbol is still ABAT: the stale start must give up before it stores XYZ, stops the run
    // or opens a connection. The checks below cover each of these.
    EXPECT_EQ(page_.state_json(), state_text("ABAT", true, 7, 10, kAbatInfo));
    EXPECT_FALSE(page_.no_run_registered());
    EXPECT_EQ(gateway_.connections(), 1);
    EXPECT_FALSE(gateway_.is_closed(1));
    EXPECT_TRUE(gateway_.received("11").empty());
}

// Bursts of overlapping "connect", "set_depth" and "disconnect" calls: once every call has
// answered, the state, the last "connection-status", the title, the registered tasks and the
// connections the gateway holds all tell the same story.
TEST_F(Runs, OverlappingCallsAlwaysEndInOneAgreedState) {
    setup();
    gateway_.on_contract_details("XYZ", details({"XYZ", "XYZ CORP", "Tech", "Software", ""}));
    // A fixed seed makes the same sequence of calls every time. How the calls overlap still
    // depends on the threads, so the trace below names the calls of the burst.
    std::mt19937 random(16);
#if defined(__SANITIZE_THREAD__)
    constexpr int kBursts = 15;
#else
    constexpr int kBursts = 40;
#endif
    for (int burst = 0; burst < kBursts; ++burst) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        std::vector<Call> calls;
        std::string made;
        for (int i = 0; i < 6; ++i) {
            switch (random() % 3) {
                case 0:
                    calls.push_back(page_.start("connect", {{"symbol", random() % 2 ? "ABAT" : "XYZ"}}));
                    made += " connect";
                    break;
                case 1:
                    // Depths from 1 to 40 fall on both sides of the 10 rows at the start. Rows
                    // only grow, so restarts by depth become rarer from burst to burst.
                    calls.push_back(page_.start("set_depth", {{"depth", std::uint64_t{1 + random() % 40}}}));
                    made += " set_depth";
                    break;
                default:
                    calls.push_back(page_.start("disconnect"));
                    made += " disconnect";
                    break;
            }
        }
        SCOPED_TRACE(made);
        for (auto& call : calls) {
            const auto reply = call.get();
            // A start overtaken by a later call is the one failure allowed here, as the gateway
            // knows both symbols and refuses no connection.
            EXPECT_TRUE(reply.ok || reply.text == orlith_gui::kConnectAbandoned) << reply.text;
        }
        const auto state = json::parse(page_.run("get_state").text);
        const bool connected = state["connected"].get<bool>();
        // The timeline is not cleared between bursts, so the last status may come from an earlier
        // burst. It must still match the state, since nothing later may have changed it silently.
        const auto statuses = page_.app->entries("connection-status ");
        const auto titles = page_.main->titles();
        if (statuses.empty())
            continue;  // nothing has run yet
        const auto status = json::parse(statuses.back().substr(std::string("connection-status ").size()));
        EXPECT_EQ(status["connected"].get<bool>(), connected);
        ASSERT_FALSE(titles.empty());
        EXPECT_EQ(page_.no_run_registered(), !connected);
        if (connected) {
            EXPECT_EQ(status["symbol"], state["symbol"]);
            EXPECT_EQ(status["ibkr_rows"], state["ibkr_rows"]);
            EXPECT_EQ(titles.back(), state["symbol"].get<std::string>() + " Velmora");
        } else {
            EXPECT_EQ(titles.back(), "Velmora");
        }
        // Every connection but the run's own has closed.
        const int open_wanted = connected ? 1 : 0;
        // A run's connection closes some time after its call has answered, so the count is polled.
        // Connections are numbered from 1 and the numbers are not reused.
        EXPECT_TRUE(eventually([&] {
            int open = 0;
            for (int c = 1; c <= gateway_.connections(); ++c)
                open += gateway_.is_closed(c) ? 0 : 1;
            return open == open_wanted;
        })) << "connections: " << gateway_.connections();
    }
}

TEST_F(Runs, AStockWithoutContractDetailsStillConnects) {
    setup();
    gateway_.on_contract_details("NONE", {Send{gw::contract_data_end("$id")}});
    // NONE gets an end marker with no details before it, and BAD has no script at all. Neither may
    // stop the connect.
    for (const std::string symbol : {"NONE", "BAD"}) {  // an empty list; error 200
        SCOPED_TRACE(symbol);
        page_.app->clear();
        EXPECT_EQ(page_.run("connect", {{"symbol", symbol}}), ok("null"));
        // There is no company event, and the company in the state is null. From the second symbol
        // on, this also shows that an earlier company is not carried over.
        EXPECT_EQ(page_.app->timeline(), (std::vector<std::string>{status_event(true, symbol, 10),
                                                                   "title " + symbol + " Velmora",
                                                                   "answer connect ok null"}));
        page_.app->clear();
        EXPECT_EQ(page_.state_json(), state_text(symbol, true, 7, 10));
    }
}

TEST_F(Runs, SetDepthRestartsWithTheStoredSymbolOnlyWhenItRaisesTheRows) {
    setup();
    ASSERT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    struct Step {
        const char* command;
        json args;
        std::vector<std::string> seen;  // besides the answer
        int connections;                // afterwards
        std::string state;
    };
    const auto restart = [](int rows) {
        return std::vector<std::string>{"company-info " + std::string(kAbatInfo),
                                        status_event(true, "ABAT", rows), "title ABAT Velmora"};
    };
    // The steps build on each other, so their order matters. Depth 10 just fits the 10 rows; 11
    // raises them to 16; going down to 3 leaves the 16 in place; 20 is above 16 and raises them to
    // 25. Connection counts are totals since the start of the test.
    const Step steps[] = {
        {"set_depth", {{"depth", 10u}}, {}, 1, state_text("ABAT", true, 10, 10, kAbatInfo)},
        {"set_depth",
         {{"depth", 11u}},
         restart(16),
         2,
         state_text("ABAT", true, 11, 16, kAbatInfo)},
        {"set_depth", {{"depth", 3u}}, {}, 2, state_text("ABAT", true, 3, 16, kAbatInfo)},
        {"disconnect",
         json::object(),
         {status_event(false, "ABAT", 16), "title Velmora"},
         2,
         state_text("ABAT", false, 3, 16, kAbatInfo)},
        // After a disconnect, raising the rows reconnects with the last symbol.
        {"set_depth",
         {{"depth", 20u}},
         restart(25),
         3,
         state_text("ABAT", true, 20, 25, kAbatInfo)},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.command) + " " + s.args.dump());
        page_.app->clear();
        EXPECT_EQ(page_.run(s.command, s.args), ok("null"));
        auto seen = s.seen;
        // The answer is last even for a restart, so set_depth answers once the new run is up, as
        // connect does.
        seen.push_back("answer " + std::string(s.command) + " ok null");
        EXPECT_EQ(page_.app->timeline(), seen);
        EXPECT_EQ(gateway_.connections(), s.connections);
        page_.app->clear();
        EXPECT_EQ(page_.state_json(), s.state);
    }
    // Each run asked for the rows stored when it started.
    EXPECT_EQ(request_on("10", 2).fields.at(15), "16");
    EXPECT_EQ(request_on("10", 3).fields.at(15), "25");
}

// Below server version 146 the client refuses SMART depth, so every depth stream ends at
// once while the trade stream goes on.
class RunsWithoutDepth : public GatewayTest {
  protected:
    // Version 145 is the highest one below the limit, so only the depth stream is affected.
    RunsWithoutDepth() : GatewayTest(145) {}
};

TEST_F(RunsWithoutDepth, ConnectAfterTheDepthStreamEndedByItselfStartsAfresh) {
    setup();
    ASSERT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    // The depth stream ends by itself after the run is up, so this status may come before or after
    // the connect's answer. It has to be waited for, and the answers are left out of the
    // comparison.
    ASSERT_TRUE(page_.app->wait_for(status_event(false, "ABAT", 10), 1));
    auto run = kAbatRun;
    run.push_back(status_event(false, "ABAT", 10));
    EXPECT_EQ(without_answers(page_.app->timeline()), run);
    page_.app->clear();
    // A depth stream that ends by itself clears only the connected flag. The symbol and the
    // company stay, and so does the window's title checked next.
    EXPECT_EQ(page_.state_json(), state_text("ABAT", false, 7, 10, kAbatInfo));
    EXPECT_EQ(page_.main->titles(), std::vector<std::string>{"ABAT Velmora"});
    const auto old_trades = trades_request(1);

    EXPECT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    // The timeline was cleared after the first run, so this one match must come from the second
    // run.
    ASSERT_TRUE(page_.app->wait_for(status_event(false, "ABAT", 10), 1));
    EXPECT_EQ(without_answers(page_.app->timeline()), run);
    EXPECT_EQ(gateway_.connections(), 2);
    // The old trade stream task, still running after its depth stream ended, was aborted.
    gateway_.send(1, {Send{gw::trade("$id", 80000, "3.5", "100", 0, "IEX", "")}}, old_trades);
    // The cancel must carry the first run's id on connection 1; the new run's trade stream on
    // connection 2 is not meant.
    expect_cancel("98", 1, old_trades);
}

}  // namespace
}  // namespace commands_test
