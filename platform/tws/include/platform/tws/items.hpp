#pragma once
// What a market-depth or tick-by-tick subscription yields, one item at a time, in the order
// the gateway sent them.
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace platform::tws {

// Code of a SubscriptionError found by the client itself (an unreadable reply, a broken
// connection) rather than sent by the gateway.
inline constexpr std::int32_t client_error_code = 0;

// A depth row without market maker (message 12). side: 1 bid, 0 ask; operation: 0 insert,
// 1 update, 2 delete; all as received. Sizes are decimal quantities; an unset size is NaN.
struct DepthRowL1 {
    std::int32_t position = 0;
    std::int32_t operation = 0;
    std::int32_t side = 0;
    double price = 0;
    double size = 0;
    bool operator==(const DepthRowL1&) const = default;
};

// A depth row with market maker (message 13); with SMART depth the market maker is the
// exchange of the quote. smart_depth is false at server versions that do not send it.
struct DepthRowL2 {
    std::int32_t position = 0;
    std::string market_maker;
    std::int32_t operation = 0;
    std::int32_t side = 0;
    double price = 0;
    double size = 0;
    bool smart_depth = false;
    bool operator==(const DepthRowL2&) const = default;
};

// An error message for the request whose code lies in 2100..2199: the stream goes on.
struct Notice {
    std::int32_t code = 0;
    std::string message;
    bool operator==(const Notice&) const = default;
};

// Any other error message for the request, or a reply for it that could not be read.
// The stream goes on; only EndOfStream ends it.
struct SubscriptionError {
    std::int32_t code = 0;
    std::string message;
    bool operator==(const SubscriptionError&) const = default;
};

// The connection has closed: nothing more will come. Repeats on every later call.
struct EndOfStream {
    bool operator==(const EndOfStream&) const = default;
};

using DepthItem = std::variant<DepthRowL1, DepthRowL2, Notice, SubscriptionError, EndOfStream>;

struct TradeAttributes {
    bool past_limit = false;
    bool unreported = false;
    bool operator==(const TradeAttributes&) const = default;
};

// A Last or AllLast tick (message 99).
struct Trade {
    std::chrono::sys_seconds time{};  // UTC
    double price = 0;
    double size = 0;  // decimal quantity; NaN when unset
    std::string exchange;
    std::string special_conditions;  // as sent, blanks kept
    TradeAttributes attributes;
    bool operator==(const Trade&) const = default;
};

using TradeItem = std::variant<Trade, SubscriptionError, EndOfStream>;

// "error 10092: Deep market data is not supported ..." or, for errors of the client itself,
// the message alone.
std::string display(const SubscriptionError& error);
std::string display(const Notice& notice);

}  // namespace platform::tws
