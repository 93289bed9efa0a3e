#pragma once
// From the broker's depth rows and trades to the messages the forwarders queue.
#include "orlith/book/depth_update.hpp"
#include "platform/tws/items.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace orlith::ibkr {

// 1 is bid; every other value is taken as ask.
book::Side side_from_broker(std::int32_t side);
// 0 insert, 2 delete; every other value is taken as update.
book::DepthOperation operation_from_broker(std::int32_t operation);
// Truncated toward zero and held within the 64-bit range; NaN gives 0.
std::int64_t size_from_broker(double size);
// "HH:MM:SS" of the UTC time of day.
std::string time_of_day_text(std::chrono::sys_seconds time);

book::DepthUpdate depth_update(const platform::tws::DepthRowL1& row);
book::DepthUpdate depth_update(platform::tws::DepthRowL2&& row);
book::TradeUpdate trade_update(platform::tws::Trade&& trade);

}  // namespace orlith::ibkr
