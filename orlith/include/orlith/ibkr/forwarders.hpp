#pragma once
// The market-data forwarders: one detached task per subscription that turns every depth row
// or trade of the broker into one queued message, in the broker's order, waiting while its
// queue is full. A forwarder ends by itself: when its subscription fails, when the stream
// ends, or as soon as the receiving end is gone, whether it is sending or waiting for the
// next item (which also cancels the subscription at the broker). It holds a share of the
// client until then, so the connection stays open as long as a forwarder lives, and closes
// promptly once a stopped run has let go of its queues and its client.
#include "orlith/book/depth_update.hpp"
#include "platform/async/queue.hpp"
#include "platform/async/runtime.hpp"
#include "platform/tws/client.hpp"
#include "platform/tws/contract.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orlith::ibkr {

inline constexpr std::size_t kQueueCapacity = 1000;

// Both start their forwarder and return at once with the receiving end of a new queue of
// kQueueCapacity messages; the subscription is made later by the forwarder. Safe from any
// thread; `client` must be connected.
platform::async::Receiver<book::DepthUpdate> subscribe_market_depth(
    const platform::tws::ClientHandle& client, std::string_view symbol, std::int32_t rows);
platform::async::Receiver<book::TradeUpdate> subscribe_trades(
    const platform::tws::ClientHandle& client, std::string_view symbol);

// The forwarders themselves, as the subscribe calls start them: SMART depth of `rows` rows,
// and tick-by-tick "AllLast" trades. `symbol` only names the stock in log lines.
platform::async::Task<void> depth_forwarder_task(platform::tws::Contract contract,
                                                 std::string symbol,
                                                 platform::tws::ClientHandle client,
                                                 platform::async::Sender<book::DepthUpdate> sender,
                                                 std::int32_t rows);
platform::async::Task<void> trade_forwarder_task(platform::tws::Contract contract,
                                                 std::string symbol,
                                                 platform::tws::ClientHandle client,
                                                 platform::async::Sender<book::TradeUpdate> sender);

}  // namespace orlith::ibkr
