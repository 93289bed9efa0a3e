// The whole native pipeline of a market-data run: the fake gateway's socket, the TWS client,
// the depth forwarder and its queue, the depth stream task with its 100 ms snapshots, and the
// "depth-update" events, which a page that only takes notes receives.
//
// DepthRowsIntoTheBook: rows per second from the gateway's first write of a blast to the
// snapshot that counts its last row (one tick's wait included). Fails when a row is lost.
//
// RowToDepthUpdate: for single rows written at random moments, so at random phases of the
// tick, the delay from the gateway's write to the emission of the first "depth-update" that
// counts the row, both read on the steady clock of this one process. Reported as p50, p99 and
// max in milliseconds.
#include "fake_gateway.hpp"
#include "orlith/args.hpp"
#include "payloads.hpp"
#include "platform/async/block_on.hpp"
#include "platform/webhost/app.hpp"
#include "run.hpp"
#include "state.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test_support::Blast;
using test_support::FakeGateway;
using test_support::Send;
using test_support::Signal;
namespace gw = test_support::gateway;

// Notes when each "depth-update" was emitted and the count of rows it carried.
class NotingApp final : public platform::webhost::AppHandle {
  public:
    struct Snapshot {
        Clock::time_point at;
        std::uint64_t update_count;
    };

    platform::webhost::Status emit(std::string_view event, std::string payload) override {
        if (event != orlith_gui::kDepthUpdateEvent)
            return {};
        const auto at = Clock::now();
        const auto count = nlohmann::json::parse(payload).at("update_count").get<std::uint64_t>();
        std::lock_guard lock(mutex_);
        snapshots_.push_back({at, count});
        changed_.notify_all();
        return {};
    }
    std::shared_ptr<platform::webhost::Window> window(std::string_view) override { return nullptr; }
    platform::webhost::StateRegistry& state() override { return registry_; }

    // Waits until a snapshot counts `rows`; false after `limit`.
    bool wait_for(std::uint64_t rows, Clock::duration limit = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return !snapshots_.empty() && snapshots_.back().update_count >= rows;
        });
    }
    std::vector<Snapshot> snapshots() const {
        std::lock_guard lock(mutex_);
        return snapshots_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Snapshot> snapshots_;
    platform::webhost::StateRegistry registry_;
};

// One market-data run for ABAT against an in-process gateway, as "connect" starts it.
struct Run {
    Run() {
        auto started = platform::async::block_on(
            [&] { return orlith_gui::start_market_data(app, state, "ABAT"); });
        if (!started)
            throw std::runtime_error(started.error());
        const auto requests = gateway.wait_for("10");
        if (requests.empty())
            throw std::runtime_error("no market-depth request");
        depth_id = std::stoi(requests.front().fields.at(2));
    }
    ~Run() {
        platform::async::block_on([this] { return orlith_gui::stop_market_data(*state); });
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    test_support::Fields row(std::string size) const {
        return gw::depth_l2(gateway.server_version(), "$id", 0, "IEX", 1, 1, "3.45", std::move(size));
    }

    FakeGateway gateway;
    std::shared_ptr<NotingApp> app = std::make_shared<NotingApp>();
    std::shared_ptr<orlith_gui::AppState> state = std::make_shared<orlith_gui::AppState>(
        orlith::args::Args{std::nullopt, "127.0.0.1", gateway.port(), 1100, 10, 7});
    std::int32_t depth_id = 0;
};

void BM_DepthRowsIntoTheBook(benchmark::State& bench) {
    const auto rows = static_cast<std::uint64_t>(bench.range(0));
    Run run;
    std::uint64_t sent = 0;
    for (auto _ : bench) {
        auto first_write = std::make_shared<Clock::time_point>();
        run.gateway.send(1, {Signal{[first_write] { *first_write = Clock::now(); }},
                             Blast{run.row("200"), rows}},
                         run.depth_id);
        sent += rows;
        if (!run.app->wait_for(sent)) {
            bench.SkipWithError("rows were lost");
            break;
        }
        const auto last = run.app->snapshots().back();
        if (last.update_count != sent) {
            bench.SkipWithError("the book counted rows that were never sent");
            break;
        }
        bench.SetIterationTime(std::chrono::duration<double>(last.at - *first_write).count());
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_DepthRowsIntoTheBook)
    ->Name("DepthRowsIntoTheBook")
    ->Arg(4'000'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double percentile(std::vector<double> sorted, double p) {
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

void BM_RowToDepthUpdate(benchmark::State& bench) {
    Run run;
    std::mt19937 random(11);
    // Gaps unrelated to the tick period put the rows at every phase of it.
    std::uniform_int_distribution<int> gap_us(3'000, 47'000);
    auto written = std::make_shared<std::vector<Clock::time_point>>();
    auto written_mutex = std::make_shared<std::mutex>();
    std::uint64_t sent = 0;
    for (auto _ : bench) {
        run.gateway.send(1,
                         {Signal{[written, written_mutex] {
                              std::lock_guard lock(*written_mutex);
                              written->push_back(Clock::now());
                          }},
                          Send{run.row(std::to_string(++sent))}},
                         run.depth_id);
        std::this_thread::sleep_for(std::chrono::microseconds(gap_us(random)));
    }
    if (!run.app->wait_for(sent)) {
        bench.SkipWithError("rows were lost");
        return;
    }
    const auto snapshots = run.app->snapshots();
    std::vector<double> delays_ms;
    {
        std::lock_guard lock(*written_mutex);
        std::size_t row = 0;  // rows 1..update_count have been counted by a snapshot
        for (const auto& snapshot : snapshots) {
            for (; row < snapshot.update_count && row < written->size(); ++row) {
                delays_ms.push_back(
                    std::chrono::duration<double, std::milli>(snapshot.at - (*written)[row]).count());
            }
        }
    }
    if (delays_ms.size() != sent) {
        bench.SkipWithError("a row was never counted by a snapshot");
        return;
    }
    std::sort(delays_ms.begin(), delays_ms.end());
    bench.counters["p50_ms"] = percentile(delays_ms, 0.50);
    bench.counters["p99_ms"] = percentile(delays_ms, 0.99);
    bench.counters["max_ms"] = delays_ms.back();
    bench.counters["rows"] = static_cast<double>(sent);
    bench.counters["snapshots"] = static_cast<double>(snapshots.size());
}
BENCHMARK(BM_RowToDepthUpdate)
    ->Name("RowToDepthUpdate")
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);

}  // namespace
