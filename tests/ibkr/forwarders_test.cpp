/*
 * Checks the market depth and trade subscriptions end to end against a fake gateway: the messages
 * that reach the queue, the request the gateway received and the log lines written on the way. A
 * test hands the gateway a script of replies, subscribes, then drains the queue until it closes.
 * The drain has no other way to finish, so a script has to end with a Close. Messages are compared
 * through text(), because a NaN price would make two equal updates compare unequal. The refusal
 * test needs no script, since the client turns the subscription down before a stream starts.
 */
#include "orlith/ibkr/forwarders.hpp"

#include "ibkr_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace orlith::ibkr {
namespace {

using book::DepthOperation;
using book::DepthUpdate;
using book::Side;
using book::TradeUpdate;
using ibkr_test::kError;
using ibkr_test::kInfo;
using ibkr_test::kWarn;
using ibkr_test::Lines;
using platform::async::block_on;
using test_support::Close;
using test_support::FakeGateway;
using test_support::Fields;
using test_support::GatewayOptions;
using test_support::Script;
using test_support::Send;
namespace gw = test_support::gateway;

// fmt writes NaN as "nan", so two messages compare equal exactly when their texts do.
std::string text(const DepthUpdate& u) {
    // fmt prints a double with the fewest digits that read back to the same value, so two
    // different prices do not share a text. Side and operation are written as their integer
    // values.
    return fmt::format("{} {}x{} @{} side={} op={}", u.market_maker, u.price, u.size, u.position,
                       static_cast<int>(u.side), static_cast<int>(u.operation));
}
std::string text(const TradeUpdate& u) {
    return fmt::format("{} {} {}x{}", u.time, u.exchange, u.price, u.size);
}
template <class T>
std::vector<std::string> texts(const std::vector<T>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        out.push_back(text(m));
    }
    return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A size outside the 64-bit range is expected at the nearer bound: "1e19" becomes kMax and "-1e19"
// becomes kMin.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

class Forwarders : public ::testing::Test {
  protected:
    explicit Forwarders(int server_version = 200)
        : gateway_(options(server_version)), client_(ibkr_test::connect_client(gateway_)) {}

    // Static because it runs in the initializer list, before the fixture has a constructed member
    // to work with.
    static GatewayOptions options(int server_version) {
        GatewayOptions o;
        o.server_version = server_version;
        return o;
    }

    // Declaration order matters: the gateway must exist before the client connects to it, and must
    // outlive it on the way down. The recording comes last, so lines logged while connecting are
    // not in it and the tests can compare the whole log.
    FakeGateway gateway_;
    platform::tws::ClientHandle client_;
    ibkr_test::LogRecording log_;
};

// The rows cover how raw fields map to an update. Side 1 is a bid and other values, here 0, 2 and
// -1, are asks; operations 3 and -1 count as updates. Sizes are cut toward zero, so "99.9" gives
// 99 and "-3.7" gives -3, and an unset size gives 0. Prices pass through unchanged, NaN and
// infinities included. A depth_l1 row names no market maker, so that text is empty.
TEST_F(Forwarders, DepthRowsBecomeOneMessageEachInOrder) {
    const auto v = gateway_.server_version();
    struct Row {
        Fields fields;
        DepthUpdate expected;
    };
    // Broker side 1 is bid, 0 ask; operation 0 insert, 1 update, 2 delete.
    const std::vector<Row> rows = {
        {gw::depth_l1("$id", 3, 0, 1, "3.47", "150"),
         {"", 3.47, 150, 3, Side::Bid, DepthOperation::Insert}},
        {gw::depth_l2(v, "$id", 0, "IEX", 1, 0, "3.48", "100.0"),
         {"IEX", 3.48, 100, 0, Side::Ask, DepthOperation::Update}},
        {gw::depth_l2(v, "$id", 1, "ARCA", 2, 2, "3.49", "99.9"),
         {"ARCA", 3.49, 99, 1, Side::Ask, DepthOperation::Delete}},
        {gw::depth_l2(v, "$id", 2, "NYSE", 3, -1, "3.50", "-3.7"),
         {"NYSE", 3.50, -3, 2, Side::Ask, DepthOperation::Update}},
        {gw::depth_l2(v, "$id", 3, "BATS", -1, 1, "3.46", ""),  // unset size: NaN
         {"BATS", 3.46, 0, 3, Side::Bid, DepthOperation::Update}},
        {gw::depth_l2(v, "$id", 4, "IEX", 0, 1, "3.45", "1e19"),
         {"IEX", 3.45, kMax, 4, Side::Bid, DepthOperation::Insert}},
        {gw::depth_l2(v, "$id", 5, "IEX", 0, 1, "3.44", "9223372036854775808"),
         {"IEX", 3.44, kMax, 5, Side::Bid, DepthOperation::Insert}},
        // 2^63 saturates; the largest double below it does not.
        {gw::depth_l2(v, "$id", 6, "IEX", 0, 1, "3.43", "9223372036854774784"),
         {"IEX", 3.43, 9223372036854774784, 6, Side::Bid, DepthOperation::Insert}},
        {gw::depth_l2(v, "$id", 7, "IEX", 0, 1, "3.42", "Infinity"),
         {"IEX", 3.42, kMax, 7, Side::Bid, DepthOperation::Insert}},
        {gw::depth_l2(v, "$id", 8, "IEX", 0, 0, "3.51", "-1e19"),
         {"IEX", 3.51, kMin, 8, Side::Ask, DepthOperation::Insert}},
        {gw::depth_l2(v, "$id", 9, "IEX", 0, 0, "3.52", "-Infinity"),
         {"IEX", 3.52, kMin, 9, Side::Ask, DepthOperation::Insert}},
        {gw::depth_l2(v, "$id", 10, "IEX", 0, 0, "3.53", "0.4"),
         {"IEX", 3.53, 0, 10, Side::Ask, DepthOperation::Insert}},
        {gw::depth_l2(v, "$id", 11, "IEX", 1, 0, "nan", "5"),
         {"IEX", kNaN, 5, 11, Side::Ask, DepthOperation::Update}},
        {gw::depth_l2(v, "$id", 12, "IEX", 1, 0, "Infinity", "6"),
         {"IEX", kInf, 6, 12, Side::Ask, DepthOperation::Update}},
        {gw::depth_l1("$id", 13, 1, 1, "-Infinity", "7"),
         {"", -kInf, 7, 13, Side::Bid, DepthOperation::Update}},
    };
    const std::string notice = "Exchanges - Depth: IEX; ARCA; Top: BYX";
    const std::string reset = "Market depth data has been RESET. Please empty deep book contents.";
    Script script;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Placed between rows on purpose: the rows sent after the two messages must still arrive,
        // which shows that the stream went on.
        if (i == 2) {
            // Neither a notice nor an error is queued, and neither ends the stream.
            script.push_back(Send{gw::error(v, "$id", 2152, notice)});
            script.push_back(Send{gw::error(v, "$id", 317, reset)});
        }
        script.push_back(Send{rows[i].fields});
        expected.push_back(text(rows[i].expected));
    }
    // Ends the stream, which closes the queue and lets drain() return.
    script.push_back(Close{});
    gateway_.on_market_depth(script);

    auto receiver = subscribe_market_depth(client_, "ABAT", 7);
    EXPECT_EQ(receiver.capacity(), kQueueCapacity);
    EXPECT_EQ(texts(ibkr_test::drain(receiver)), expected);

    // Field 2 is compared with itself, so whatever the client put there is accepted, while the
    // other fields must match exactly. The "7" near the end is the row count given to
    // subscribe_market_depth.
    const auto request = gateway_.received("10").at(0).fields;
    EXPECT_EQ(request, (Fields{"10", "5", request.at(2), "0", "ABAT", "STK", "", "0", "", "",
                               "SMART", "", "USD", "", "", "7", "1", ""}));
    // Read after the drain, so the "stream ended" line must be logged before the queue closes.
    // Code 2152 is logged as a notice with its bare text, code 317 as an error in the client's own
    // display form; both are warnings.
    EXPECT_EQ(
        log_.lines(),
        (Lines{{kInfo, "Subscribing to market depth for ABAT (7 rows, smart_depth=true)"},
               {kInfo, "Market depth subscription active for ABAT"},
               {kWarn, "Depth notice for ABAT: " + notice},
               {kWarn, "Depth error for ABAT: " +
                           platform::tws::display(platform::tws::SubscriptionError{317, reset})},
               {kWarn, "Market depth stream ended for ABAT"}}));
}

// Trade times are UTC whatever the machine's zone; this one is 5:45 ahead of UTC.
class LocalZone {
  public:
    // Copies the old value before setenv, because the pointer from getenv may no longer be valid
    // once the environment changes. tzset makes the C library take up the new zone.
    explicit LocalZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    // The zone belongs to the whole process, so it is put back for the tests that follow. A TZ
    // that was unset is removed again, since an empty TZ does not mean the same as none.
    ~LocalZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    // Empty when TZ was not set at construction.
    std::optional<std::string> old_;
};

TEST_F(Forwarders, TradesCarryTheirUtcTimeOfDay) {
    // In a POSIX zone string a negative offset lies east of UTC. Code that used local time would
    // give 05:45:00 for second 0, where 00:00:00 is expected.
    LocalZone zone("XST-5:45");
    const auto v = gateway_.server_version();
    struct Trade {
        std::int64_t unix_seconds;
        std::string price;
        std::string size;
        std::string exchange;
        std::string expected;
    };
    // Only the time of day is kept: 80000 s is 22 h 13 min 20 s, and -1 falls on the last second
    // of the day before, 23:59:59. Sizes follow the depth rules: "0.5" becomes 0 and "-1e19" the
    // smallest 64-bit value.
    const std::vector<Trade> trades = {
        {0, "3.46", "100", "NASDAQ", "00:00:00 NASDAQ 3.46x100"},
        {80000, "3.47", "99.9", "", "22:13:20  3.47x99"},  // no exchange given
        {1734685503, "3.48", "0.5", "ARCA", "09:05:03 ARCA 3.48x0"},
        {-1, "3.49", "-1e19", "FINRA", "23:59:59 FINRA 3.49x-9223372036854775808"},
    };
    const std::string failed = "Failed to request tick-by-tick data.";
    Script script;
    std::vector<std::string> expected;
    for (const auto& t : trades) {
        script.push_back(
            Send{gw::trade("$id", t.unix_seconds, t.price, t.size, 2, t.exchange, " I")});
        expected.push_back(t.expected);
    }
    // Goes in right after the first trade, so the later trades show that an error does not end the
    // stream.
    script.insert(script.begin() + 1, Send{gw::error(v, "$id", 10189, failed)});
    script.push_back(Close{});
    gateway_.on_tick_by_tick(script);

    auto receiver = subscribe_trades(client_, "ABAT");
    EXPECT_EQ(receiver.capacity(), kQueueCapacity);
    EXPECT_EQ(texts(ibkr_test::drain(receiver)), expected);

    // Field 1 is compared with itself, so its value is left open.
    const auto request = gateway_.received("97").at(0).fields;
    EXPECT_EQ(request, (Fields{"97", request.at(1), "0", "ABAT", "STK", "", "0", "", "", "SMART",
                               "", "USD", "", "", "AllLast", "0", "0"}));
    EXPECT_EQ(
        log_.lines(),
        (Lines{{kInfo, "Subscribing to tick-by-tick trades for ABAT"},
               {kInfo, "Trade tick subscription active for ABAT"},
               {kWarn, "Trade tick error for ABAT: " +
                           platform::tws::display(platform::tws::SubscriptionError{10189, failed})},
               {kWarn, "Trade tick stream ended for ABAT"}}));
}

// A gateway too old for SMART depth and for tick-by-tick data refuses both subscriptions.
class RefusedSubscriptions : public Forwarders {
  protected:
    // The version reaches the gateway through the base constructor, so it is in force before the
    // client connects.
    RefusedSubscriptions() : Forwarders(130) {}
};

TEST_F(RefusedSubscriptions, LogTheClientsErrorAndCloseAnEmptyQueue) {
    const auto contract = platform::tws::stock("ABAT");
    // Asks the client directly, with the same arguments the subscriptions are expected to use, to
    // learn its error texts. The log check below then follows the client's wording instead of
    // repeating it.
    const auto depth_error = block_on([&] { return client_->market_depth(contract, 5, true); });
    const auto trade_error =
        block_on([&] { return client_->tick_by_tick(contract, "AllLast", 0, false); });
    // Stops the test here if a call succeeded, because error() below may only be read from a
    // failed result.
    ASSERT_FALSE(depth_error);
    ASSERT_FALSE(trade_error);

    // An empty result proves two things: nothing was queued, and the queue was closed, as drain()
    // would otherwise keep waiting.
    auto depth = subscribe_market_depth(client_, "ABAT", 5);
    EXPECT_TRUE(ibkr_test::drain(depth).empty());
    auto trades = subscribe_trades(client_, "ABAT");
    EXPECT_TRUE(ibkr_test::drain(trades).empty());
    EXPECT_EQ(log_.lines(),
              (Lines{{kInfo, "Subscribing to market depth for ABAT (5 rows, smart_depth=true)"},
                     {kError, "Failed to subscribe to market depth for ABAT: " +
                                  depth_error.error().display()},
                     {kInfo, "Subscribing to tick-by-tick trades for ABAT"},
                     {kError, "Failed to subscribe to trades for ABAT: " +
                                  trade_error.error().display()}}));
}

}  // namespace
}  // namespace orlith::ibkr
