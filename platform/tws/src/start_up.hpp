#pragma once
// Opening a session: address, TCP connect, handshake, version check, start of the API, and
// the wait for the gateway to accept the client.
#include "platform/async/runtime.hpp"
#include "platform/tws/error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace platform::tws::detail {

class Session;

async::Task<std::expected<std::shared_ptr<Session>, Error>> open_session(std::string address, std::int32_t client_id);

}  // namespace platform::tws::detail
