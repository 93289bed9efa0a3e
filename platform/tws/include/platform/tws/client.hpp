#pragma once
// Our TWS API client: connect to TWS or IB Gateway, look up contract details, subscribe to
// market depth and tick-by-tick trades.
//
// Every call is safe from any thread and from several tasks at once through one shared
// handle. The client runs its reader and writer on the asynchronous run time's pool, on the
// connection's strand; one writer serialises every request and cancel.
//
// Replies are routed by request id to each request's own queue; nothing is ever dropped. A
// subscription whose consumer is busy holds up no other while its backlog (about 45 bytes per
// depth row) stays within 1 MiB; beyond that the reader stops reading the socket until the
// consumer has taken it, so memory stays bounded and TCP holds the gateway back. Each
// subscription decodes its replies on its consumer's side.
#include "platform/async/runtime.hpp"
#include "platform/tws/contract.hpp"
#include "platform/tws/error.hpp"
#include "platform/tws/items.hpp"
#include "platform/tws/subscription.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace platform::tws {

namespace detail {
class Session;
}

class Client;
// The connection stays open while any holder keeps a handle, and closes (after writing what
// is queued, cancels included) when the last one lets go. Subscriptions do not keep it open:
// once it has closed they deliver what they hold, then EndOfStream.
using ClientHandle = std::shared_ptr<Client>;

class Client : public std::enable_shared_from_this<Client> {
public:
    // Made by `connect`.
    explicit Client(std::shared_ptr<detail::Session> session);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int server_version() const;
    std::int32_t client_id() const;
    // False once the gateway has closed the connection (or it broke).
    bool is_open() const;

    // Every entry the gateway returns (possibly none), ended by its end message; or the
    // error that ended the request (e.g. error 200: no security definition), or the close
    // of the connection.
    async::Task<std::expected<std::vector<ContractDetails>, Error>> contract_details(const Contract& contract);

    // Sends the market-depth request for `rows` rows. SMART depth needs server version 146:
    // below it the request is refused here and nothing is sent.
    async::Task<std::expected<DepthSubscription, Error>> market_depth(const Contract& contract, std::int32_t rows,
                                                                       bool smart_depth);

    // Sends the tick-by-tick request; tick_type "Last" or "AllLast". number_of_ticks > 0
    // asks the gateway for historical ticks first, which this client does not deliver.
    // Needs server version 137 (140 for a non-zero number_of_ticks or ignore_size).
    async::Task<std::expected<TradeSubscription, Error>> tick_by_tick(const Contract& contract, std::string tick_type,
                                                                       std::int32_t number_of_ticks, bool ignore_size);

private:
    std::shared_ptr<detail::Session> session_;
};

// Connects to "host:port" (the host as written: a name, an IPv4 or a bare IPv6 literal; the
// port after the last colon) with `client_id`, and returns once the gateway has accepted
// the client (its next-valid-id message). No time limit of its own; cancel the awaiting
// task to give up (operation_aborted is thrown). A failed attempt leaves nothing open.
//
// Failure texts the caller may test:
//   - the gateway refuses the client id: "error 326: <the gateway's message>" (the message
//     says the id is already in use);
//   - the gateway closes the connection at any point of the start-up: a text containing
//     "early eof";
//   - anything else (no listener, unknown host, a server version outside 100..200, a bad
//     address text): a text of its own that contains neither "326", "already in use" nor
//     "early eof".
async::Task<std::expected<ClientHandle, Error>> connect(std::string address, std::int32_t client_id);

}  // namespace platform::tws
