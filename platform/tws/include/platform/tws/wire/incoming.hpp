#pragma once
// Messages from the gateway, decoded for a negotiated server version.
#include "platform/tws/contract.hpp"
#include "platform/tws/items.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::tws::wire {

// Message ids (gateway to client) this client reads.
namespace in {
inline constexpr int error = 4;
inline constexpr int next_valid_id = 9;
inline constexpr int contract_data = 10;
inline constexpr int market_depth = 12;
inline constexpr int market_depth_l2 = 13;
inline constexpr int managed_accounts = 15;
inline constexpr int contract_data_end = 52;
inline constexpr int tick_by_tick = 99;
}  // namespace in

// The answer to the opening bytes: the negotiated version and the connection time.
struct VersionReply {
    int server_version = 0;
    std::string connection_time;
};

struct ErrorMessage {
    std::int32_t id = -1;  // -1: about the connection; otherwise a request id
    std::int32_t code = 0;
    std::string message;
    std::string advanced_order_reject_json;
    std::int64_t time_ms = 0;  // server versions 194 and above
};

struct ManagedAccounts {
    std::string accounts;
};

struct NextValidId {
    std::int32_t order_id = 0;
};

struct ContractData {
    std::int32_t request_id = 0;
    ContractDetails details;
};

struct ContractDataEnd {
    std::int32_t request_id = 0;
};

struct DepthL1 {
    std::int32_t request_id = 0;
    DepthRowL1 row;
};

struct DepthL2 {
    std::int32_t request_id = 0;
    DepthRowL2 row;
};

struct TickTrade {
    std::int32_t request_id = 0;
    std::int32_t tick_type = 0;  // 1 Last, 2 AllLast
    Trade trade;
};

// A BidAsk, MidPoint or empty tick: read to check its layout, not delivered.
struct TickOther {
    std::int32_t request_id = 0;
    std::int32_t tick_type = 0;
};

// A message id this client does not read; skipped by its length.
struct Unknown {
    int message_id = 0;
};

// A message that could not be read: wrong field count or a field of the wrong kind.
struct Malformed {
    int message_id = 0;                     // 0 when not even the id was readable
    std::optional<std::int32_t> request_id;  // when it was read before the failure
    std::string reason;
};

using Incoming = std::variant<ErrorMessage, ManagedAccounts, NextValidId, ContractData, ContractDataEnd, DepthL1,
                              DepthL2, TickTrade, TickOther, Unknown, Malformed>;

// Decodes one payload. Never throws; any byte sequence gives one of the alternatives.
Incoming decode(std::string_view payload, int server_version);

// A level-2 row whose market-maker text still points into the payload.
struct DepthL2View {
    std::int32_t request_id = 0;
    std::int32_t position = 0;
    std::string_view market_maker;
    std::int32_t operation = 0;
    std::int32_t side = 0;
    double price = 0;
    double size = 0;
    bool smart_depth = false;

    DepthRowL2 row() const { return {position, std::string(market_maker), operation, side, price, size, smart_depth}; }
};

// The request a reply is about, read without decoding the rest: for contract data and its
// end, depth rows, ticks and error messages; nullopt for other messages or when that field
// cannot be read. (An error's id may also be -1 or an order id.)
std::optional<std::int32_t> request_id_of(std::string_view payload, int server_version);

// The hot path of depth streams: reads a level-2 row (message 13) without building a message.
// False when the payload is anything else or cannot be read; decode() then says what it is.
bool decode_depth_l2(std::string_view payload, int server_version, DepthL2View& out);

// The version reply (two fields) is read before a server version exists; nullopt when the
// version is not an integer or the field count is not two. server_version -1 is a redirect
// (connection_time then holds "host:port").
std::optional<VersionReply> decode_version_reply(std::string_view payload);

// A short text for logs: "Malformed message 13 (request 7): field 9 (size) is missing".
std::string describe(const Malformed& m);

}  // namespace platform::tws::wire
