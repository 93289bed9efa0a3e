// A broken or hostile gateway, as the page and the log see it: a close at each step of the
// start-up and in the middle of the stream, a message cut short, a frame too long, replies
// that cannot be read, and a gateway that takes the connection and never says a word.
#include "fixture.hpp"
#include "platform/log/log.hpp"
#include "recording_sink.hpp"
#include "run.hpp"

#include <gtest/gtest.h>
#include <spdlog/common.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace commands_test {
namespace {

using test_support::Blast;
using test_support::Close;
using test_support::Fields;
using test_support::Script;
using test_support::Send;
using test_support::SendRaw;
using test_support::Start;
using namespace std::chrono_literals;

const std::string kTooLong = std::string("\x01\x00\x00\x00", 4) + "junk";

class Faults : public GatewayTest {
  protected:
    Faults() { platform::log::add_sink(sink_); }
    ~Faults() override { platform::log::remove_sink(sink_); }

    // The last run's forwarders end once the run has stopped: wait for that, so that their
    // lines are written now and not into a later test's log.
    void TearDown() override {
        GatewayTest::TearDown();
        const int n = gateway_.connections();
        const auto id_on = [&](std::string_view message_id,
                               std::size_t field) -> std::optional<std::int32_t> {
            for (const auto& r : gateway_.received(message_id)) {
                if (r.connection == n && r.fields.size() > field)
                    return std::stoi(r.fields[field]);
            }
            return std::nullopt;
        };
        const auto depth_id = id_on("10", 2);
        const auto trades_id = id_on("97", 1);
        if (n == 0 || gateway_.is_closed(n) || !depth_id || !trades_id)
            return;
        expect_run_ended(n, *depth_id, *trades_id);
    }

    static std::string line_text(const test_support::LogLine& l) {
        const auto level = spdlog::level::to_string_view(l.level);
        return std::string(level.data(), level.size()) + " " + l.target + ": " + l.message;
    }
    // Every line as "<level> <target>: <message>", in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& l : sink_->lines())
            out.push_back(line_text(l));
        return out;
    }
    // The warnings and errors, sorted: several tasks write them, in no fixed order.
    std::vector<std::string> complaints() const {
        std::vector<std::string> out;
        for (const auto& l : sink_->lines()) {
            if (l.level >= spdlog::level::warn)
                out.push_back(line_text(l));
        }
        std::ranges::sort(out);
        return out;
    }
    bool logged(const std::string& line) const {
        return eventually([&] { return std::ranges::count(lines(), line) > 0; });
    }
    std::size_t count_lines(std::string_view part) const {
        return std::ranges::count_if(
            lines(), [&](const auto& l) { return l.find(part) != std::string::npos; });
    }

    // The book's count of applied rows, once the depth stream task lets go of it.
    std::uint64_t applied_rows() {
        std::uint64_t count = 0;
        EXPECT_TRUE(eventually([&] {
            auto book = page_.state()->order_book.try_lock();
            if (book)
                count = (*book)->update_count;
            return book.has_value();
        }));
        return count;
    }

    std::shared_ptr<test_support::RecordingSink> sink_ =
        std::make_shared<test_support::RecordingSink>();
};

// A frame of `fields` whose last field lacks its NUL.
std::string frame_without_last_nul(const Fields& fields) {
    std::string payload;
    for (const auto& f : fields)
        payload += f + '\0';
    payload.pop_back();
    const auto n = static_cast<std::uint32_t>(payload.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)} +
           payload;
}

TEST_F(Faults, AGatewayThatBreaksTheStartUpFailsTheConnectWithItsReasonAndLeavesNothingOpen) {
    struct Case {
        const char* name;
        Start start;                   // for every connection
        std::optional<Script> script;  // in place of the start-up answer to client ID 1100
        std::string failure;           // the page's error text (its start, for a close)
        int attempts;
        std::string logged;  // a line besides the connect lines, or nothing
    };
    const std::string closed = "IBKR connect failed: the gateway closed the connection ";
    const std::string unreadable_id =
        "IBKR connect failed: the gateway's next-valid-id message cannot be read";
    // A close anywhere in the start-up counts as a refused client ID, so all ten are tried.
    // The scripted ones last: they hold client ID 1100 from then on.
    const Case cases[] = {
        {"close at connect", Start::close_at_connect, {}, closed, 10, ""},
        {"close before the version reply", Start::close_before_version, {}, closed, 10, ""},
        {"close in the middle of the version reply", Start::close_mid_version, {}, closed, 10, ""},
        {"close after the version reply", Start::close_after_version, {}, closed, 10, ""},
        {"close after startApi", Start::close_after_start_api, {}, closed, 10, ""},
        {"close after the accounts", Start::close_after_accounts, {}, closed, 10, ""},
        {"a frame longer than the client takes", Start::accept,
         Script{Send{gw::managed_accounts("DU1")}, SendRaw{kTooLong}},
         "IBKR connect failed: the gateway sent a frame longer than 16777215 bytes", 1, ""},
        {"a next valid id that is not a number", Start::accept,
         Script{Send{gw::managed_accounts("DU1")}, Send{{"9", "1", "x"}}}, unreadable_id, 1,
         "warning platform::tws: Unreadable next-valid-id message during start-up: message 9: "
         "field 3 (orderId) is "
         "not a 32-bit integer: \"x\""},
        {"a next valid id with a field too many", Start::accept,
         Script{Send{gw::managed_accounts("DU1")}, Send{{"9", "1", "1", "1"}}}, unreadable_id, 1,
         "warning platform::tws: Unreadable next-valid-id message during start-up: message 9: 1 "
         "field(s) left over "
         "after field 3"},
    };
    setup();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway_.set_default_start(c.start);
        if (c.script)
            gateway_.set_start(1100, *c.script);
        const int before = gateway_.connections();
        sink_->clear();
        page_.app->clear();

        const auto reply = page_.run("connect", {{"symbol", "abat"}});
        EXPECT_FALSE(reply.ok);
        EXPECT_TRUE(reply.text.starts_with(c.failure)) << reply.text;
        if (c.failure == closed) {
            EXPECT_NE(reply.text.find("early eof"), std::string::npos) << reply.text;
        }
        EXPECT_EQ(page_.app->timeline(),
                  std::vector<std::string>{"answer connect error " + reply.text});

        EXPECT_EQ(gateway_.connections(), before + c.attempts);
        for (int n = before + 1; n <= before + c.attempts; ++n)
            EXPECT_TRUE(gateway_.wait_closed(n)) << "connection " << n << " left open";
        EXPECT_EQ(count_lines("orlith::ibkr: Connecting to IBKR at "),
                  static_cast<std::size_t>(c.attempts));
        EXPECT_EQ(count_lines("Connected"), 0u);
        if (!c.logged.empty()) {
            EXPECT_TRUE(logged(c.logged));
        }
        page_.app->clear();
        EXPECT_EQ(page_.state_json(), state_text("ABAT", false, 7, 10));
        EXPECT_TRUE(page_.no_run_registered());
    }
    EXPECT_TRUE(page_.main->titles().empty());
}

// A close right after the start-up is complete: the connect has succeeded, so the run starts,
// and the page sees it go down at once (no company, connected, then disconnected).
TEST_F(Faults, AGatewayThatClosesRightAfterAcceptingShowsTheRunGoingDown) {
    gateway_.set_start(
        1100, Script{Send{gw::managed_accounts("DU1")}, Send{gw::next_valid_id(1)}, Close{}});
    setup();
    EXPECT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    ASSERT_TRUE(page_.app->wait_for(status_event(false, "ABAT", 10), 1));
    // The answer's place among the events is the tasks' own.
    std::vector<std::string> seen;
    std::ranges::copy_if(page_.app->timeline(), std::back_inserter(seen),
                         [](const std::string& e) { return !e.starts_with("answer "); });
    EXPECT_EQ(seen, (std::vector<std::string>{status_event(true, "ABAT", 10), "title ABAT Velmora",
                                              status_event(false, "ABAT", 10)}));
    EXPECT_EQ(page_.state_json(), state_text("ABAT", false, 7, 10));
    EXPECT_TRUE(logged("info orlith_gui: IBKR depth stream ended"));
    EXPECT_EQ(count_lines("Failed to fetch contract details for ABAT: "), 1u);
    EXPECT_TRUE(gateway_.wait_closed(1));
}

// The gateway takes the connection and says nothing: the connect waits, and a later request
// makes it give up.
TEST_F(Faults, ALaterRequestEndsAConnectToASilentGateway) {
    gateway_.set_default_start(Start::silent);
    setup();
    auto first = page_.start("connect", {{"symbol", "AAA"}});
    ASSERT_EQ(gateway_.wait_for("API", 1).size(), 1u);
    EXPECT_FALSE(first.answered_within(200ms)) << "a connect to a silent gateway answered";

    auto second = page_.start("connect", {{"symbol", "BBB"}});
    EXPECT_EQ(first.get(), error(std::string(orlith_gui::kConnectAbandoned)));
    EXPECT_TRUE(gateway_.wait_closed(1));
    ASSERT_EQ(gateway_.wait_for("API", 2).size(), 2u);
    EXPECT_FALSE(second.answered_within(50ms));

    // A disconnect does not wait behind it either.
    EXPECT_EQ(page_.run("disconnect"), ok("null"));
    EXPECT_EQ(second.get(), error(std::string(orlith_gui::kConnectAbandoned)));
    EXPECT_TRUE(gateway_.wait_closed(2));
    EXPECT_EQ(page_.app->entries("connection-status"),
              std::vector<std::string>{status_event(false, "BBB", 10)});
    EXPECT_EQ(page_.main->titles(), std::vector<std::string>{"Velmora"});
    EXPECT_EQ(page_.state_json(), state_text("BBB", false, 7, 10));
    EXPECT_TRUE(page_.no_run_registered());

    // Once the gateway answers again, a connect goes through as ever.
    gateway_.set_default_start(Start::accept);
    EXPECT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    EXPECT_EQ(page_.app->entries("connection-status"),
              std::vector<std::string>{status_event(true, "ABAT", 10)});
    EXPECT_EQ(page_.state_json(), state_text("ABAT", true, 7, 10, kAbatInfo));
    EXPECT_EQ(gateway_.connections(), 3);
    EXPECT_EQ(complaints(), std::vector<std::string>{});
}

TEST_F(Faults, AnAutomaticConnectToASilentGatewayGivesWayToThePagesConnect) {
    gateway_.set_default_start(Start::silent);
    setup("abat");
    ASSERT_EQ(gateway_.wait_for("API", 1).size(), 1u);
    gateway_.set_default_start(Start::accept);
    EXPECT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    EXPECT_TRUE(logged("error orlith_gui: Auto-connect failed: " +
                       std::string(orlith_gui::kConnectAbandoned)));
    EXPECT_TRUE(gateway_.wait_closed(1));
    EXPECT_EQ(page_.state_json(), state_text("ABAT", true, 7, 10, kAbatInfo));
}

// Rows and trades flowing, then the stream breaks: everything sent before the break is taken,
// the page gets the disconnected status (and keeps its title), and the next connect works.
TEST_F(Faults, AStreamThatBreaksEndsTheRunWithEveryRowTakenAndTheReasonLogged) {
    constexpr std::size_t kRows = 2000;
    constexpr std::size_t kTrades = 3;
    const std::string partial =
        gw::frame(gw::depth_l2(200, "1", 0, "IEX", 0, 1, "3.5", "100")).substr(0, 9);
    struct Case {
        const char* name;
        Script fault;
        std::string reason;  // of a failure; empty for a plain close
        std::vector<std::string> client_lines;
    };
    const std::string cut =
        "the gateway closed the connection in the middle of a message (9 bytes unread)";
    const std::string too_long = "the gateway sent a frame longer than 16777215 bytes";
    const Case cases[] = {
        {"close", {Close{}}, "", {}},
        {"a message cut short, then close",
         {SendRaw{partial}, Close{}},
         cut,
         {"warning platform::tws: Gateway connection (client id 1100) closed: " + cut}},
        {"a frame longer than the client takes",
         {SendRaw{kTooLong}},
         too_long,
         {"error platform::tws: Closing the gateway connection: " + too_long,
          "warning platform::tws: Gateway connection (client id 1100) closed: " + too_long}},
    };
    setup();
    const auto v = gateway_.server_version();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
        const int n = gateway_.connections();
        const auto depth_id = depth_request(n);
        const auto trades_id = trades_request(n);
        sink_->clear();
        page_.app->clear();

        Script trades;
        for (std::size_t i = 0; i < kTrades; ++i)
            trades.push_back(Send{gw::trade("$id", 80000, "3.5", "100", 0, "IEX", "")});
        gateway_.send(n, trades, trades_id);
        Script rows{Blast{gw::depth_l2(v, "$id", 0, "IEX", 0, 1, "3.5", "100"), kRows}};
        rows.insert(rows.end(), c.fault.begin(), c.fault.end());
        gateway_.send(n, rows, depth_id);

        ASSERT_TRUE(page_.app->wait_for(status_event(false, "ABAT", 10), 1));
        ASSERT_TRUE(page_.app->wait_for("trade-update", kTrades));
        EXPECT_EQ(applied_rows(), kRows);
        EXPECT_TRUE(gateway_.wait_closed(n));
        EXPECT_EQ(page_.state_json(), state_text("ABAT", false, 7, 10, kAbatInfo));
        EXPECT_TRUE(logged("info orlith_gui: IBKR depth stream ended"));
        ASSERT_TRUE(logged("warning orlith::ibkr: Trade tick stream ended for ABAT"));
        ASSERT_TRUE(logged("warning orlith::ibkr: Market depth stream ended for ABAT"));
        std::vector<std::string> expected = c.client_lines;
        expected.push_back("warning orlith::ibkr: Market depth stream ended for ABAT");
        expected.push_back("warning orlith::ibkr: Trade tick stream ended for ABAT");
        if (!c.reason.empty()) {
            const std::string failed = ": the connection to the gateway failed: " + c.reason;
            expected.push_back("warning orlith::ibkr: Depth error for ABAT" + failed);
            expected.push_back("warning orlith::ibkr: Trade tick error for ABAT" + failed);
        }
        std::ranges::sort(expected);
        EXPECT_EQ(complaints(), expected);
    }
    EXPECT_EQ(page_.main->titles(), std::vector<std::string>(std::size(cases), "ABAT Velmora"));
    // The last broken stream does not keep the next run from streaming.
    ASSERT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    const int n = gateway_.connections();
    gateway_.send(n, {Send{gw::depth_l2(v, "$id", 0, "IEX", 0, 1, "3.5", "100")}},
                  depth_request(n));
    EXPECT_TRUE(page_.app->wait_for("depth-update", 1));
}

// Replies that cannot be read are logged and skipped; the rows around them arrive and the run
// stays connected.
TEST_F(Faults, UnreadableRepliesAreLoggedAndTheStreamsGoOn) {
    setup();
    ASSERT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    const auto v = gateway_.server_version();
    const auto depth_id = depth_request(1);
    const auto trades_id = trades_request(1);
    page_.app->clear();
    const std::string depth_error =
        "warning orlith::ibkr: Depth error for ABAT: unreadable reply from the gateway: message 13 "
        "(request " +
        std::to_string(depth_id) + "): ";
    const std::string trade_error =
        "warning orlith::ibkr: Trade tick error for ABAT: unreadable reply from the gateway: "
        "message 99 (request " +
        std::to_string(trades_id) + "): ";
    const std::string skipped = "warning platform::tws: Skipped an unreadable reply: ";
    auto row = [&](std::string price, std::string size) {
        return gw::depth_l2(v, "$id", 0, "IEX", 0, 1, std::move(price), std::move(size));
    };
    auto with = [](Fields f, std::string extra) {
        f.push_back(std::move(extra));
        return f;
    };
    auto short_of = [](Fields f, std::size_t n) {
        f.resize(f.size() - n);
        return f;
    };
    struct Case {
        const char* name;
        bool on_depth;  // else on the trades
        test_support::Step bad;
        std::string logged;
    };
    const Case cases[] = {
        {"a price that is not a number", true, Send{row("abc", "100")},
         depth_error + "field 8 (price) is not a number: \"abc\""},
        {"a size that is not a decimal", true, Send{row("3.5", "many")},
         depth_error + "field 9 (size) is not a decimal: \"many\""},
        {"a field too many", true, Send{with(row("3.5", "100"), "1")},
         depth_error + "1 field(s) left over after field 10"},
        {"a field too few", true, Send{short_of(row("3.5", "100"), 2)},
         depth_error + "field 9 (size) is missing"},
        {"a last field without its NUL", true,
         SendRaw{frame_without_last_nul(
             gw::depth_l2(v, std::to_string(depth_id), 0, "IEX", 0, 1, "3.5", "100"))},
         depth_error + "field 10 (isSmartDepth) is missing"},
        {"an error whose code is not a number", true, Send{{"4", "$id", "x", "text", "", "0"}},
         "warning orlith::ibkr: Depth error for ABAT: unreadable reply from the gateway: message 4 "
         "(request " +
             std::to_string(depth_id) + "): field 3 (code) is not a 32-bit integer: \"x\""},
        {"a message id that is not a number", true, Send{with({"1x", "1"}, "$id")},
         skipped + "unreadable message id \"1x\""},
        {"an empty frame", true, SendRaw{std::string(4, '\0')},
         skipped + "field 1 (message id) is missing"},
        {"a trade time that is not a number", false,
         Send{{"99", "$id", "2", "noon", "3.5", "100", "0", "IEX", ""}},
         trade_error + "field 4 (time) is not an integer: \"noon\""},
        {"a trade short of a field", false,
         Send{{"99", "$id", "2", "80000", "3.5", "100", "0", "IEX"}},
         trade_error + "field 9 (specialConditions) is missing"},
    };
    std::uint64_t rows = 0;
    std::size_t trades = 0;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad reply, then a good one right behind it.
        if (c.on_depth) {
            ++rows;
            gateway_.send(1, {c.bad, Send{row(std::to_string(3 + rows / 100.0), "100")}}, depth_id);
            EXPECT_TRUE(eventually([&] { return applied_rows() == rows; }));
        } else {
            ++trades;
            gateway_.send(1, {c.bad, Send{gw::trade("$id", 80000, "3.5", "100", 0, "IEX", "")}},
                          trades_id);
            EXPECT_TRUE(page_.app->wait_for("trade-update", trades));
        }
        EXPECT_TRUE(logged(c.logged));
        expected.push_back(c.logged);
    }
    EXPECT_EQ(applied_rows(), rows);
    std::ranges::sort(expected);
    EXPECT_EQ(complaints(), expected);
    EXPECT_TRUE(page_.app->entries("connection-status").empty());
    EXPECT_FALSE(gateway_.is_closed(1));
    EXPECT_EQ(page_.state_json(), state_text("ABAT", true, 7, 10, kAbatInfo));
}

}  // namespace
}  // namespace commands_test
