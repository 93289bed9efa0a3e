// One "depth-update" snapshot as the depth stream task makes it every 100 ms: both
// aggregations, the best prices and the JSON text. Goal: under 2 ms for 10,000 rows a side.
#include "payloads.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>

namespace {

using namespace orlith::book;

// A book with `rows` rows a side, about two rows per price level of 0.01.
OrderBook deep_book(std::int32_t rows) {
    const std::array<std::string, 6> makers = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX"};
    std::mt19937_64 rng(3);
    OrderBook book("BENCH");
    for (const Side side : {Side::Bid, Side::Ask}) {
        for (std::int32_t p = 0; p < rows; ++p) {
            const auto r = rng();
            const double offset = 0.01 * static_cast<double>(r % static_cast<std::uint64_t>(rows / 2 + 1));
            apply_depth_update(book, {makers[(r >> 32) % makers.size()], side == Side::Bid ? 100.0 - offset : 100.01 + offset,
                                      static_cast<std::int64_t>((r >> 40) % 50 + 1) * 100, p, side,
                                      DepthOperation::Insert});
        }
    }
    return book;
}

void BM_DepthSnapshot(benchmark::State& state) {
    const OrderBook book = deep_book(static_cast<std::int32_t>(state.range(0)));
    const auto depth = static_cast<std::size_t>(state.range(1));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = orlith_gui::json_text(orlith_gui::depth_snapshot(book, depth));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DepthSnapshot)->Args({10, 7})->Args({10000, 50})->Unit(benchmark::kMicrosecond);

}  // namespace
