#pragma once
// The broker connection of a market-data run: connect with the client ID of the options and,
// while the gateway refuses it or drops the connection during start-up, with the next ones.
#include "orlith/args.hpp"
#include "platform/async/runtime.hpp"
#include "platform/tws/client.hpp"
#include "platform/tws/error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace orlith::ibkr {

// Why no connection came about: the TWS client's error, shown exactly as the client wrote it.
struct ConnectError {
    platform::tws::Error client_error;

    const std::string& display() const noexcept { return client_error.display(); }
    bool operator==(const ConnectError&) const = default;
};

inline constexpr int kConnectAttempts = 10;

// True when a connect failure's text says that the client ID is taken ("326", "already in
// use") or that the gateway closed the connection during start-up ("early eof"): plain,
// case-sensitive substring tests.
bool is_retryable_connect_failure(std::string_view text);

// Connects to "host:port" of `args` with `args.client_id`; after a retryable failure it goes
// on at once with the next client ID (wrapping at 32 bits), ten attempts at most. Gives the
// shared client handle, which several tasks may use at the same time, or the last attempt's
// error. Reads only host, port and client_id, copied at the call: the task may outlive `args`.
platform::async::Task<std::expected<platform::tws::ClientHandle, ConnectError>>
connect_with_client_id_retry(const args::Args& args);

}  // namespace orlith::ibkr
