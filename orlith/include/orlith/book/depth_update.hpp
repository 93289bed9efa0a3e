#pragma once
// The messages the broker forwarders queue: one depth row (`DepthUpdate`) or one trade
// (`TradeUpdate`). Plain values; they never leave the process.
#include <cstdint>
#include <string>

namespace orlith::book {

// Book side of a depth row. The forwarders map every broker value other than bid to Ask.
enum class Side : std::uint8_t { Bid = 0, Ask = 1 };

// What a depth row does at its position. The forwarders map unknown broker values to Update.
enum class DepthOperation : std::uint8_t { Insert = 0, Update = 1, Delete = 2 };

struct DepthUpdate {
    std::string market_maker;  // empty for a level-1 row
    double price = 0.0;        // as received: NaN and infinities pass through unchecked
    std::int64_t size = 0;
    std::int32_t position = 0;
    Side side = Side::Bid;
    DepthOperation operation = DepthOperation::Insert;

    bool operator==(const DepthUpdate&) const = default;
};

struct TradeUpdate {
    std::string time;      // "HH:MM:SS", UTC time of day
    std::string exchange;  // as received; may be empty
    double price = 0.0;    // as received
    std::int64_t size = 0;

    bool operator==(const TradeUpdate&) const = default;
};

}  // namespace orlith::book
