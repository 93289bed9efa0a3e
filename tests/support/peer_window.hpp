#pragma once
// The receive window a TCP peer last advertised, read from the kernel. Apart from the fake
// gateway because the kernel's own tcp_info, which has the field, and the C library's, which
// Asio brings in, cannot share a source file.
#include <cstdint>
#include <optional>

namespace test_support {

// In bytes, after scaling; nothing when the socket cannot tell.
std::optional<std::uint32_t> peer_receive_window(int socket);

}  // namespace test_support
