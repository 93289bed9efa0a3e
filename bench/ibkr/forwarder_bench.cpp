// Rows per second from the fake gateway through the TWS client, a forwarder and its queue to
// a consumer that only counts: the whole in-process pipeline of one subscription, with the
// gateway's own writing included. One fresh connection per iteration (not timed), since the
// stream ends with the gateway closing it.
#include "fake_gateway.hpp"
#include "gateway_client.hpp"
#include "orlith/ibkr/forwarders.hpp"
#include "platform/async/block_on.hpp"
#include "platform/tws/client.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

namespace {

using platform::async::Receiver;
using platform::async::Task;
using test_support::Blast;
using test_support::Close;
using test_support::FakeGateway;
namespace gw = test_support::gateway;

template <class T>
std::size_t count_all(Receiver<T>& receiver) {
    return platform::async::block_on([&]() -> Task<std::size_t> {
        std::size_t n = 0;
        while (co_await receiver.recv()) {
            ++n;
        }
        co_return n;
    });
}


template <bool Depth>
void BM_Forwarder(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    FakeGateway gateway;
    const auto v = gateway.server_version();
    if constexpr (Depth) {
        gateway.on_market_depth(
            {Blast{gw::depth_l2(v, "$id", 0, "IEX", 1, 1, "3.45", "200"), rows}, Close{}});
    } else {
        gateway.on_tick_by_tick(
            {Blast{gw::trade("$id", 1734710400, "3.46", "100", 0, "NASDAQ", ""), rows}, Close{}});
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto client = test_support::connect_client(gateway);
        state.ResumeTiming();
        std::size_t received = 0;
        if constexpr (Depth) {
            auto receiver = orlith::ibkr::subscribe_market_depth(client, "ABAT", 10);
            received = count_all(receiver);
        } else {
            auto receiver = orlith::ibkr::subscribe_trades(client, "ABAT");
            received = count_all(receiver);
        }
        if (received != rows) {
            state.SkipWithError("rows were lost");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

BENCHMARK(BM_Forwarder<true>)
    ->Name("DepthForwarderPipeline")
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Forwarder<false>)
    ->Name("TradeForwarderPipeline")
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
