/*
 * Reads the peer's window from the kernel's TCP_INFO record.
 */
#include "peer_window.hpp"

#include <cstddef>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace test_support {

std::optional<std::uint32_t> peer_receive_window(int socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    // A kernel may fill in a shorter record; the zero left in the field would then pass for a
    // closed window.
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
        return std::nullopt;
    return info.tcpi_snd_wnd;
}

}  // namespace test_support
