#pragma once
// The records the page receives: the payloads of the four events and the result of
// "get_state", their JSON texts, and the two helpers every emitter shares.
//
// JSON texts: one compact object per record with every member in declared order; an absent
// optional is null; a float that is not finite is null wherever it stands, a finite one is
// written so that it reads back to the same 64-bit value; texts are written as UTF-8 with
// only what JSON requires escaped. Broker texts may arrive as bytes that are not UTF-8: each
// ill-formed sequence is written as U+FFFD, so the text is always valid JSON and writing
// never fails.
#include "orlith/book/order_book.hpp"
#include "platform/webhost/app.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlith_gui {

inline constexpr std::string_view kConnectionStatusEvent = "connection-status";
inline constexpr std::string_view kCompanyInfoEvent = "company-info";
inline constexpr std::string_view kDepthUpdateEvent = "depth-update";
inline constexpr std::string_view kTradeUpdateEvent = "trade-update";

struct ConnectionStatusPayload {
    bool connected = false;
    std::optional<std::string> symbol;
    std::int32_t ibkr_rows = 0;

    bool operator==(const ConnectionStatusPayload&) const = default;
};

struct CompanyInfoPayload {
    std::string long_name;
    std::string industry;
    std::string category;

    bool operator==(const CompanyInfoPayload&) const = default;
};

struct DepthUpdatePayload {
    std::vector<orlith::book::AggregatedLevel> bids;  // highest price first
    std::vector<orlith::book::AggregatedLevel> asks;  // lowest price first
    std::optional<double> spread;
    std::optional<double> best_bid;
    std::optional<double> best_ask;
    std::uint64_t update_count = 0;

    bool operator==(const DepthUpdatePayload&) const = default;
};

struct TradeUpdatePayload {
    std::string time;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;

    bool operator==(const TradeUpdatePayload&) const = default;
};

struct StatePayload {
    std::optional<std::string> symbol;
    bool connected = false;
    std::size_t depth = 0;
    std::int32_t ibkr_rows = 0;
    std::optional<CompanyInfoPayload> company_info;

    bool operator==(const StatePayload&) const = default;
};

// JSON values, members in declared order.
nlohmann::ordered_json to_json_value(const orlith::book::AggregatedLevel& level);
nlohmann::ordered_json to_json_value(const ConnectionStatusPayload& payload);
nlohmann::ordered_json to_json_value(const CompanyInfoPayload& payload);
nlohmann::ordered_json to_json_value(const DepthUpdatePayload& payload);
nlohmann::ordered_json to_json_value(const TradeUpdatePayload& payload);
nlohmann::ordered_json to_json_value(const StatePayload& payload);

// The compact JSON text of a value made above. Never throws for such a value.
std::string json_text(const nlohmann::ordered_json& value);

template <class Payload>
std::string json_text(const Payload& payload) {
    return json_text(to_json_value(payload));
}

// One snapshot of the book for the page: both sides cut to `depth` levels, the best prices,
// the spread (best ask minus best bid, when both exist) and the message count. The caller
// holds whatever guards the book.
DepthUpdatePayload depth_snapshot(const orlith::book::OrderBook& book, std::size_t depth);

// Emits "connection-status" with the payload's JSON text; returns the host's answer.
// `app` must not be null, here and below.
platform::webhost::Status emit_connection_status(const platform::webhost::App& app,
                                                 ConnectionStatusPayload payload);

// The window labelled "main", or nullptr when the host has none.
std::shared_ptr<platform::webhost::Window> main_window(const platform::webhost::App& app);

}  // namespace orlith_gui
