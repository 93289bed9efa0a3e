// How both forwarders move rows when their consumer is slow, stops taking, or goes away.
#include "orlith/ibkr/forwarders.hpp"

#include "ibkr_test_support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace orlith::ibkr {
namespace {

using ibkr_test::kDebug;
using ibkr_test::kInfo;
using ibkr_test::kWarn;
using ibkr_test::Lines;
using platform::async::Receiver;
using platform::async::Task;
using test_support::Blast;
using test_support::Close;
using test_support::FakeGateway;
using test_support::Fields;
using test_support::Script;
using test_support::Send;
namespace gw = test_support::gateway;
using namespace std::chrono_literals;

// Rows are numbered through their price ("$n" in a blast), so order can be checked.
struct DepthStream {
    using Message = book::DepthUpdate;
    static Receiver<Message> subscribe(const platform::tws::ClientHandle& client) {
        return subscribe_market_depth(client, "ABAT", 10);
    }
    static void on_request(FakeGateway& gateway, Script script) {
        gateway.on_market_depth(std::move(script));
    }
    static Fields row(int version, std::string price) {
        return gw::depth_l2(version, "$id", 0, "IEX", 1, 1, std::move(price), "100");
    }
    static double number(const Message& m) { return m.price; }
    static constexpr const char* request = "10";
    static constexpr std::size_t request_id_field = 2;
    static constexpr const char* cancel = "11";
    static Fields cancel_fields(const std::string& id) { return {"11", "1", id, "1"}; }
    static Lines lines_before_end() {
        return {{kInfo, "Subscribing to market depth for ABAT (10 rows, smart_depth=true)"},
                {kInfo, "Market depth subscription active for ABAT"}};
    }
    static constexpr const char* dropped = "Depth receiver dropped for ABAT";
    static constexpr const char* ended = "Market depth stream ended for ABAT";
};

struct TradeStream {
    using Message = book::TradeUpdate;
    static Receiver<Message> subscribe(const platform::tws::ClientHandle& client) {
        return subscribe_trades(client, "ABAT");
    }
    static void on_request(FakeGateway& gateway, Script script) {
        gateway.on_tick_by_tick(std::move(script));
    }
    static Fields row(int, std::string price) {
        return gw::trade("$id", 1734710400, std::move(price), "100", 0, "NASDAQ", "");
    }
    static double number(const Message& m) { return m.price; }
    static constexpr const char* request = "97";
    static constexpr std::size_t request_id_field = 1;
    static constexpr const char* cancel = "98";
    static Fields cancel_fields(const std::string& id) { return {"98", id}; }
    static Lines lines_before_end() {
        return {{kInfo, "Subscribing to tick-by-tick trades for ABAT"},
                {kInfo, "Trade tick subscription active for ABAT"}};
    }
    static constexpr const char* dropped = "Trade receiver dropped for ABAT";
    static constexpr const char* ended = "Trade tick stream ended for ABAT";
};

template <class Stream>
class ForwarderFlow : public ::testing::Test {
  protected:
    using Message = typename Stream::Message;

    ForwarderFlow() : client_(ibkr_test::connect_client(gateway_)) {}

    Lines lines_until_end(bool dropped) const {
        Lines lines = Stream::lines_before_end();
        if (dropped) {
            lines.push_back({kDebug, Stream::dropped});
        }
        lines.push_back({kWarn, Stream::ended});
        return lines;
    }

    // Waits (polling, briefly) until the queue holds as many messages as it can.
    static bool fills_up(const Receiver<Message>& receiver) {
        for (auto limit = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < limit; std::this_thread::sleep_for(1ms)) {
            if (receiver.size() == receiver.capacity()) {
                return true;
            }
        }
        return false;
    }

    FakeGateway gateway_;
    platform::tws::ClientHandle client_;
    ibkr_test::LogRecording log_;
};

using Streams = ::testing::Types<DepthStream, TradeStream>;
TYPED_TEST_SUITE(ForwarderFlow, Streams);

TYPED_TEST(ForwarderFlow, AStoppedRunsForwarderEndsAtOnceOnAQuietStream) {
    auto receiver = TypeParam::subscribe(this->client_);
    const auto requests = this->gateway_.wait_for(TypeParam::request);
    ASSERT_EQ(requests.size(), 1u);
    const auto id = requests[0].fields.at(TypeParam::request_id_field);
    // The forwarder waits for a first row that never comes.
    EXPECT_FALSE(this->gateway_.wait_closed(1, 100ms));

    // The run lets go of its queue and of its client: the forwarder, waiting for the next
    // row, ends without one, cancels the request and lets go of the last share of the client.
    { auto gone = std::move(receiver); }
    this->client_.reset();
    const auto cancels = this->gateway_.wait_for(TypeParam::cancel);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].fields, TypeParam::cancel_fields(id));
    EXPECT_TRUE(this->gateway_.wait_closed(1));
    EXPECT_EQ(this->log_.lines(), this->lines_until_end(true));
}

TYPED_TEST(ForwarderFlow, AFullQueueHoldsTheForwarderWithoutLosingARow) {
    constexpr std::size_t kRows = 1500;
    TypeParam::on_request(
        this->gateway_,
        {Blast{TypeParam::row(this->gateway_.server_version(), "$n"), kRows}, Close{}});
    auto receiver = TypeParam::subscribe(this->client_);
    ASSERT_TRUE(this->fills_up(receiver));
    // The connection is gone and every row has been sent, yet the forwarder has not seen the
    // end: it waits with the next row in hand.
    ASSERT_TRUE(this->gateway_.wait_closed(1));
    EXPECT_EQ(this->log_.lines(), TypeParam::lines_before_end());

    const auto messages = ibkr_test::drain(receiver);
    ASSERT_EQ(messages.size(), kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
        ASSERT_EQ(TypeParam::number(messages[i]), static_cast<double>(i)) << "message " << i;
    }
    EXPECT_EQ(this->log_.lines(), this->lines_until_end(false));
}

// Counts every message and checks its place: message i must carry the number i / block. Every
// `pause_every` messages it stops taking until the forwarder has filled the queue and waits
// on it.
struct SlowCount {
    std::size_t count = 0;
    std::size_t out_of_place = 0;
    std::size_t pauses = 0;
};

template <class Stream>
Task<SlowCount> count_slowly(Receiver<typename Stream::Message>& receiver, std::size_t total,
                             std::size_t block, std::size_t pause_every) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    SlowCount result;
    while (auto message = co_await receiver.recv()) {
        if (Stream::number(*message) != static_cast<double>(result.count / block)) {
            ++result.out_of_place;
        }
        ++result.count;
        if (result.count % pause_every == 0 && total - result.count > receiver.capacity()) {
            while (receiver.size() < receiver.capacity()) {
                timer.expires_after(1ms);
                co_await timer.async_wait(boost::asio::use_awaitable);
            }
            ++result.pauses;
        }
    }
    co_return result;
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer slows every hand-off of the pipeline some twentyfold; a tenth of the rows
// keeps the test within seconds there.
constexpr std::size_t kLongStream = 100'000;
#else
constexpr std::size_t kLongStream = 1'000'000;
#endif

TYPED_TEST(ForwarderFlow, EveryRowOfALongStreamReachesASlowConsumerInOrder) {
    constexpr std::size_t kRows = kLongStream;
    // Blocks of equal rows keep the gateway's side cheap; a row lost, repeated or moved
    // anywhere still puts every later block boundary out of place.
    constexpr std::size_t kBlock = 1000;
    constexpr std::size_t kPauseEvery = kRows / 20;
    Script script;
    for (std::size_t b = 0; b < kRows / kBlock; ++b) {
        script.push_back(
            Blast{TypeParam::row(this->gateway_.server_version(), std::to_string(b)), kBlock});
    }
    script.push_back(Close{});
    TypeParam::on_request(this->gateway_, std::move(script));
    auto receiver = TypeParam::subscribe(this->client_);
    const auto counted = platform::async::block_on(
        [&] { return count_slowly<TypeParam>(receiver, kRows, kBlock, kPauseEvery); });
    EXPECT_EQ(counted.count, kRows);
    EXPECT_EQ(counted.out_of_place, 0u);
    EXPECT_EQ(counted.pauses, kRows / kPauseEvery - 1);
    EXPECT_EQ(this->log_.lines(), this->lines_until_end(false));
}

}  // namespace
}  // namespace orlith::ibkr
