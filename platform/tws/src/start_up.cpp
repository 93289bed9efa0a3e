/*
 * Takes a gateway address to an accepted client in a fixed order: parse, resolve, connect, send
 * the handshake, read the version, send the client id, wait for acceptance. open_session runs
 * these steps one after another, and the first failure ends the attempt with an Error, while a
 * cancelled lookup, connect, read or write throws instead. The reads share one FrameReader, so
 * bytes received beyond the current message are kept for the next step and finally handed to the
 * Session. That Session is returned without being started.
 */
#include "start_up.hpp"

#include "logger.hpp"
#include "platform/tws/wire/fields.hpp"
#include "platform/tws/wire/incoming.hpp"
#include "platform/tws/wire/outgoing.hpp"
#include "platform/tws/wire/versions.hpp"
#include "session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <vector>

namespace platform::tws::detail {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Hands errors back as values instead of exceptions, so each step can word its own failure.
// Cancellation arrives the same way, which is why the steps call rethrow_if_aborted.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
constexpr int kClientIdInUse = 326;

struct Target {
    std::string host;
    std::uint16_t port = 0;
};

// "host:port", split at the last colon so that a bare IPv6 literal works ("::1:7497").
std::optional<Target> parse_address(std::string_view address) {
    const auto colon = address.rfind(':');
    // A colon in first place would leave an empty host, so ":7497" is refused like an address
    // without a colon.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view host = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    // "[::1]:7497" gives the host "::1", the form that make_address accepts.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The number must fill the whole port text, so "7497x" fails. The range is checked before the
    // cast, which would turn 70000 into 4464.
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return Target{std::string(host), static_cast<std::uint16_t>(value)};
}

// A cancelled attempt ends by exception, as every other Asio operation of the task would.
void rethrow_if_aborted(const error_code& ec) {
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

// The errors that mean the other side has gone, whether a read or a write notices it first.
bool is_close(const error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
           ec == asio::error::broken_pipe;
}

// Both texts contain "early eof", so a reset or a broken pipe can be recognised by the same words
// as an orderly close.
Error early_eof(std::string_view when, const error_code& ec) {
    if (ec == asio::error::eof) return Error{fmt::format("the gateway closed the connection {} (early eof)", when)};
    return Error{fmt::format("the gateway closed the connection {} (early eof: {})", when, ec.message())};
}

Error io_failure(std::string_view when, const error_code& ec) {
    if (is_close(ec)) return early_eof(when, ec);
    return Error{fmt::format("talking to the gateway failed {}: {}", when, ec.message())};
}

// A literal IP address skips the resolver and yields exactly one endpoint. A name may yield
// several, kept in the resolver's order, which is the order they are tried in.
async::Task<std::expected<std::vector<tcp::endpoint>, Error>> resolve(const asio::any_io_executor& ex,
                                                                      const Target& target) {
    error_code ec;
    const auto ip = asio::ip::make_address(target.host, ec);
    if (!ec) co_return std::vector{tcp::endpoint(ip, target.port)};
    tcp::resolver resolver(ex);
    auto [rec, results] = co_await resolver.async_resolve(target.host, std::to_string(target.port),
                                                          tcp::resolver::numeric_service, kUse);
    rethrow_if_aborted(rec);
    if (rec) co_return std::unexpected(Error{"cannot resolve the gateway's host name: " + rec.message()});
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    co_return endpoints;
}

// Connects `socket` to the first endpoint that accepts, from a descriptor that is closed on
// exec: Asio opens sockets without it, and the web view's helper processes, started after a
// connect, would otherwise inherit the gateway connection and hold it open after we close it.
async::Task<error_code> connect_closed_on_exec(tcp::socket& socket, const std::vector<tcp::endpoint>& endpoints) {
    // Returned unchanged only when the endpoint list is empty.
    error_code last = asio::error::host_not_found;
    for (const auto& endpoint : endpoints) {
        const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, endpoint.protocol().protocol());
        // A host without support for this address family can fail here, so the next endpoint still
        // gets its turn.
        if (fd < 0) {
            last = error_code(errno, boost::system::system_category());
            continue;
        }
        error_code ignored;
        // assign refuses a socket that is already open, and a failed earlier attempt leaves it
        // open. Each endpoint therefore starts with a fresh descriptor.
        socket.close(ignored);
        socket.assign(endpoint.protocol(), fd, last);
        // The descriptor belongs to `socket` only once assign has succeeded; before that it must
        // be closed by hand.
        if (last) {
            ::close(fd);
            continue;
        }
        auto [ec] = co_await socket.async_connect(endpoint, kUse);
        // Without this a cancelled connect would look like a refusing endpoint, and the loop would
        // go on to the next one.
        rethrow_if_aborted(ec);
        if (!ec) co_return ec;
        last = ec;
    }
    error_code ignored;
    socket.close(ignored);
    co_return last;
}

// `bytes` is taken by value so that the coroutine owns them until the write completes, since
// callers pass temporaries. `when` is only a view, so its text must outlive the task; the callers
// use literals.
async::Task<std::expected<void, Error>> write_all(tcp::socket& socket, std::string bytes, std::string_view when) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), kUse);
    (void)n;
    rethrow_if_aborted(ec);
    if (ec) co_return std::unexpected(io_failure(when, ec));
    co_return std::expected<void, Error>{};
}

// The next frame of the start-up, copied out. Frames already buffered are handed out before
// a close is reported, so a refusal read just before the close is not lost.
async::Task<std::expected<std::string, Error>> read_frame(tcp::socket& socket, wire::FrameReader& frames,
                                                          std::string_view when) {
    for (;;) {
        std::string_view payload;
        switch (frames.next(payload)) {
            case wire::FrameReader::Status::frame:
                // `payload` points into the reader's buffer, which a later read may reuse.
                co_return std::string(payload);
            case wire::FrameReader::Status::too_long:
                co_return std::unexpected(
                    Error{fmt::format("the gateway sent a frame longer than {} bytes", wire::max_frame_length)});
            case wire::FrameReader::Status::need_more:
                break;
        }
        // One read may bring part of a frame or several frames, so after the commit the loop asks
        // the reader again before it reads more.
        auto room = frames.prepare(4096);
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(room.data(), room.size()), kUse);
        rethrow_if_aborted(ec);
        if (ec) co_return std::unexpected(io_failure(when, ec));
        frames.commit(n);
    }
}

async::Task<std::expected<int, Error>> read_version(tcp::socket& socket, wire::FrameReader& frames) {
    for (;;) {
        auto payload = co_await read_frame(socket, frames, "before its version reply");
        if (!payload) co_return std::unexpected(payload.error());
        // Other messages may come first; the reply is the first two-field frame.
        if (wire::count_fields(*payload) != 2) {
            logger().debug("Skipped a frame before the gateway's version reply");
            continue;
        }
        // From here on the frame counts as the reply: if it cannot be decoded the attempt fails,
        // rather than waiting for another.
        const auto reply = wire::decode_version_reply(*payload);
        if (!reply) co_return std::unexpected(Error{"the gateway's version reply cannot be read"});
        // Tested before the range check, which would otherwise report a redirect as an unsupported
        // version.
        if (reply->server_version == -1) {
            co_return std::unexpected(Error{"the gateway asked to redirect the connection, which this client does not do"});
        }
        // Both bounds are accepted. The version received goes to the log only, while the error
        // text names the range.
        if (reply->server_version < wire::versions::min_client || reply->server_version > wire::versions::max_client) {
            logger().warn("The gateway answered server version {}", reply->server_version);
            co_return std::unexpected(Error{fmt::format("the gateway's server version is outside the range {}..{}",
                                                        wire::versions::min_client, wire::versions::max_client)});
        }
        co_return reply->server_version;
    }
}

// Reads until the next-valid-id message, which means the gateway has taken the client.
async::Task<std::expected<void, Error>> await_acceptance(tcp::socket& socket, wire::FrameReader& frames, int version) {
    for (;;) {
        auto payload = co_await read_frame(socket, frames, "during start-up, before accepting the client");
        if (!payload) co_return std::unexpected(payload.error());
        // Decoding depends on the server version, so read_version has to come first. Message types
        // not handled below are skipped silently.
        const auto message = wire::decode(*payload, version);
        if (std::holds_alternative<wire::NextValidId>(message)) co_return std::expected<void, Error>{};
        if (const auto* e = std::get_if<wire::ErrorMessage>(&message)) {
            // Only this error code ends the attempt at once. After others the wait goes on, and if
            // the gateway then hangs up, read_frame reports the close.
            if (e->code == kClientIdInUse) {
                co_return std::unexpected(Error{fmt::format("error {}: {}", e->code, e->message)});
            }
            logger().info("Gateway message {} during start-up: {}", e->code, e->message);
        } else if (const auto* m = std::get_if<wire::Malformed>(&message)) {
            // The gateway sends its next-valid-id once: waiting for another would never end.
            // The failure text leaves out the gateway's bytes, which must not decide a retry.
            if (m->message_id == wire::in::next_valid_id) {
                logger().warn("Unreadable next-valid-id message during start-up: {}", wire::describe(*m));
                co_return std::unexpected(Error{"the gateway's next-valid-id message cannot be read"});
            }
            logger().warn("Skipped an unreadable reply during start-up: {}", wire::describe(*m));
        }
    }
}

}  // namespace

// Until the Session takes over the socket it is a local, so an early return or an exception closes
// the connection.
async::Task<std::expected<std::shared_ptr<Session>, Error>> open_session(std::string address, std::int32_t client_id) {
    const auto target = parse_address(address);
    if (!target || target->host.empty()) {
        co_return std::unexpected(Error{"the gateway address must be host:port with a port from 1 to 65535"});
    }
    // Session takes its strand from the socket's executor, so the socket has to be created on a
    // strand and not on the pool itself.
    const asio::any_io_executor strand = asio::make_strand(async::pool_executor());
    tcp::socket socket(strand);

    const auto endpoints = co_await resolve(strand, *target);
    if (!endpoints) co_return std::unexpected(endpoints.error());
    {
        const auto ec = co_await connect_closed_on_exec(socket, *endpoints);
        if (ec) co_return std::unexpected(Error{"cannot connect to the gateway: " + ec.message()});
    }
    error_code ignored;
    // Turns off Nagle's algorithm so that small frames are not held back. A failure costs only
    // latency and is ignored.
    socket.set_option(tcp::no_delay(true), ignored);

    if (auto sent = co_await write_all(socket, wire::handshake(), "before the handshake"); !sent) {
        co_return std::unexpected(sent.error());
    }
    // One reader serves both waits, because the read that completes the version reply may also
    // bring the start of later messages.
    wire::FrameReader frames;
    const auto version = co_await read_version(socket, frames);
    if (!version) co_return std::unexpected(version.error());
    if (auto sent = co_await write_all(socket, wire::start_api(client_id), "after its version reply"); !sent) {
        co_return std::unexpected(sent.error());
    }
    if (auto accepted = co_await await_acceptance(socket, frames, *version); !accepted) {
        co_return std::unexpected(accepted.error());
    }
    logger().info("Connected to the gateway: server version {}, client id {}", *version, client_id);
    // `frames` moves along because bytes may have followed the next-valid-id message in the same
    // read; the session drains them before it reads the socket.
    co_return std::make_shared<Session>(std::move(socket), *version, client_id, std::move(frames));
}

}  // namespace platform::tws::detail
