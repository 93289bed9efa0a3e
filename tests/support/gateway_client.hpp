#pragma once
// Connects our TWS client to a fake gateway from a thread outside the run time's pool, for
// tests and benchmarks that need a ready client. Throws with the client's text on failure.
#include "fake_gateway.hpp"
#include "platform/async/block_on.hpp"
#include "platform/tws/client.hpp"

#include <cstdint>
#include <stdexcept>

namespace test_support {

inline platform::tws::ClientHandle connect_client(const FakeGateway& gateway, std::int32_t client_id = 1) {
    auto connected = platform::async::block_on([&] { return platform::tws::connect(gateway.address(), client_id); });
    if (!connected) throw std::runtime_error(connected.error().display());
    return *connected;
}

}  // namespace test_support
