/*
 * Connects the client to a fake gateway whose start-up behaviour each test chooses, then checks
 * the result, the bytes the gateway received and whether the socket was closed. Most tests go
 * through connect_to, which waits for the whole attempt. Those that must act in the middle of one
 * hold it in a Running task, wait until the gateway has seen a certain message, and then send or
 * abort. Failures are judged by their display text, because the caller decides on a retry from
 * substrings of it.
 */
#include "platform/tws/client.hpp"

#include "fake_gateway.hpp"
#include "run_task.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace platform::tws {
namespace {

using test_support::FakeGateway;
using test_support::GatewayOptions;
using test_support::Start;
using tws_test::run;
namespace gw = test_support::gateway;

// Blocks until the attempt has succeeded or failed, so a test that has to feed the gateway
// meanwhile uses Running instead.
std::expected<ClientHandle, Error> connect_to(const std::string& address, std::int32_t client_id) {
    return run(connect(address, client_id));
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The three substrings the caller's retry decision rests on.
void expect_retry_texts(const Error& e, bool in_use, bool early_eof) {
    // Comparing with == checks absence as well as presence: with in_use false, a text that merely
    // mentions 326 for another reason fails too.
    EXPECT_EQ(has(e.display(), "326"), in_use) << e.display();
    EXPECT_EQ(has(e.display(), "already in use"), in_use) << e.display();
    EXPECT_EQ(has(e.display(), "early eof"), early_eof) << e.display();
}

TEST(Connect, StartsTheApiAndIsConnectedOnceTheNextValidIdArrives) {
    FakeGateway gateway;
    const auto client = connect_to(gateway.address(), 1100);
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ((*client)->server_version(), 200);
    EXPECT_EQ((*client)->client_id(), 1100);
    EXPECT_TRUE((*client)->is_open());
    const auto sent = gateway.received();
    // The count matters as much as the contents: the version offer and the start request are all
    // that a plain connect may send.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].fields, (test_support::Fields{"API", "v100..200"}));
    EXPECT_EQ(sent[1].fields, (test_support::Fields{"71", "2", "1100", ""}));
}

// This process's descriptors whose peer is 127.0.0.1:`port`, with their close-on-exec flag.
std::vector<bool> close_on_exec_of_sockets_to(std::uint16_t port) {
    std::vector<bool> flags;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // Entries here are named by descriptor number, so the name converts directly.
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        // Files, pipes and listening sockets have no peer and fail getpeername, which skips them.
        // An accepted socket has the client's own port as its peer, so it does not match either.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        flags.push_back((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    return flags;
}

TEST(Connect, TheGatewayConnectionIsNotInheritedByProgramsStartedLater) {
    FakeGateway gateway;
    const auto client = connect_to(gateway.address(), 1100);
    ASSERT_TRUE(client) << client.error().display();
    // Comparing whole vectors also proves that exactly one socket leads to the gateway; an empty
    // list would fail.
    EXPECT_EQ(close_on_exec_of_sockets_to(gateway.port()), std::vector<bool>{true});
}

TEST(Connect, NegotiatesTheGatewaysOwnVersionWhenItIsOlder) {
    GatewayOptions options;
    options.server_version = 150;
    FakeGateway gateway(options);
    // The lowest 32-bit id checks that the sign and all ten digits reach the wire.
    const auto client = connect_to(gateway.address(), std::numeric_limits<std::int32_t>::min());
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ((*client)->server_version(), 150);
    EXPECT_EQ(gateway.wait_for("71")[0].fields[2], "-2147483648");
}

TEST(Connect, AClientIdInUseGivesTheGatewaysMessageWithItsCode) {
    FakeGateway gateway;
    // The refusal is tied to id 1100, so the same gateway can accept 1101 below.
    gateway.set_start(1100, Start::refuse_in_use);
    const auto refused = connect_to(gateway.address(), 1100);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), std::string("error 326: ") + gw::kClientIdInUse);
    expect_retry_texts(refused.error(), true, false);
    EXPECT_TRUE(connect_to(gateway.address(), 1101)) << "another id is accepted";
}

TEST(Connect, AConnectionClosedAtAnyStepOfTheStartUpIsAnEarlyEof) {
    // One pass for each point where the gateway can hang up, from right after the accept to just
    // before the next valid id. All must read as an early eof, since the retry decision cannot
    // tell them apart.
    for (const auto start : {Start::close_at_connect, Start::close_before_version, Start::close_mid_version,
                             Start::close_after_version, Start::close_after_start_api, Start::close_after_accounts}) {
        GatewayOptions options;
        options.start = start;
        FakeGateway gateway(options);
        const auto result = connect_to(gateway.address(), 7);
        ASSERT_FALSE(result) << "step " << static_cast<int>(start);
        expect_retry_texts(result.error(), false, true);
    }
}

// Binding to port 0 makes the system choose a free port. Once the acceptor is destroyed nothing
// listens there, and a connection to it is refused at once.
std::uint16_t port_without_listener() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

TEST(Connect, OtherFailuresHaveTextsOfTheirOwn) {
    const auto refused = connect_to("127.0.0.1:" + std::to_string(port_without_listener()), 1);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(has(refused.error().display(), "cannot connect")) << refused.error().display();
    expect_retry_texts(refused.error(), false, false);

    // The .invalid top-level domain is reserved and never resolves, so this fails at the lookup
    // and not at the connect.
    const auto unknown = connect_to("no-such-host.invalid:4001", 1);
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(has(unknown.error().display(), "resolve")) << unknown.error().display();
    expect_retry_texts(unknown.error(), false, false);

    // In turn: no port, an empty port, an empty host, zero, one past 65535, a letter among the
    // digits, and a sign that a lenient number parser would accept.
    for (const char* address : {"localhost", "localhost:", ":4001", "localhost:0", "localhost:65536", "localhost:40x1",
                                "localhost:+4001"}) {
        const auto bad = connect_to(address, 1);
        ASSERT_FALSE(bad) << address;
        EXPECT_TRUE(has(bad.error().display(), "host:port")) << address;
        expect_retry_texts(bad.error(), false, false);
    }
}

TEST(Connect, RefusesVersionsOutsideItsRangeAndRedirectsAndClosesTheSocket) {
    // 99 and 201 lie just outside the accepted 100 to 200. 326 is there because its refusal must
    // not contain the text that means a client id in use. The last two are a redirect to another
    // host and a version that is not a number.
    for (const test_support::Fields& reply : {gw::version_reply(99), gw::version_reply(201), gw::version_reply(326),
                                            test_support::Fields{"-1", "gw.example:4001"},
                                            test_support::Fields{"v200", "x"}}) {
        GatewayOptions options;
        options.version_reply = reply;
        FakeGateway gateway(options);
        const auto result = connect_to(gateway.address(), 1);
        ASSERT_FALSE(result) << reply[0];
        expect_retry_texts(result.error(), false, false);
        // Connections are counted from 1, and each pass has a fresh gateway, so 1 is the failed
        // attempt.
        EXPECT_TRUE(gateway.wait_closed(1)) << "the failed attempt left its socket open";
        EXPECT_TRUE(gateway.received("71").empty()) << "startApi was sent after a refused version";
    }
}

TEST(Connect, ReadsTheStartUpInAnyChunkingAndSkipsWhatItDoesNotKnow) {
    FakeGateway gateway;
    // Silent for this id: the gateway takes the start request but answers nothing, which leaves
    // the replies to the test.
    gateway.set_start(5, Start::silent);
    tws_test::Running<std::expected<ClientHandle, Error>> connecting(connect(gateway.address(), 5));
    // Once the start request has arrived the version exchange is over, so the frames below cannot
    // be mistaken for the version reply.
    gateway.wait_for("71");
    // The frames are joined into one byte string, so frame borders need not match what a read
    // returns. An unknown message, the accounts and a notice without a request come first; the
    // next valid id is last because it completes the connect.
    std::string start_up;
    for (const auto& fields :
         {test_support::Fields{"5", "an", "open", "order"}, gw::managed_accounts("DU1234567"),
          gw::error(200, "-1", 2104, "Market data farm connection is OK:usfarm"), gw::next_valid_id(1)}) {
        start_up += gw::frame(fields);
    }
    gateway.send(1, {test_support::SendRaw{start_up, true}});
    const auto client = connecting.get();
    ASSERT_TRUE(client) << client.error().display();
}

TEST(Connect, AnOversizedFrameDuringStartUpFailsTheAttempt) {
    FakeGateway gateway;
    gateway.set_start(5, Start::silent);
    tws_test::Running<std::expected<ClientHandle, Error>> connecting(connect(gateway.address(), 5));
    gateway.wait_for("71");
    // The length prefix is big-endian: 01 00 00 00 is 16777216, one more than the limit. The
    // explicit size keeps the zero bytes, and no body follows, so the client has to fail on the
    // prefix alone.
    gateway.send(1, {test_support::SendRaw{std::string("\x01\x00\x00\x00", 4)}});
    const auto result = connecting.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(has(result.error().display(), "longer than 16777215 bytes")) << result.error().display();
    expect_retry_texts(result.error(), false, false);
    EXPECT_TRUE(gateway.wait_closed(1));
}

TEST(Connect, AnAbortedAttemptStopsWaitingAndClosesTheSocket) {
    // Covers both waits of the start-up: for the version reply, and for the next valid id after
    // the start request.
    for (const bool before_version : {true, false}) {
        GatewayOptions options;
        if (before_version) options.start = Start::silent;
        FakeGateway gateway(options);
        gateway.set_start(5, Start::silent);
        tws_test::Running<std::expected<ClientHandle, Error>> connecting(connect(gateway.address(), 5));
        // Seeing the message proves that the attempt has reached the intended wait before it is
        // aborted.
        gateway.wait_for(before_version ? "API" : "71");
        connecting.abort();
        EXPECT_TRUE(tws_test::ended_by_abort(connecting));
        EXPECT_TRUE(gateway.wait_closed(1));
    }
}

}  // namespace
}  // namespace platform::tws
