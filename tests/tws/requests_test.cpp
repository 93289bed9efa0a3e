/*
 * Runs the client's requests against a scripted fake gateway: contract details, market depth and
 * tick-by-tick trades. The fixture connects first; a test then registers scripts that answer
 * coming requests, or sends frames itself to a request id that is already open. In the frames
 * "$id" stands for the id of the request being answered. Results are read back through the
 * subscriptions, and what the client sent is read from the gateway's record. Since both directions
 * are ordered streams, a later reply or a round trip proves that whatever came before it has been
 * handled.
 */
#include "platform/tws/client.hpp"

#include "eventually.hpp"
#include "fake_gateway.hpp"
#include "recording_sink.hpp"
#include "run_task.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <thread>

namespace platform::tws {
namespace {

using test_support::Blast;
using test_support::Close;
using test_support::FakeGateway;
using test_support::Fields;
using test_support::GatewayOptions;
using test_support::Script;
using test_support::Send;
using test_support::SendRaw;
using test_support::SendTogether;
using tws_test::run;
using tws_test::Running;
namespace gw = test_support::gateway;
using async::Task;

// Fixed classification texts, so that a test varies just the symbol and the long name.
gw::Company company(std::string symbol, std::string long_name) {
    return {std::move(symbol), std::move(long_name), "Industrial", "Environmental Control", "Recycling"};
}

// One gateway and one connected client with id 1 for each test. The helpers throw when a request
// fails, because they return values and the ASSERT macros work only in functions returning void.
class Requests : public ::testing::Test {
protected:
    // Throwing ends the test here; going on would leave an empty client handle for the body to
    // use.
    explicit Requests(int server_version = 200) : gateway_(options(server_version)) {
        auto connected = run(connect(gateway_.address(), 1));
        if (!connected) throw std::runtime_error(connected.error().display());
        client_ = *connected;
    }
    // Static because it is called while gateway_ is still being constructed.
    static GatewayOptions options(int server_version) {
        GatewayOptions o;
        o.server_version = server_version;
        return o;
    }
    int version() const { return gateway_.server_version(); }

    // Asks for smart depth, which the gateway takes from version 146 on; at an older version this
    // throws.
    DepthSubscription depth(int rows = 20) {
        auto sub = run(client_->market_depth(stock("ABAT"), rows, true));
        if (!sub) throw std::runtime_error(sub.error().display());
        return std::move(*sub);
    }
    TradeSubscription trades() {
        auto sub = run(client_->tick_by_tick(stock("ABAT"), "AllLast", 0, false));
        if (!sub) throw std::runtime_error(sub.error().display());
        return std::move(*sub);
    }
    static DepthItem next(DepthSubscription& s) { return run(s.next()); }
    static TradeItem next(TradeSubscription& s) { return run(s.next()); }
    // A round trip through the gateway: everything sent before it has been read there.
    void round_trip() { (void)run(client_->contract_details(stock("SYNC"))); }

    // Declared before the client, so it is destroyed after it and outlives the client's handle.
    FakeGateway gateway_;
    ClientHandle client_;
};

TEST_F(Requests, ContractDetailsGatherEveryEntryUntilTheEndOrAnError) {
    const auto v = version();
    struct Case {
        std::string symbol;
        Script script;
        std::vector<std::string> long_names;  // of a successful answer
        std::string error;                    // of a failed one
    };
    // Two entries keep their order; an immediate end is an empty success; a notice with the
    // request's id (2158) does not end the gathering; an error does. In the last case the second
    // entry is cut short, and that fails the whole request although a good entry came before it.
    const Case cases[] = {
        {"ABAT",
         {Send{gw::contract_data(v, "$id", company("ABAT", "AMERICAN BATTERY TECHNOLOGY CO"))},
          Send{gw::contract_data(v, "$id", company("ABAT", "ABAT HOLDINGS"))}, Send{gw::contract_data_end("$id")}},
         {"AMERICAN BATTERY TECHNOLOGY CO", "ABAT HOLDINGS"},
         ""},
        {"NONE", {Send{gw::contract_data_end("$id")}}, {}, ""},
        {"NOTE",
         {Send{gw::error(v, "$id", 2158, "Sec-def data farm connection is OK:secdefnj")},
          Send{gw::contract_data(v, "$id", company("NOTE", "NOTE CO"))}, Send{gw::contract_data_end("$id")}},
         {"NOTE CO"},
         ""},
        {"BAD", {Send{gw::error(v, "$id", 200, gw::kNoSecurityDefinition)}}, {}, "error 200: No security definition has been found for the request"},
        {"ODD",
         {Send{gw::contract_data(v, "$id", company("ODD", "ODD CO"))}, Send{{"10", "$id", "ODD"}},
          Send{gw::contract_data_end("$id")}},
         {},
         "unreadable reply from the gateway: message 10 (request "},
    };
    // Each script is bound to its symbol, so all can be registered before the first request.
    for (const auto& c : cases) gateway_.on_contract_details(c.symbol, c.script);
    for (const auto& c : cases) {
        const auto result = run(client_->contract_details(stock(c.symbol)));
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.symbol << ": " << result.error().display();
            std::vector<std::string> names;
            for (const auto& d : *result) names.push_back(d.long_name);
            EXPECT_EQ(names, c.long_names) << c.symbol;
        } else {
            ASSERT_FALSE(result) << c.symbol;
            // Compared as a prefix, because the text for the unreadable message goes on with a
            // request id that is not known here.
            EXPECT_EQ(result.error().display().rfind(c.error, 0), 0u) << result.error().display();
        }
    }
    const auto sent = gateway_.received("9");
    ASSERT_EQ(sent.size(), std::size(cases));
    // The id is copied from the message itself as its value is the client's choice; all the other
    // fields are pinned down.
    EXPECT_EQ(sent[0].fields, (Fields{"9", "8", sent[0].fields[2], "0", "ABAT", "STK", "", "0", "", "", "SMART", "",
                                      "USD", "", "", "0", "", "", ""}));
}

TEST_F(Requests, DepthItemsArriveInOrderWhateverTheGatewayMixesIn) {
    const auto v = version();
    // Mixes both row kinds, a notice, an error, an unknown message and a row that is too short.
    // None of them may end the stream, so the final row must still arrive.
    gateway_.on_market_depth({
        Send{gw::depth_l1("$id", 1, 1, 0, "3.47", "150")},
        Send{gw::error(v, "$id", 2152, "Exchanges - Depth: IEX; ARCA")},
        // Several frames in one write, an unknown message between known ones.
        SendTogether{{gw::depth_l2(v, "$id", 0, "IEX", 0, 1, "3.45", "200"), {"5", "open", "order"},
                      gw::depth_l2(v, "$id", 1, "ARCA", 0, 1, "3.44", "0.5")}},
        Send{gw::error(v, "$id", 317, "Market depth data has been RESET.")},
        Send{{"13", "1", "$id", "0", "IEX", "0", "1", "3.45"}},  // short of fields
        Send{gw::depth_l2(v, "$id", 2, "NYSE", 2, 0, "Infinity", "")},
    });
    auto sub = depth(20);
    const std::vector<DepthItem> expected = {
        DepthRowL1{1, 1, 0, 3.47, 150},
        Notice{2152, "Exchanges - Depth: IEX; ARCA"},
        DepthRowL2{0, "IEX", 0, 1, 3.45, 200, true},
        DepthRowL2{1, "ARCA", 0, 1, 3.44, 0.5, true},
        SubscriptionError{317, "Market depth data has been RESET."},
    };
    // The unknown message leaves no trace: the two rows around it come one after the other.
    for (const auto& want : expected) EXPECT_EQ(next(sub), want);
    const auto unreadable = next(sub);
    ASSERT_TRUE(std::holds_alternative<SubscriptionError>(unreadable));
    // The client's own code marks an error that the gateway did not send.
    EXPECT_EQ(std::get<SubscriptionError>(unreadable).code, client_error_code);
    EXPECT_EQ(display(std::get<SubscriptionError>(unreadable)),
              "unreadable reply from the gateway: message 13 (request " + std::to_string(sub.request_id()) +
                  "): field 9 (size) is missing");
    const auto last = next(sub);
    ASSERT_TRUE(std::holds_alternative<DepthRowL2>(last));
    // The price text "Infinity" is a valid number, and an empty size reads as NaN. NaN never
    // equals itself, so this row is checked field by field and not against an expected item.
    EXPECT_EQ(std::get<DepthRowL2>(last).price, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(std::get<DepthRowL2>(last).size));

    const auto request = gateway_.wait_for("10")[0].fields;
    // The number of rows and the smart depth flag stand near the end, here 20 and 1.
    EXPECT_EQ(request, (Fields{"10", "5", std::to_string(sub.request_id()), "0", "ABAT", "STK", "", "0", "", "", "SMART",
                               "", "USD", "", "", "20", "1", ""}));
}

// Follows three depth requests and one for trades. The 5-row request passes from first to moved to
// assigned; the 6-row request is replaced on the way. That makes two depth cancels, the 6-row one
// first, and none for the variables that were moved from.
TEST_F(Requests, ReleasingAnOpenSubscriptionCancelsItOnceAndDropsWhatFollows) {
    auto kept = depth();
    std::int32_t cancelled_id = 0;
    {
        auto first = depth(5);
        cancelled_id = first.request_id();
        auto moved = std::move(first);  // the moved-from one cancels nothing
        DepthSubscription assigned = depth(6);
        const auto replaced_id = assigned.request_id();
        assigned = std::move(moved);  // the replaced one is cancelled
        // The assignment alone has to send this cancel, as nothing has gone out of scope yet.
        const auto cancels = gateway_.wait_for("11", 1);
        ASSERT_EQ(cancels.size(), 1u);
        EXPECT_EQ(cancels[0].fields, (Fields{"11", "1", std::to_string(replaced_id), "1"}));
    }
    auto ticks = trades();
    const auto tick_id = ticks.request_id();
    { auto gone = std::move(ticks); }
    // The second cancel comes from the end of the block, where assigned gives up the request that
    // it took over.
    const auto depth_cancels = gateway_.wait_for("11", 2);
    ASSERT_EQ(depth_cancels.size(), 2u);
    EXPECT_EQ(depth_cancels[1].fields, (Fields{"11", "1", std::to_string(cancelled_id), "1"}));
    EXPECT_EQ(gateway_.wait_for("98")[0].fields, (Fields{"98", std::to_string(tick_id)}));

    // Rows still in flight for the cancelled requests go nowhere; the open one is untouched.
    gateway_.send(1, {Send{gw::depth_l2(version(), "$id", 0, "IEX", 0, 1, "1.00", "1")}}, cancelled_id);
    gateway_.send(1, {Send{gw::trade("$id", 1734710400, "1.00", "1", 0, "IEX", "")}}, tick_id);
    gateway_.send(1, {Send{gw::depth_l2(version(), "$id", 0, "ARCA", 0, 1, "2.00", "2")}}, kept.request_id());
    // This row was sent after the two for cancelled requests. Getting it first shows that they
    // were dropped and not handed to the subscription still open.
    EXPECT_EQ(next(kept), DepthItem(DepthRowL2{0, "ARCA", 0, 1, 2.00, 2, true}));
    // Any stray cancel would have been sent before this exchange, so the counts below are final.
    round_trip();
    EXPECT_EQ(gateway_.received("11").size(), 2u);
    EXPECT_EQ(gateway_.received("98").size(), 1u);
}

// Reads the stream at most two items at a time. Batch borders may fall anywhere, so the test
// compares the joined items and not the single batches.
TEST_F(Requests, BatchesHoldTheSameItemsInTheSameOrder) {
    const auto v = version();
    gateway_.on_market_depth({
        Send{gw::depth_l1("$id", 0, 0, 1, "3.45", "100")},
        SendTogether{{gw::depth_l2(v, "$id", 0, "IEX", 0, 0, "3.46", "200"), {"5", "skipped"},
                      gw::error(v, "$id", 2152, "Exchanges - Depth: IEX"), gw::depth_l2(v, "$id", 1, "ARCA", 0, 0, "3.47", "1")}},
        Close{},
    });
    auto sub = depth();
    std::vector<DepthItem> items;
    // The end of the stream is itself an item, and finding it last stops the loop.
    while (items.empty() || !std::holds_alternative<EndOfStream>(items.back())) {
        const auto before = items.size();
        const auto added = run(sub.next_batch(items, 2));
        // A batch is never empty, not even when a skipped message is what arrived; the call waits
        // for a real item.
        ASSERT_GE(added, 1u);
        ASSERT_LE(added, 2u);
        // Items are added behind those already in the vector, and the returned number is how many
        // were added.
        ASSERT_EQ(items.size(), before + added);
    }
    const std::vector<DepthItem> expected = {
        DepthRowL1{0, 0, 1, 3.45, 100},
        DepthRowL2{0, "IEX", 0, 0, 3.46, 200, true},
        Notice{2152, "Exchanges - Depth: IEX"},
        DepthRowL2{1, "ARCA", 0, 0, 3.47, 1, true},
        EndOfStream{},
    };
    EXPECT_EQ(items, expected);
    std::vector<DepthItem> after;
    // After the end, another call returns at once with one more end item, although there is room
    // for ten.
    EXPECT_EQ(run(sub.next_batch(after, 10)), 1u);
    EXPECT_EQ(after, std::vector<DepthItem>{EndOfStream{}});
}

// The error stands between two trades to show that the stream goes on after it.
TEST_F(Requests, TradesCarryUtcTimesAndErrors) {
    gateway_.on_tick_by_tick({
        Send{gw::trade("$id", 1734710400, "3.46", "100", 2, "NASDAQ", "")},
        Send{gw::error(version(), "$id", 10189, "Failed to request tick-by-tick data.")},
        Send{gw::trade("$id", 1734710401, "3.47", "0.5", 1, "FINRA", "   I")},
    });
    auto sub = trades();
    using namespace std::chrono;
    // 1734710400 seconds after the epoch is 2024-12-20 16:00:00 UTC, so the first trade is this
    // day plus 16 hours and the next is one second later.
    const auto day = sys_days(year(2024) / December / 20);
    // The attribute number is a bit mask: 2 sets the second flag alone, and 1 in the later trade
    // sets the first alone.
    EXPECT_EQ(next(sub), TradeItem(Trade{day + 16h, 3.46, 100, "NASDAQ", "", {false, true}}));
    EXPECT_EQ(next(sub), TradeItem(SubscriptionError{10189, "Failed to request tick-by-tick data."}));
    EXPECT_EQ(next(sub), TradeItem(Trade{day + 16h + 1s, 3.47, 0.5, "FINRA", "   I", {true, false}}));
    EXPECT_EQ(gateway_.wait_for("97")[0].fields,
              (Fields{"97", std::to_string(sub.request_id()), "0", "ABAT", "STK", "", "0", "", "", "SMART", "", "USD",
                      "", "", "AllLast", "0", "0"}));
}

TEST_F(Requests, AClosedConnectionEndsEveryStream) {
    auto rows = depth();
    auto ticks = trades();
    // A gateway that closes with requests still unread makes the kernel reset the connection,
    // which is a failure, not the plain close this test is about.
    gateway_.wait_for("10");
    gateway_.wait_for("97");
    // The row and the close go out together, so the row may already be waiting when the connection
    // ends; it must still be delivered before the end.
    gateway_.send(1, {Send{gw::depth_l2(version(), "$id", 0, "IEX", 0, 1, "3.45", "200")}, Close{}}, rows.request_id());
    EXPECT_TRUE(std::holds_alternative<DepthRowL2>(next(rows)));
    EXPECT_EQ(next(rows), DepthItem(EndOfStream{}));
    // Asking again after the end gives the end again and does not block.
    EXPECT_EQ(next(rows), DepthItem(EndOfStream{}));
    // This stream received nothing of its own, yet it ends with the connection.
    EXPECT_EQ(next(ticks), TradeItem(EndOfStream{}));
    EXPECT_FALSE(client_->is_open());
    // A request after the close fails at once with an error and yields no subscription.
    const auto late = run(client_->market_depth(stock("ABAT"), 10, true));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "the connection to the gateway is closed");
    EXPECT_FALSE(run(client_->contract_details(stock("ABAT"))));
}

// The prefix announces 16777216 bytes, one over the limit. Frame borders are lost from there on,
// so the whole connection has to fail, not just one request.
TEST_F(Requests, AnOversizedFrameFailsTheConnectionWithAClearError) {
    auto rows = depth();
    gateway_.send(1, {Send{gw::depth_l2(version(), "$id", 0, "IEX", 0, 1, "3.45", "200")},
                      SendRaw{std::string("\x01\x00\x00\x00", 4) + "junk"}},
                  rows.request_id());
    // The complete row in front of the bad frame is still delivered; the failure follows as an
    // error item, and then the end.
    EXPECT_TRUE(std::holds_alternative<DepthRowL2>(next(rows)));
    EXPECT_EQ(next(rows), DepthItem(SubscriptionError{client_error_code,
                                                      "the connection to the gateway failed: the gateway sent a frame "
                                                      "longer than 16777215 bytes"}));
    EXPECT_EQ(next(rows), DepthItem(EndOfStream{}));
    EXPECT_TRUE(gateway_.wait_closed(1));
}

// Below the backlog limit the reader never waits for a consumer: a subscription nobody reads
// does not stop the others, and it loses nothing.
TEST_F(Requests, ASlowSubscriptionHoldsUpNoOtherAndLosesNothing) {
    constexpr std::size_t kRows = 15000;  // about 0.7 MB, within the backlog limit
    auto slow = depth();
    auto quick = depth();
    // "$n" is replaced by the row's number counted from 0, which gives each row a size to be
    // recognised by.
    gateway_.send(1, {Blast{gw::depth_l2(version(), "$id", 0, "IEX", 1, 1, "3.45", "$n"), kRows}}, slow.request_id());
    gateway_.send(1, {Send{gw::depth_l2(version(), "$id", 3, "ARCA", 0, 0, "3.50", "7")}}, quick.request_id());
    // This row lies behind all 15000 others on the same connection. It can arrive only if the
    // reader has taken those in while nobody was reading them.
    EXPECT_EQ(next(quick), DepthItem(DepthRowL2{3, "ARCA", 0, 0, 3.50, 7, true}));
    const auto consumed = run([](DepthSubscription& s) -> Task<std::size_t> {
        std::size_t in_order = 0;
        for (std::size_t i = 0; i < kRows; ++i) {
            const auto item = co_await s.next();
            const auto* row = std::get_if<DepthRowL2>(&item);
            // The size has to match the loop counter, so a lost, repeated or swapped row ends the
            // count early and the comparison below fails.
            if (row == nullptr || row->size != static_cast<double>(i)) break;
            ++in_order;
        }
        co_return in_order;
    }(slow));
    EXPECT_EQ(consumed, kRows);
}

// Past the backlog limit the reader stops reading, so the gateway is held back rather than
// buffered without end, and a row sent behind the backlog waits with it. Letting go of the
// subscription that holds the reader lets the others go on.
TEST_F(Requests, AConsumerFarBehindHoldsTheReaderUntilItsSubscriptionGoes) {
    constexpr std::size_t kRows = 200'000;  // about 9 MB, far beyond the limit
    // Held in an optional so that the recording can be ended before the test does. Debug level is
    // needed because the pause is looked for in a log line.
    std::optional<test_support::ScopedRecording> log(std::in_place, "platform::tws", spdlog::level::debug);
    auto slow = depth();
    auto quick = depth();
    gateway_.send(1, {Blast{gw::depth_l2(version(), "$id", 0, "IEX", 1, 1, "3.45", "200"), kRows}}, slow.request_id());
    gateway_.send(1, {Send{gw::depth_l2(version(), "$id", 3, "ARCA", 0, 0, "3.50", "7")}}, quick.request_id());
    // The pause cannot be seen through the subscriptions, so the test polls the log for it.
    // Without this wait the slow subscription might be released before the backlog had filled.
    const bool held = test_support::eventually([&] { return log->has_line_starting("Gateway reads paused"); });
    // Ends the recording and restores the log level before the remaining rows are read.
    log.reset();
    ASSERT_TRUE(held);

    { auto gone = std::move(slow); }
    // The row was stuck behind the backlog. It arrives once releasing the slow subscription lets
    // the reader go on, with the rest of that subscription's rows discarded.
    EXPECT_EQ(next(quick), DepthItem(DepthRowL2{3, "ARCA", 0, 0, 3.50, 7, true}));
    EXPECT_EQ(gateway_.wait_for("11").size(), 1u);
}

// Eight tasks each open a depth stream and look up a contract through the same connection. Each
// then checks that both answers were its own.
TEST_F(Requests, SeveralTasksShareTheClientAtOnce) {
    constexpr int kTasks = 8;
    for (int i = 0; i < kTasks; ++i) {
        const auto symbol = "SYM" + std::to_string(i);
        gateway_.on_contract_details(symbol, {Send{gw::contract_data(version(), "$id", company(symbol, symbol + " INC"))},
                                              Send{gw::contract_data_end("$id")}});
    }
    // The id is put in the market maker's place too, so a row shows which request it was meant
    // for.
    gateway_.on_market_depth({Send{gw::depth_l2(version(), "$id", 0, "$id", 0, 1, "1.00", "1")}});
    std::vector<std::unique_ptr<Running<std::string>>> tasks;
    for (int i = 0; i < kTasks; ++i) {
        // Each task sits behind a pointer, so a growing vector does not move one that is running.
        // The client and the symbol are passed by value, which keeps copies in the coroutine after
        // the lambda and the loop variable are gone.
        tasks.push_back(std::make_unique<Running<std::string>>(
            [](ClientHandle client, std::string symbol) -> Task<std::string> {
                auto sub = co_await client->market_depth(stock(symbol), 5, true);
                auto details = co_await client->contract_details(stock(symbol));
                // Both results are checked together, before either is used.
                if (!sub || !details || details->size() != 1) co_return "failed";
                const auto row = co_await sub->next();
                const auto* l2 = std::get_if<DepthRowL2>(&row);
                // A row delivered to another task's subscription would carry that other request's
                // id here.
                if (l2 == nullptr || l2->market_maker != std::to_string(sub->request_id())) co_return "wrong row";
                co_return details->front().long_name;
            }(client_, "SYM" + std::to_string(i))));
    }
    // The tasks may finish in any order; collecting them by index still pairs each with its
    // symbol.
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(tasks[static_cast<std::size_t>(i)]->get(), "SYM" + std::to_string(i) + " INC");
    std::set<std::string> ids;
    for (const auto& r : gateway_.received()) {
        if (r.fields[0] == "9" || r.fields[0] == "10") ids.insert(r.fields[2]);
    }
    // Both message kinds have their id in the third field. Eight of each make 16 different ids,
    // and one shared between a lookup and a depth request would leave fewer.
    EXPECT_EQ(ids.size(), 2u * kTasks) << "request ids must be unique per connection";
}

TEST_F(Requests, TheConnectionClosesWhenTheLastHolderLetsGo) {
    auto rows = depth();
    auto other = client_;
    client_.reset();
    // No script exists for this symbol, so the gateway answers with error 200. An answer of any
    // kind proves that the connection survived the release of the first handle.
    EXPECT_TRUE(run(other->contract_details(stock("SYNC"))).error().display().starts_with("error 200"));
    EXPECT_FALSE(gateway_.is_closed(1));
    { auto last = std::move(other); }
    // The depth subscription is still open at this point, so a subscription does not count as a
    // holder of the connection.
    EXPECT_TRUE(gateway_.wait_closed(1));
    EXPECT_EQ(next(rows), DepthItem(EndOfStream{}));
}

TEST_F(Requests, AnAbortedWaitTakesNothingAndTheSubscriptionGoesOn) {
    auto sub = depth();
    {
        Running<DepthItem> waiting(sub.next());
        // Nothing has been sent, so the wait must still be pending; otherwise the abort below
        // would test nothing.
        EXPECT_FALSE(waiting.finished_within(std::chrono::milliseconds(20)));
        waiting.abort();
        EXPECT_TRUE(tws_test::ended_by_abort(waiting));
    }
    gateway_.send(1, {Send{gw::depth_l2(version(), "$id", 0, "IEX", 0, 1, "3.45", "200")}}, sub.request_id());
    // The row goes to the new wait. Had the aborted one stayed registered, it could have swallowed
    // it.
    EXPECT_EQ(next(sub), DepthItem(DepthRowL2{0, "IEX", 0, 1, 3.45, 200, true}));

    // An aborted contract-details wait forgets its request; later answers to it go nowhere.
    gateway_.on_contract_details("SLOW", {});
    Running<std::expected<std::vector<ContractDetails>, Error>> lookup(client_->contract_details(stock("SLOW")));
    // Waiting for the message ensures that the request is out before the abort, and it gives the
    // id that the late answer needs.
    const auto request = gateway_.wait_for("9")[0].fields[2];
    lookup.abort();
    EXPECT_TRUE(tws_test::ended_by_abort(lookup));
    gateway_.send(1, {Send{gw::contract_data(version(), "$id", company("SLOW", "SLOW CO"))}, Send{gw::contract_data_end("$id")}},
                  std::stoi(request));
    // The reply to this lookup comes behind the late answer, so by now the client has read that
    // answer and come through it.
    round_trip();
    EXPECT_TRUE(client_->is_open());
}

TEST_F(Requests, RefusesRequestsItCannotSendWithoutSendingThem) {
    // The two bytes are one accented letter in UTF-8. The client refuses it by itself, with a text
    // that names the field.
    const auto non_ascii = run(client_->contract_details(stock("CAF\xC3\x89")));
    ASSERT_FALSE(non_ascii);
    EXPECT_EQ(non_ascii.error().display(),
              "the contract's symbol holds characters the gateway cannot take (printable ASCII only)");
    // The explicit length of 3 keeps the zero byte; a plain literal would end after the A and be a
    // valid symbol.
    EXPECT_FALSE(run(client_->market_depth(stock(std::string("A\0B", 3)), 10, true)));
    // This and the next line are refused for a tick type other than the supported one and for a
    // negative number of ticks.
    EXPECT_FALSE(run(client_->tick_by_tick(stock("ABAT"), "BidAsk", 0, false)));
    EXPECT_FALSE(run(client_->tick_by_tick(stock("ABAT"), "AllLast", -1, false)));
    round_trip();
    // The round trip travelled behind anything the refused calls might have sent, so a count of
    // zero is reliable here.
    EXPECT_EQ(gateway_.received("10").size() + gateway_.received("97").size(), 0u);
    EXPECT_EQ(gateway_.received("9").size(), 1u);  // the round trip's own
}

// Server versions where the layouts of this subset change: depth refused below 146, the
// primary exchange of depth requests from 149, the issuer id from 176, the error message
// from 166 and 194, contract data throughout.
class Versions : public Requests, public ::testing::WithParamInterface<int> {
protected:
    // The version has to reach the base constructor, because that is where the gateway is built
    // and the connection negotiated.
    Versions() : Requests(GetParam()) {}
};

TEST_P(Versions, EveryRequestWorksAtTheNegotiatedVersion) {
    const int v = GetParam();
    // Guards the rest: the expected field counts hold only if this very version was agreed on.
    ASSERT_EQ(client_->server_version(), v);
    gateway_.on_contract_details({Send{gw::contract_data(v, "$id", company("ABAT", "AMERICAN BATTERY TECHNOLOGY CO"))},
                                  Send{gw::contract_data_end("$id")}});
    gateway_.on_market_depth({Send{gw::depth_l2(v, "$id", 0, "IEX", 0, 1, "3.45", "200")},
                              Send{gw::error(v, "$id", 10092, "Deep market data is not supported")}});
    gateway_.on_tick_by_tick({Send{gw::trade("$id", 1734710400, "3.46", "100", 0, "NASDAQ", "")}});

    const auto details = run(client_->contract_details(stock("ABAT")));
    ASSERT_TRUE(details) << details.error().display();
    ASSERT_EQ(details->size(), 1u);
    EXPECT_EQ(details->front().long_name, "AMERICAN BATTERY TECHNOLOGY CO");
    // The issuer id adds one field from 176 on: 18 before, 19 after.
    EXPECT_EQ(gateway_.received("9")[0].fields.size(), v >= 176 ? 19u : 18u);

    auto sub = run(client_->market_depth(stock("ABAT"), 10, true));
    // Smart depth is refused with a text that names the version it needs. Plain depth still works,
    // with a request of 16 fields and rows whose smart flag is false.
    if (v < 146) {
        ASSERT_FALSE(sub);
        EXPECT_TRUE(sub.error().display().find("146") != std::string::npos) << sub.error().display();
        auto plain = run(client_->market_depth(stock("ABAT"), 10, false));
        ASSERT_TRUE(plain);
        EXPECT_EQ(gateway_.wait_for("10")[0].fields.size(), 16u);
        EXPECT_EQ(next(*plain), DepthItem(DepthRowL2{0, "IEX", 0, 1, 3.45, 200, false}));
    } else {
        ASSERT_TRUE(sub) << sub.error().display();
        // The smart depth flag makes 17 fields at 146, and the primary exchange makes 18 from 149
        // on.
        EXPECT_EQ(gateway_.wait_for("10")[0].fields.size(), v >= 149 ? 18u : 17u);
        EXPECT_EQ(next(*sub), DepthItem(DepthRowL2{0, "IEX", 0, 1, 3.45, 200, true}));
        // The layout of error messages depends on the version too, so reading back the code and
        // the text checks that decoding.
        EXPECT_EQ(next(*sub), DepthItem(SubscriptionError{10092, "Deep market data is not supported"}));
    }
    auto ticks = trades();
    const auto trade = next(ticks);
    ASSERT_TRUE(std::holds_alternative<Trade>(trade));
    EXPECT_EQ(std::get<Trade>(trade).price, 3.46);
}

// 145 is just below the first smart depth version and 146 is that version. 150 lies past the
// primary exchange change, 176 is the first with the issuer id, and 200 is the newest the client
// offers. Error messages have their oldest layout at the first three, the middle one at 176 and
// the latest at 200.
INSTANTIATE_TEST_SUITE_P(ServerVersions, Versions, ::testing::Values(145, 146, 150, 176, 200));

}  // namespace
}  // namespace platform::tws
