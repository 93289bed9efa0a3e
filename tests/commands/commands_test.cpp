// The commands on their own: dispatch, strict arguments, the row rule of "set_depth", and the
// commands that need no broker. Nothing here reaches a gateway: the options name a port on
// which nothing listens, so a run started by mistake fails loudly.
#include "commands.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace commands_test {
namespace {

using nlohmann::json;
using orlith_gui::dispatch_command;

// Sends commands through dispatch_command to a page with a recording app and window, then checks
// three things: the answer, the timeline of events, titles and answers, and the state as JSON
// text. Most tests call setup first, because the state exists only after the setup hook has run.
// The concurrency tests hold a lock from the state while they start calls, wait until the calls
// queue on it, then release it and read the result. Tests clear the timeline where they compare it
// whole.
class Commands : public ::testing::Test {
  protected:
    void setup(std::int32_t rows = 10, std::size_t depth = 7) {
        ASSERT_TRUE(
            orlith_gui::setup_app(make_args(closed_port(), std::nullopt, rows, depth), page_.app));
    }
    // googletest builds a new fixture for each test, so state, timeline and window calls do not
    // carry over from one test to the next.
    Page page_;
};

TEST_F(Commands, OnlyTheSixNamesByteForByteAreTakenOver) {
    setup();
    // Near misses in case, spacing, separator and trailing bytes. The explicit length 11 keeps the
    // NUL after the ten letters of "disconnect"; without it the string would end there and be the
    // real command name.
    const std::string names[] = {
        "Connect",   "CONNECT",   "connect ",       " connect",
        "get_State", "set-depth", "close_window\n", std::string("disconnect\0", 11),
        "",          "setDepth"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The arguments would satisfy any command that takes some, so only the name can be the
        // reason for leaving the call. Had set_depth run, depth 11 against 10 rows would show in
        // the state below.
        Call call(dispatch_command, page_.app, name,
                  json{{"symbol", "ABAT"}, {"depth", 11}, {"enabled", true}});
        EXPECT_FALSE(call.dispatched());
        // Left to the host, unanswered: the host's own rejection is the only answer.
        ASSERT_FALSE(call.left().answer.answered());
        call.left().answer.reject("command not found");
        EXPECT_EQ(call.get(), error("command not found"));
    }
    // One answer per name, all from the host's reject above.
    EXPECT_EQ(page_.app->entries("answer").size(), std::size(names));
    page_.app->clear();
    EXPECT_EQ(page_.state_json(), state_text("", false, 7, 10));
    EXPECT_TRUE(page_.main->always_on_top_calls().empty());
    EXPECT_EQ(page_.main->close_calls(), 0);
}

TEST_F(Commands, WithoutStateOrWindowTheHostsOwnErrorAnswers) {
    // The state is not registered before the setup hook has run.
    for (const std::string name : {"connect", "disconnect", "set_depth", "get_state"}) {
        // Symbol and depth are both present, so a missing argument cannot be what is reported.
        EXPECT_EQ(page_.run(name, json{{"symbol", "ABAT"}, {"depth", 11}}),
                  error("command `" + name + "`: the application state is not registered yet"));
    }
    // With a null app there is no window to act on, and these two commands name that as the reason
    // instead of the missing state.
    Call on_top(dispatch_command, nullptr, "set_always_on_top", json{{"enabled", true}});
    EXPECT_EQ(on_top.get(), error("command `set_always_on_top`: no calling window"));
    Call close(dispatch_command, nullptr, "close_window");
    EXPECT_EQ(close.get(), error("command `close_window`: no calling window"));
    // The disconnect above stopped at the missing state, before its status event and title.
    EXPECT_TRUE(page_.app->entries("connection-status").empty());
    EXPECT_TRUE(page_.main->titles().empty());
}

TEST_F(Commands, RefusedArgumentsChangeNothing) {
    setup(12, 9);
    page_.app->clear();
    const std::string before = page_.state_json();
    struct Case {
        const char* command;
        json args;
        std::string error;
    };
    // Gives, for instance, "invalid args `depth` for command `set_depth`: missing".
    const auto refused = [](const char* key, const char* command, const char* why) {
        return std::string("invalid args `") + key + "` for command `" + command + "`: " + why;
    };
    // Keys are case-sensitive and nothing is converted: "7" and true are no depth, 1 is no
    // boolean. 11.0 and 1e2 are refused although their values are whole, because JSON parses them
    // as floating point. A blank symbol, Unicode spaces included, is a valid string and so gets
    // the command's own error text.
    const Case cases[] = {
        {"connect", json::object(), refused("symbol", "connect", "missing")},
        {"connect", {{"Symbol", "ABAT"}}, refused("symbol", "connect", "missing")},
        {"connect", {{"symbol", nullptr}}, refused("symbol", "connect", "null")},
        {"connect", {{"symbol", 7}}, refused("symbol", "connect", "expected a string")},
        {"connect", json::array({"ABAT"}),
         refused("symbol", "connect", "the arguments are not an object")},
        {"connect", {{"symbol", ""}}, "Symbol cannot be empty"},
        {"connect", {{"symbol", " \t\n"}}, "Symbol cannot be empty"},
        {"connect", {{"symbol", "\u3000\u00a0\u2029"}}, "Symbol cannot be empty"},
        {"set_depth", json::object(), refused("depth", "set_depth", "missing")},
        {"set_depth", {{"depth", nullptr}}, refused("depth", "set_depth", "null")},
        {"set_depth",
         {{"depth", "7"}},
         refused("depth", "set_depth", "expected an unsigned integer")},
        {"set_depth",
         {{"depth", true}},
         refused("depth", "set_depth", "expected an unsigned integer")},
        {"set_depth",
         {{"depth", -1}},
         refused("depth", "set_depth", "expected a non-negative integer, got a negative one")},
        {"set_depth", json::parse(R"({"depth":2.5})"),
         refused("depth", "set_depth",
                 "expected an integer, got a number with a fraction or an exponent")},
        {"set_depth", json::parse(R"({"depth":11.0})"),
         refused("depth", "set_depth",
                 "expected an integer, got a number with a fraction or an exponent")},
        {"set_depth", json::parse(R"({"depth":1e2})"),
         refused("depth", "set_depth",
                 "expected an integer, got a number with a fraction or an exponent")},
        {"set_always_on_top", json::object(), refused("enabled", "set_always_on_top", "missing")},
        {"set_always_on_top",
         {{"enabled", "true"}},
         refused("enabled", "set_always_on_top", "expected a boolean")},
        {"set_always_on_top",
         {{"enabled", 1}},
         refused("enabled", "set_always_on_top", "expected a boolean")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        EXPECT_EQ(page_.run(c.command, c.args), error(c.error));
        // Matching the whole timeline shows that a refusal sends no event and sets no title
        // besides its answer.
        EXPECT_EQ(
            page_.app->timeline(),
            std::vector<std::string>{"answer " + std::string(c.command) + " error " + c.error});
        EXPECT_EQ(page_.state_json(), before);
    }
    EXPECT_TRUE(page_.main->titles().empty());
    EXPECT_TRUE(page_.main->always_on_top_calls().empty());
}

TEST_F(Commands, SetDepthStoresTheDepthAndRaisesTooFewRowsToDepthPlusFive) {
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::int32_t rows;
        std::uint64_t sent;
        std::uint64_t depth;  // stored
        std::int32_t raised;  // rows afterwards
    };
    // Depth 0 is stored as 1. Rows change only when they are below the depth: 10 stays for depth
    // 10, but depth 11 gives 11 + 5 = 16. 2147483642 + 5 is exactly the 32-bit maximum. 4294967299
    // is 2^32 + 3, so cutting it to 32 bits would give 3 and leave the rows at 10; the largest
    // 64-bit value plus 5 would wrap to 4.
    const Case cases[] = {
        {10, 0, 1, 10},
        {10, 7, 7, 10},
        {10, 10, 10, 10},
        {10, 11, 11, 16},
        {-3, 1, 1, 6},
        {10, 2147483642, 2147483642, most},
        // Beyond the signed 32-bit range the count saturates instead of wrapping.
        {10, 2147483645, 2147483645, most},
        {10, 4294967299, 4294967299, most},
        {10, huge, huge, most},
        {most, huge, huge, most},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, depth " + std::to_string(c.sent));
        // Each case needs its own page, since the starting rows come from the setup arguments.
        Page page;
        ASSERT_TRUE(
            orlith_gui::setup_app(make_args(closed_port(), std::nullopt, c.rows), page.app));
        // No symbol is stored, so raising the rows starts no run.
        EXPECT_EQ(page.run("set_depth", {{"depth", c.sent}}), ok("null"));
        EXPECT_EQ(page.app->timeline(), std::vector<std::string>{"answer set_depth ok null"});
        page.app->clear();
        EXPECT_EQ(page.state_json(), state_text("", false, c.depth, c.raised));
    }
}

TEST_F(Commands, SetDepthCallsInFlightTogetherNeverLowerTheRows) {
    setup();
    // Both calls store their depth, then queue for the rows behind the test.
    auto rows = page_.state()->ibkr_rows.try_lock();
    ASSERT_TRUE(rows);
    auto deeper = page_.start("set_depth", {{"depth", 20u}});
    auto shallower = page_.start("set_depth", {{"depth", 11u}});
    // Releasing the lock earlier could let one call finish before the other has stored its depth,
    // and the overlap would not be tested.
    ASSERT_TRUE(eventually([&] { return page_.state()->ibkr_rows.waiting() == 2; }));
    rows->unlock();
    EXPECT_EQ(deeper.get(), ok("null"));
    EXPECT_EQ(shallower.get(), ok("null"));
    const auto state = nlohmann::json::parse(page_.state_json());
    // Either order ends at 25: 20 first gives 25, which is enough for 11; 11 first gives 16, which
    // 20 then raises to 25. Each call must use its own depth here, as rereading the stored 11
    // would stop at 16.
    EXPECT_EQ(state["ibkr_rows"], 25);
    EXPECT_EQ(state["depth"], 11) << "the call sent last";
}

TEST_F(Commands, TheDepthSentLastIsKeptWhateverOrderTheCallsRunIn) {
    setup();
    // Key presses in quick succession: the calls reach the depth in any order.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto depth = page_.state()->depth.try_lock();
        ASSERT_TRUE(depth);
        std::vector<Call> calls;
        for (std::uint64_t d : {3u, 4u, 5u, 6u})
            calls.push_back(page_.start("set_depth", {{"depth", d}}));
        // All four must be waiting before the release, so that they really compete for the depth.
        ASSERT_TRUE(eventually([&] { return page_.state()->depth.waiting() == calls.size(); }));
        depth->unlock();
        for (auto& call : calls)
            EXPECT_EQ(call.get(), ok("null"));
        // 6 was sent last. All four depths fit in the 10 rows, so the rows play no part.
        EXPECT_EQ(nlohmann::json::parse(page_.state_json())["depth"], 6);
    }
}

TEST_F(Commands, DisconnectWithoutARunReportsAndTitlesEveryTime) {
    setup();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(page_.run("disconnect"), ok("null"));
    // The order is fixed: status event, then title, then the answer. The second disconnect must
    // repeat all three, although nothing changed in between.
    const std::vector<std::string> once = {status_event(false, "", 10), "title Velmora",
                                           "answer disconnect ok null"};
    auto twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(page_.app->timeline(), twice);
    EXPECT_EQ(page_.state_json(), state_text("", false, 7, 10));
}

TEST_F(Commands, DisconnectIgnoresWhatTheHostRefusesOrLacks) {
    setup();
    page_.app->recorded.refuse_emits("no web view");
    page_.main->refuse("window gone");
    EXPECT_EQ(page_.run("disconnect"), ok("null"));
    // The window records the title before refusing it, which proves that the failed event did not
    // stop the command from trying.
    EXPECT_EQ(page_.main->titles(), std::vector<std::string>{"Velmora"});

    Page headless;  // no window "main": the event still goes out, no title is set
    headless.app = std::make_shared<TimelineApp>();
    ASSERT_TRUE(orlith_gui::setup_app(make_args(closed_port()), headless.app));
    EXPECT_EQ(headless.run("disconnect"), ok("null"));
    EXPECT_EQ(headless.app->timeline(),
              (std::vector<std::string>{status_event(false, "", 10), "answer disconnect ok null"}));
}

TEST_F(Commands, GetStateBeforeAnyRunShowsTheStartValuesAsParsed) {
    // The depth rules belong to set_depth alone: it would store 0 as 1, while the start value
    // stays 0.
    setup(3, 0);  // fewer rows than depth, and depth 0: both kept as given
    EXPECT_EQ(page_.state_json(), state_text("", false, 0, 3));
}

TEST_F(Commands, WindowCommandsActOnTheCallingWindow) {
    setup();
    auto other = page_.app->recorded.add_window("other");
    // The caller is passed explicitly, so a command that always took "main" would be caught by the
    // checks on both windows.
    auto caller = page_.app->window("other");
    EXPECT_EQ(
        Call(dispatch_command, page_.app, "set_always_on_top", {{"enabled", true}}, caller).get(),
        ok("null"));
    EXPECT_EQ(
        Call(dispatch_command, page_.app, "set_always_on_top", {{"enabled", false}}, caller).get(),
        ok("null"));
    EXPECT_EQ(Call(dispatch_command, page_.app, "close_window", json::object(), caller).get(),
              ok("null"));
    EXPECT_EQ(other->always_on_top_calls(), (std::vector<bool>{true, false}));
    EXPECT_EQ(other->close_calls(), 1);
    EXPECT_TRUE(page_.main->always_on_top_calls().empty());

    // Unlike disconnect, which ignores a refusing window, these commands exist only for their
    // window action, so its error text becomes the answer unchanged.
    other->refuse("the window manager said no");
    EXPECT_EQ(
        Call(dispatch_command, page_.app, "set_always_on_top", {{"enabled", true}}, caller).get(),
        error("the window manager said no"));
    EXPECT_EQ(Call(dispatch_command, page_.app, "close_window", json::object(), caller).get(),
              error("the window manager said no"));
    EXPECT_EQ(page_.state_json(), state_text("", false, 7, 10));
}

}  // namespace
}  // namespace commands_test
