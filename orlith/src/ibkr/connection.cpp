/*
 * Connects to the broker, moving on to the next client ID while the failure text matches a
 * retryable one. The public entry builds the address and passes it by value to a coroutine holding
 * the loop, so the task keeps no reference to the arguments. A failure of another kind, or of the
 * last attempt, is returned as a ConnectError.
 */
#include "orlith/ibkr/connection.hpp"

#include "logger.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

namespace orlith::ibkr {
namespace {

using platform::async::Task;
using platform::tws::ClientHandle;

// Client IDs are signed 32-bit and the next one after the largest is the smallest.
std::int32_t add_wrapping(std::int32_t id, int k) {
    // Added as unsigned because signed overflow is undefined: 2147483647 plus 1 gives -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(id) +
                                     static_cast<std::uint32_t>(k));
}

Task<std::expected<ClientHandle, ConnectError>> connect_attempts(std::string address,
                                                                 std::int32_t base) {
    for (int k = 0;; ++k) {
        const std::int32_t id = add_wrapping(base, k);
        // The count includes the first attempt, so k = 1 is logged as retry 2.
        const std::string suffix =
            k == 0 ? std::string() : fmt::format(", retry {}/{}", k + 1, kConnectAttempts);
        logger().info("Connecting to IBKR at {} (client_id={}{})", address, id, suffix);
        auto connected = co_await platform::tws::connect(address, id);
        if (connected) {
            if (k == 0) {
                logger().info("Connected to IBKR at {}", address);
            } else {
                logger().warn("Connected with alternate client_id={} (original {} was in use)", id,
                              base);
            }
            co_return std::move(*connected);
        }
        // The loop has no bound of its own; this test ends it at k = kConnectAttempts - 1.
        if (k + 1 == kConnectAttempts ||
            !is_retryable_connect_failure(connected.error().display())) {
            co_return std::unexpected(ConnectError{std::move(connected.error())});
        }
        logger().warn("Client ID {} in use, trying {}", id, add_wrapping(id, 1));
    }
}

}  // namespace

// Case-sensitive substring match, so rewording the error text changes what is retried.
bool is_retryable_connect_failure(std::string_view text) {
    return text.find("326") != std::string_view::npos ||
           text.find("already in use") != std::string_view::npos ||
           text.find("early eof") != std::string_view::npos;
}

Task<std::expected<ClientHandle, ConnectError>> connect_with_client_id_retry(
    const args::Args& args) {
    return connect_attempts(fmt::format("{}:{}", args.host, args.port), args.client_id);
}

}  // namespace orlith::ibkr
