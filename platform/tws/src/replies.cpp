/*
 * Turns the raw records of a PayloadQueue into the items a consumer sees: depth items, trades or
 * contract details. Each converter first sets apart failures the client recorded itself, then
 * decodes the bytes for the server version and picks a result by message type. An empty result
 * means the record holds nothing for the consumer, who should go on to the next one. Malformed
 * messages become error items and are not skipped.
 */
#include "replies.hpp"

#include "logger.hpp"
#include "platform/tws/wire/incoming.hpp"

#include <fmt/format.h>

namespace platform::tws::detail {
namespace {

// Both ends are included: 2100 and 2199 are notices, 2099 and 2200 are errors.
bool is_notice(std::int32_t code) { return code >= 2100 && code <= 2199; }

}  // namespace

std::string failure_text(std::string_view reason) { return fmt::format("the connection to the gateway failed: {}", reason); }

std::string unreadable_text(std::string_view reason) { return fmt::format("unreadable reply from the gateway: {}", reason); }

std::optional<DepthItem> depth_item(const Record& record, int v) {
    // Must come before decoding, since these bytes are plain text and not a gateway message.
    if (record.client_failure) return SubscriptionError{client_error_code, failure_text(record.bytes)};
    // Level-2 rows are nearly all of a depth stream: read them without the general message type.
    if (wire::DepthL2View row; wire::decode_depth_l2(record.bytes, v, row)) {
        // The item has to own its data: the record's bytes are valid only until the queue's next
        // take.
        return DepthItem(std::in_place_type<DepthRowL2>, row.row());
    }
    // Reached when the quick decoder declines the record. The message is a non-const local so that
    // the visitor can move strings and rows out of it.
    auto message = wire::decode(record.bytes, v);
    return std::visit(Overloaded{
                          [](wire::DepthL2& m) -> std::optional<DepthItem> { return std::move(m.row); },
                          [](wire::DepthL1& m) -> std::optional<DepthItem> { return m.row; },
                          [](wire::ErrorMessage& e) -> std::optional<DepthItem> {
                              // A notice is passed on as its own item type, so the consumer can
                              // tell it from an error.
                              if (is_notice(e.code)) return Notice{e.code, std::move(e.message)};
                              return SubscriptionError{e.code, std::move(e.message)};
                          },
                          [](wire::Malformed& m) -> std::optional<DepthItem> {
                              return SubscriptionError{client_error_code, unreadable_text(wire::describe(m))};
                          },
                          [](auto&) -> std::optional<DepthItem> { return std::nullopt; },
                      },
                      message);
}

// Appends at most one item and returns whether it did; `out` stays as it was when the record
// yields nothing.
bool add_depth_item(const Record& record, int v, std::vector<DepthItem>& out) {
    // The flag is tested first, which keeps failure text away from the decoder.
    if (wire::DepthL2View row; !record.client_failure && wire::decode_depth_l2(record.bytes, v, row)) {
        // Built in place in the vector, with no DepthItem to move in afterwards. The market maker
        // is copied because the view points into the record.
        out.emplace_back(std::in_place_type<DepthRowL2>, row.position, std::string(row.market_maker), row.operation,
                         row.side, row.price, row.size, row.smart_depth);
        return true;
    }
    // Covers the rest: client failures, notices, errors, level-1 rows and malformed data.
    auto item = depth_item(record, v);
    if (item) out.push_back(std::move(*item));
    return item.has_value();
}

std::optional<TradeItem> trade_item(const Record& record, int v) {
    if (record.client_failure) return SubscriptionError{client_error_code, failure_text(record.bytes)};
    auto message = wire::decode(record.bytes, v);
    // Message types without a handler of their own fall to the last, generic one and yield
    // nothing.
    return std::visit(Overloaded{
                          [](wire::TickTrade& m) -> std::optional<TradeItem> { return std::move(m.trade); },
                          [](wire::ErrorMessage& e) -> std::optional<TradeItem> {
                              return SubscriptionError{e.code, std::move(e.message)};
                          },
                          [](wire::Malformed& m) -> std::optional<TradeItem> {
                              return SubscriptionError{client_error_code, unreadable_text(wire::describe(m))};
                          },
                          [](wire::TickOther& m) -> std::optional<TradeItem> {
                              // Other tick types do not end the stream; they leave only a debug
                              // line.
                              logger().debug("Ignored a tick of type {} for request {}", m.tick_type, m.request_id);
                              return std::nullopt;
                          },
                          [](auto&) -> std::optional<TradeItem> { return std::nullopt; },
                      },
                      message);
}

std::optional<DetailsItem> details_item(const Record& record, int v) {
    if (record.client_failure) return DetailsFailed{failure_text(record.bytes)};
    auto message = wire::decode(record.bytes, v);
    // Each data message gives one entry, and the end message gives DetailsDone, on which
    // run_contract_details returns its list.
    return std::visit(Overloaded{
                          [](wire::ContractData& m) -> std::optional<DetailsItem> { return std::move(m.details); },
                          [](wire::ContractDataEnd&) -> std::optional<DetailsItem> { return DetailsDone{}; },
                          [](wire::ErrorMessage& e) -> std::optional<DetailsItem> {
                              // A notice must not fail the request, so it is logged and skipped
                              // and the caller keeps waiting for data.
                              if (is_notice(e.code)) {
                                  logger().info("Gateway notice {} for request {}: {}", e.code, e.id, e.message);
                                  return std::nullopt;
                              }
                              // Here the code goes into the text, since DetailsFailed is given
                              // nothing but a message: code 200 reads "error 200: ...".
                              return DetailsFailed{fmt::format("error {}: {}", e.code, e.message)};
                          },
                          [](wire::Malformed& m) -> std::optional<DetailsItem> {
                              return DetailsFailed{unreadable_text(wire::describe(m))};
                          },
                          [](auto&) -> std::optional<DetailsItem> { return std::nullopt; },
                      },
                      message);
}

}  // namespace platform::tws::detail
