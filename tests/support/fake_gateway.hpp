#pragma once
// A fake TWS gateway on 127.0.0.1 for tests: it speaks the start-up exchange in scripted
// ways per client ID, answers requests with scripts (or, in demo mode, with a made-up
// market), and records every message a client sends.
//
// It runs on its own thread with its own io_context; every public function is safe from any
// thread. Destroying it closes every connection.
#include "gateway_messages.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace test_support {

// How the gateway treats a connection during start-up.
enum class Start {
    accept,                 // version reply; after startApi: 15, 9 and three notices (2104, 2106, 2158)
    refuse_in_use,          // after startApi: error 326, then close
    close_at_connect,       // close before reading anything
    close_before_version,   // read the handshake, then close without a reply
    close_mid_version,      // send the first bytes of the version reply, then close
    close_after_version,    // send the version reply, then close
    close_after_start_api,  // read startApi, then close without a word
    close_after_accounts,   // send 15, then close before 9
    silent,                 // read and record everything, answer nothing
};

// Steps of a script. In fields, "$id" becomes the id of the request that triggered the
// script and, in a Blast, "$n" becomes the row's index (0, 1, ...).
struct Send {
    Fields fields;
};
// Several messages in one write, so that they arrive together.
struct SendTogether {
    std::vector<Fields> messages;
};
// Bytes as they are ("$id" is not replaced: lengths are the caller's).
struct SendRaw {
    std::string bytes;
    bool one_byte_per_write = false;
};
// `count` copies of one message, written as fast as the socket takes them.
struct Blast {
    Fields fields;
    std::size_t count = 0;
};
struct Close {};
// Runs `reached` on the gateway's thread once every earlier step of the connection has been
// written to the socket (which says nothing of what the client has read).
struct Signal {
    std::function<void()> reached;
};
using Step = std::variant<Send, SendTogether, SendRaw, Blast, Close, Signal>;
using Script = std::vector<Step>;

// One message from a client. The opening bytes are recorded as {"API", "v100..200"}.
struct Received {
    int connection = 0;  // 1, 2, ... in the order of acceptance
    Fields fields;
};

struct GatewayOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    int server_version = 200;
    Start start = Start::accept;
    // Sent instead of the negotiated version reply (redirects, versions out of range).
    std::optional<Fields> version_reply;
    // Demo mode: contract details for any symbol (unless a script is set), a random-walk
    // book for every depth request and a steady trade tape for every tick-by-tick request,
    // until cancelled. Rates per second; 0 sends nothing.
    bool demo = false;
    unsigned demo_seed = 1;
    double demo_book_updates_per_second = 20;
    double demo_trades_per_second = 4;
    // Called on the gateway's thread for every message received.
    std::function<void(const Received&)> observer;
};

class FakeGateway {
public:
    explicit FakeGateway(GatewayOptions options = {});
    ~FakeGateway();
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    std::uint16_t port() const;
    std::string address() const;  // "127.0.0.1:<port>"
    int server_version() const;

    // How a client ID is treated once its startApi has arrived (accept, refuse_in_use,
    // close_after_start_api, close_after_accounts, silent); others follow options.start.
    void set_start(std::int32_t client_id, Start start);
    // Runs `script` once that client ID's startApi has arrived, in place of the start-up
    // answer ("$id" stands for 0): broken or partial start-up messages.
    void set_start(std::int32_t client_id, Script script);
    // Replaces options.start for connections accepted from now on (and for the startApi of
    // client IDs without a start of their own).
    void set_default_start(Start start);
    // Answers to requests that arrive from now on. Without a script: contract details get
    // error 200 (demo mode: a made-up company), depth and tick-by-tick requests nothing.
    void on_contract_details(Script script);
    void on_contract_details(std::string symbol, Script script);
    void on_market_depth(Script script);
    void on_market_depth_cancel(Script script);
    void on_tick_by_tick(Script script);
    void on_tick_by_tick_cancel(Script script);
    // Runs `script` on a connection now, "$id" standing for `request_id`.
    void send(int connection, Script script, std::int32_t request_id = 0);

    std::vector<Received> received() const;
    // The messages received whose first field is `message_id`.
    std::vector<Received> received(std::string_view message_id) const;
    // Waits until at least `count` messages with that id have arrived; returns them (fewer
    // if `limit` passed first: the caller's assertion then fails).
    std::vector<Received> wait_for(std::string_view message_id, std::size_t count = 1,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    int connections() const;
    bool wait_for_connections(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // True once the connection has ended (the client closed it, or the gateway did).
    bool is_closed(int connection) const;
    bool wait_closed(int connection, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The receive window the client last advertised on the connection, in bytes: 0 once the
    // client has stopped reading and its socket buffer is full. Nothing for a connection that
    // is unknown or closed.
    std::optional<std::uint32_t> peer_receive_window(int connection) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace test_support
