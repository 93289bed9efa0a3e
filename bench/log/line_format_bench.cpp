// Cost of one log line: formatting alone, and a DEBUG line dropped at the INFO limit.
#include "platform/log/log.hpp"

#include <benchmark/benchmark.h>

namespace {

// Times two paths through the logging code: a formatter filling a buffer from one prebuilt
// message, with its constructor flag off and on, and a debug call on a logger from get().
void BM_FormatLine(benchmark::State& state) {
    platform::log::LineFormatter formatter(state.range(0) != 0);
    const spdlog::details::log_msg msg(spdlog::log_clock::now(), spdlog::source_loc{},
                                       "orlith::ibkr", spdlog::level::info,
                                       "Depth subscription started for ABAT with 10 rows");
    spdlog::memory_buf_t out;
    for (auto _ : state) {
        // Emptying the buffer keeps its capacity, so later rounds don't pay for growing it.
        out.clear();
        formatter.format(msg, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FormatLine)->Arg(0)->Arg(1)->ArgName("colours");

void BM_DroppedDebugLine(benchmark::State& state) {
    const auto logger = platform::log::get("bench");
    int row = 0;
    for (auto _ : state) {
        // The argument ++row is evaluated even for a dropped line.
        logger->debug("row {} at {}", ++row, 12.5);
    }
}
BENCHMARK(BM_DroppedDebugLine);

}  // namespace
