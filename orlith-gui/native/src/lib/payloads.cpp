/*
 * Turns the payload structs into the JSON text the page receives. Each to_json_value overload
 * builds one object, using shared helpers that write missing or non-finite values as null, and
 * json_text makes the final string. depth_snapshot goes the other way round the book: it condenses
 * an OrderBook into a payload ready for these overloads. The ordered JSON type keeps keys in the
 * order they are assigned.
 */
#include "payloads.hpp"

#include <cmath>

namespace orlith_gui {
namespace {

using nlohmann::ordered_json;

// JSON has no NaN or infinity, so such a value becomes null.
ordered_json number_or_null(double value) {
    return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr);
}

// Null stands for two cases here: no value, and a value that is not finite.
ordered_json number_or_null(const std::optional<double>& value) {
    return value ? number_or_null(*value) : ordered_json(nullptr);
}

ordered_json text_or_null(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json levels_json(const std::vector<orlith::book::AggregatedLevel>& levels) {
    auto array = ordered_json::array();
    for (const auto& level : levels) array.push_back(to_json_value(level));
    return array;
}

}  // namespace

ordered_json to_json_value(const orlith::book::AggregatedLevel& level) {
    auto exchanges = ordered_json::array();
    // Each exchange is a two-element array, code then size, rather than an object, so the reader
    // depends on the position.
    for (const auto& [code, size] : level.exchanges) exchanges.push_back(ordered_json::array({code, size}));
    ordered_json out = ordered_json::object();
    out["price"] = number_or_null(level.price);
    out["total_size"] = level.total_size;
    out["exchanges"] = std::move(exchanges);
    return out;
}

ordered_json to_json_value(const ConnectionStatusPayload& payload) {
    ordered_json out = ordered_json::object();
    out["connected"] = payload.connected;
    out["symbol"] = text_or_null(payload.symbol);
    out["ibkr_rows"] = payload.ibkr_rows;
    return out;
}

ordered_json to_json_value(const CompanyInfoPayload& payload) {
    ordered_json out = ordered_json::object();
    out["long_name"] = payload.long_name;
    out["industry"] = payload.industry;
    out["category"] = payload.category;
    return out;
}

ordered_json to_json_value(const DepthUpdatePayload& payload) {
    ordered_json out = ordered_json::object();
    out["bids"] = levels_json(payload.bids);
    out["asks"] = levels_json(payload.asks);
    out["spread"] = number_or_null(payload.spread);
    out["best_bid"] = number_or_null(payload.best_bid);
    out["best_ask"] = number_or_null(payload.best_ask);
    out["update_count"] = payload.update_count;
    return out;
}

ordered_json to_json_value(const TradeUpdatePayload& payload) {
    ordered_json out = ordered_json::object();
    out["time"] = payload.time;
    out["price"] = number_or_null(payload.price);
    out["size"] = payload.size;
    out["exchange"] = payload.exchange;
    return out;
}

ordered_json to_json_value(const StatePayload& payload) {
    ordered_json out = ordered_json::object();
    out["symbol"] = text_or_null(payload.symbol);
    out["connected"] = payload.connected;
    out["depth"] = payload.depth;
    out["ibkr_rows"] = payload.ibkr_rows;
    // The key is written even without company info, with null as its value, so the object has the
    // same keys in both cases.
    out["company_info"] = payload.company_info ? to_json_value(*payload.company_info) : ordered_json(nullptr);
    return out;
}

// The indent of -1 puts everything on one line, and false leaves non-ASCII characters unescaped.
std::string json_text(const ordered_json& value) {
    // Replacing ill-formed UTF-8 instead of throwing: the page gets the rest of the text.
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Only the two sides depend on the depth: the best prices and the update count are read from the
// book itself.
DepthUpdatePayload depth_snapshot(const orlith::book::OrderBook& book, std::size_t depth) {
    DepthUpdatePayload payload;
    payload.bids = orlith::book::aggregate_side(book.bids, depth, true);
    payload.asks = orlith::book::aggregate_side(book.asks, depth, false);
    payload.best_bid = book.best_bid();
    payload.best_ask = book.best_ask();
    // The spread stays unset unless both sides have a best price, and then goes out as null. A bid
    // of 10.00 and an ask of 10.25 give 0.25; a bid above the ask gives a negative spread.
    if (payload.best_bid && payload.best_ask) payload.spread = *payload.best_ask - *payload.best_bid;
    payload.update_count = book.update_count;
    return payload;
}

// Returns the host's status instead of handling it, so the caller decides whether a failed emit
// matters; the disconnect command ignores it.
platform::webhost::Status emit_connection_status(const platform::webhost::App& app,
                                                 ConnectionStatusPayload payload) {
    return app->emit(kConnectionStatusEvent, json_text(payload));
}

// The label must match the one set in context.cpp. The disconnect command tests the result before
// using it.
std::shared_ptr<platform::webhost::Window> main_window(const platform::webhost::App& app) {
    return app->window("main");
}

}  // namespace orlith_gui
