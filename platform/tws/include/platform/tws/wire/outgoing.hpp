#pragma once
// Messages from the client, encoded for a negotiated server version. Every function returns
// a whole frame, ready to write. Version gates that make a request impossible are the
// caller's to check first (see client.cpp).
#include "platform/tws/contract.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::tws::wire {

// The opening bytes: "API\0", then the length-prefixed version range without a NUL.
std::string handshake();

std::string start_api(std::int32_t client_id);
std::string request_contract_details(std::int32_t request_id, const Contract& contract, int server_version);
std::string request_market_depth(std::int32_t request_id, const Contract& contract, std::int32_t rows,
                                 bool smart_depth, int server_version);
std::string cancel_market_depth(std::int32_t request_id, bool smart_depth, int server_version);
std::string request_tick_by_tick(std::int32_t request_id, const Contract& contract, std::string_view tick_type,
                                 std::int32_t number_of_ticks, bool ignore_size, int server_version);
std::string cancel_tick_by_tick(std::int32_t request_id);

// The name of the first contract text that is not printable ASCII (the gateway accepts only
// that; a NUL would also break the framing), or nullopt.
std::optional<std::string_view> non_ascii_field(const Contract& contract);
bool is_printable_ascii(std::string_view text);

}  // namespace platform::tws::wire
