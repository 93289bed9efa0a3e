// A million book rows and a hundred thousand trades from the gateway, through the TWS client,
// both forwarders and their queues and both stream tasks, to a page that is slow and, once,
// stuck: every row is counted into the book, every trade reaches the page in order, and while
// the page is stuck the full pipeline holds the gateway back instead of buffering its rows.
#include "fixture.hpp"
#include "recording_sink.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace commands_test {
namespace {

using namespace std::chrono_literals;
using test_support::Blast;
using test_support::Send;
using test_support::Signal;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer slows every hand-off of the pipeline some twentyfold; a tenth of the load
// keeps the test within seconds there.
constexpr std::size_t kScale = 10;
#else
constexpr std::size_t kScale = 1;
#endif
constexpr std::size_t kRows = 1'000'000 / kScale;
constexpr std::size_t kTrades = 100'000 / kScale;
// Only the whole load is more than the client's backlog limit and the socket buffers can
// hold; a tenth fits in them, so the gateway may then write it all while the page is stuck.
constexpr bool kLoadOverrunsTheBuffers = kScale == 1;
// The gateway interleaves the two streams in blocks. Rows of one block are equal, which keeps
// the gateway's side cheap; trades carry their block and their place in it, so the page can
// check the order of every one.
constexpr std::size_t kBlocks = 100;
constexpr std::size_t kRowsPerBlock = kRows / kBlocks;
constexpr std::size_t kTradesPerBlock = kTrades / kBlocks;

std::string block_price(std::size_t block) {
    return std::to_string(10 + block);
}

// What the page has seen so far, updated from the stream tasks' threads. Every snapshot takes
// it a while and now and then a trade does; the first snapshot keeps it stuck until released.
class SlowPage {
  public:
    void emitted(std::string_view event, const std::string& payload) {
        if (event == "depth-update") {
            const auto count = nlohmann::json::parse(payload).at("update_count").get<std::uint64_t>();
            if (snapshots_.fetch_add(1) == 0)
                stay_stuck();
            std::this_thread::sleep_for(2ms);
            note_depth(count);
        } else if (event == "trade-update") {
            if (trades_.fetch_add(1) % 500 == 499)
                std::this_thread::sleep_for(1ms);
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
    }

    bool stuck() const {
        std::lock_guard lock(mutex_);
        return stuck_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    // Waits until the book's count has reached `rows` and `trades` trades have arrived.
    bool wait_for(std::uint64_t rows, std::size_t trades) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] {
            return update_count_ >= rows && trades_.load() >= trades;
        });
    }
    std::uint64_t update_count() const {
        std::lock_guard lock(mutex_);
        return update_count_;
    }

  private:
    void note_depth(std::uint64_t count) {
        std::lock_guard lock(mutex_);
        update_count_ = count;
        changed_.notify_all();
    }
    void stay_stuck() {
        std::unique_lock lock(mutex_);
        stuck_ = true;
        changed_.wait(lock, [&] { return released_; });
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t update_count_ = 0;
    std::atomic<std::size_t> snapshots_{0};
    std::atomic<std::size_t> trades_{0};
    bool stuck_ = false;
    bool released_ = false;
};

// Lets the page go on however the test ends, so that no task stays stuck in it.
struct Unstick {
    std::shared_ptr<SlowPage> page;
    ~Unstick() { page->release(); }
};

class Load : public GatewayTest {};

TEST_F(Load, EveryRowAndTradeReachesASlowPageAndAStuckPageHoldsTheGatewayBack) {
    const test_support::ScopedRecording client_log("platform::tws", spdlog::level::debug);
    auto slow = std::make_shared<SlowPage>();
    const Unstick unstick{slow};
    page_.app->on_emit([slow](std::string_view event, const std::string& payload) {
        slow->emitted(event, payload);
    });
    setup();
    ASSERT_EQ(page_.run("connect", {{"symbol", "ABAT"}}), ok("null"));
    const auto depth_id = depth_request(1);
    const auto trades_id = trades_request(1);

    // One row gives the page its first snapshot, which keeps it stuck; then comes the load.
    const auto v = gateway_.server_version();
    gateway_.send(1, {Send{gw::depth_l2(v, "$id", 0, "IEX", 0, 1, block_price(0), "100")}},
                  depth_id);
    ASSERT_TRUE(eventually([&] { return slow->stuck(); }, 30s));
    for (std::size_t b = 0; b < kBlocks; ++b) {
        gateway_.send(1,
                      {Blast{gw::depth_l2(v, "$id", 0, "IEX", 1, 1, block_price(b), "100"),
                             kRowsPerBlock}},
                      depth_id);
        gateway_.send(1,
                      {Blast{gw::trade("$id", 1734710400, std::to_string(b), "$n", 0, "NASDAQ", ""),
                             kTradesPerBlock}},
                      trades_id);
    }
    auto written = std::make_shared<std::atomic<bool>>(false);
    const auto& all_written = *written;
    gateway_.send(1, {Signal{[written] { *written = true; }}});

    // While the page is stuck, the depth queue fills, then the client's backlog for the rows:
    // the client stops reading, the socket buffers fill and the gateway's window closes, long
    // before it could have written the rest.
    ASSERT_TRUE(eventually(
        [&] {
            return all_written ||
                   (client_log.has_line_starting("Gateway reads paused") && gateway_.peer_receive_window(1) == 0);
        },
        30s));
    if (kLoadOverrunsTheBuffers) {
        EXPECT_FALSE(all_written) << "the gateway wrote every row while the page took none";
    }
    slow->release();

    constexpr std::uint64_t kAllRows = 1 + kRows;
    ASSERT_TRUE(slow->wait_for(kAllRows, kTrades))
        << "update_count " << slow->update_count() << " of " << kAllRows;
    EXPECT_TRUE(all_written);

    const auto depth = page_.app->recorded.payloads("depth-update");
    const auto last = nlohmann::json::parse(depth.back());
    EXPECT_EQ(last.at("update_count").get<std::uint64_t>(), kAllRows);
    EXPECT_EQ(last.at("best_bid").get<double>(), 10.0 + (kBlocks - 1));
    std::uint64_t before = 0;
    for (const auto& text : depth) {
        const auto count = nlohmann::json::parse(text).at("update_count").get<std::uint64_t>();
        ASSERT_GT(count, before) << "a snapshot without a new row";
        before = count;
    }

    const auto trades = page_.app->recorded.payloads("trade-update");
    ASSERT_EQ(trades.size(), kTrades);
    for (std::size_t i = 0; i < kTrades; ++i) {
        const auto trade = nlohmann::json::parse(trades[i]);
        ASSERT_EQ(trade.at("price").get<double>(), static_cast<double>(i / kTradesPerBlock))
            << "trade " << i;
        ASSERT_EQ(trade.at("size").get<std::int64_t>(),
                  static_cast<std::int64_t>(i % kTradesPerBlock))
            << "trade " << i;
    }
}

}  // namespace
}  // namespace commands_test
