// Apply throughput and the cost of grouping one side, for books of 10 to 10,000 rows a side.
// Goals: apply above 20 M messages/s; aggregate_side of 10,000 rows under 1 ms.
#include "orlith/book/order_book.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace orlith::book;

const std::array<std::string, 6> kMakers = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX"};

// A broker-like stream for a book of `rows` positions a side: mostly updates of live rows,
// with inserts and deletes that keep the book near full.
std::vector<DepthUpdate> depth_stream(std::int32_t rows, std::size_t count) {
    std::mt19937_64 rng(7);
    std::vector<DepthUpdate> out(count);
    for (auto& m : out) {
        const auto r = rng();
        m.side = r & 1 ? Side::Bid : Side::Ask;
        const auto kind = (r >> 1) % 20;
        m.operation = kind == 0 ? DepthOperation::Delete : kind == 1 ? DepthOperation::Insert : DepthOperation::Update;
        m.position = static_cast<std::int32_t>((r >> 8) % static_cast<std::uint64_t>(rows));
        m.market_maker = kMakers[(r >> 40) % kMakers.size()];
        const double offset = 0.01 * static_cast<double>((r >> 20) % 200);
        m.price = m.side == Side::Bid ? 100.0 - offset : 100.01 + offset;
        m.size = static_cast<std::int64_t>((r >> 48) % 50 + 1) * 100;
    }
    return out;
}

// A side of `rows` rows spread over about rows / 2 price levels of 0.01.
BookSide filled_side(std::int32_t rows) {
    std::mt19937_64 rng(11);
    BookSide side;
    for (std::int32_t p = 0; p < rows; ++p) {
        const auto r = rng();
        const double offset = 0.01 * static_cast<double>(r % static_cast<std::uint64_t>(rows / 2 + 1));
        side[p] = BookEntry{kMakers[(r >> 32) % kMakers.size()], 100.0 - offset,
                            static_cast<std::int64_t>((r >> 40) % 50 + 1) * 100};
    }
    return side;
}

void BM_ApplyDepthUpdate(benchmark::State& state) {
    const auto rows = static_cast<std::int32_t>(state.range(0));
    const auto stream = depth_stream(rows, 1 << 16);
    OrderBook book("BENCH");
    for (const auto& m : stream) apply_depth_update(book, m);  // warm: the book is full
    std::size_t i = 0;
    for (auto _ : state) {
        apply_depth_update(book, stream[i]);
        i = (i + 1) & (stream.size() - 1);
    }
    benchmark::DoNotOptimize(book.update_count);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyDepthUpdate)->Arg(10)->Arg(1000)->Arg(10000);

void BM_AggregateSide(benchmark::State& state) {
    const auto side = filled_side(static_cast<std::int32_t>(state.range(0)));
    const auto max_levels = static_cast<std::size_t>(state.range(1));
    for (auto _ : state) {
        auto levels = aggregate_side(side, max_levels, true);
        benchmark::DoNotOptimize(levels.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AggregateSide)->ArgsProduct({{10, 1000, 10000}, {7, 50}})->Unit(benchmark::kMicrosecond);

}  // namespace
