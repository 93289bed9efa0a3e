#include "conversions.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

namespace orlith::ibkr {

book::Side side_from_broker(std::int32_t side) {
    return side == 1 ? book::Side::Bid : book::Side::Ask;
}

book::DepthOperation operation_from_broker(std::int32_t operation) {
    switch (operation) {
        case 0:
            return book::DepthOperation::Insert;
        case 2:
            return book::DepthOperation::Delete;
        default:
            return book::DepthOperation::Update;
    }
}

std::int64_t size_from_broker(double size) {
    using Limits = std::numeric_limits<std::int64_t>;
    // 2^63 exactly: every double at or above it is out of range, and -2^63 itself is in range.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(size)) {
        return 0;
    }
    if (size >= kTwoTo63) {
        return Limits::max();
    }
    if (size < -kTwoTo63) {
        return Limits::min();
    }
    return static_cast<std::int64_t>(size);
}

std::string time_of_day_text(std::chrono::sys_seconds time) {
    constexpr std::int64_t kDay = 86400;
    // A remainder taken into [0, kDay): a time before 1970 still lands inside its own day, and
    // no value of the broker's 64-bit seconds can overflow here.
    std::int64_t of_day = time.time_since_epoch().count() % kDay;
    if (of_day < 0) {
        of_day += kDay;
    }
    return fmt::format("{:02}:{:02}:{:02}", of_day / 3600, of_day / 60 % 60, of_day % 60);
}

book::DepthUpdate depth_update(const platform::tws::DepthRowL1& row) {
    return book::DepthUpdate{{},
                             row.price,
                             size_from_broker(row.size),
                             row.position,
                             side_from_broker(row.side),
                             operation_from_broker(row.operation)};
}

book::DepthUpdate depth_update(platform::tws::DepthRowL2&& row) {
    return book::DepthUpdate{std::move(row.market_maker), row.price,
                             size_from_broker(row.size),  row.position,
                             side_from_broker(row.side),  operation_from_broker(row.operation)};
}

book::TradeUpdate trade_update(platform::tws::Trade&& trade) {
    return book::TradeUpdate{time_of_day_text(trade.time), std::move(trade.exchange), trade.price,
                             size_from_broker(trade.size)};
}

}  // namespace orlith::ibkr
