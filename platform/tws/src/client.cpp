/*
 * Runs contract detail, market depth and tick-by-tick requests over one shared session. A request
 * is checked first, then gets an id and a PayloadQueue and is submitted together with its encoded
 * frame. Contract details are collected here until the end message arrives, while the two
 * subscriptions return without waiting for a reply and leave the queue to the caller. Refused
 * requests and gateway errors come back as Error values. Destroying the client closes the session,
 * so a running details request holds a share of the client.
 */
#include "platform/tws/client.hpp"

#include "platform/tws/wire/outgoing.hpp"
#include "platform/tws/wire/versions.hpp"
#include "replies.hpp"
#include "session.hpp"
#include "start_up.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

namespace platform::tws {
namespace {

// Runs before encoding, so a contract with text that cannot be sent is refused by the name of its
// first bad field and no frame is built.
std::optional<Error> check_contract(const Contract& contract) {
    if (const auto field = wire::non_ascii_field(contract)) {
        return Error{fmt::format("the contract's {} holds characters the gateway cannot take (printable ASCII only)",
                                 *field)};
    }
    return std::nullopt;
}

// One text for two cases: a session found closed before sending, and a queue that ends before the
// answer is complete.
Error closed_error() { return Error{detail::kClosedText}; }

// Stops routing a request once its caller is done with it: answered, failed or aborted.
class RouteGuard {
public:
    RouteGuard(std::shared_ptr<detail::Session> session, std::int32_t id) : session_(std::move(session)), id_(id) {}
    ~RouteGuard() { session_->release(id_, {}); }
    // A copy would release the same id a second time.
    RouteGuard(const RouteGuard&) = delete;
    RouteGuard& operator=(const RouteGuard&) = delete;

private:
    // An owned share, so the session still exists when the destructor calls it.
    std::shared_ptr<detail::Session> session_;
    std::int32_t id_;
};

// Holds a share of the client while it waits, so the connection stays open for the answer.
async::Task<std::expected<std::vector<ContractDetails>, Error>> run_contract_details([[maybe_unused]] ClientHandle client,
                                                                                     std::shared_ptr<detail::Session> s,
                                                                                     Contract contract) {
    if (auto bad = check_contract(contract)) co_return std::unexpected(*bad);
    if (!s->open()) co_return std::unexpected(closed_error());
    const auto id = s->next_request_id();
    auto replies = std::make_shared<detail::PayloadQueue>(s->server_version());
    s->submit(id, replies, wire::request_contract_details(id, contract, s->server_version()));
    // The early returns above need no guard because nothing has been submitted yet. From here on
    // it covers each co_return as well as an exception out of the wait.
    RouteGuard guard(s, id);
    std::vector<ContractDetails> entries;
    for (;;) {
        bool ended = false;
        const auto record = replies->take(ended);
        // Records published before the end are still served, so `ended` counts only once take
        // returns nothing. A connection that stops midway gives an error, not a partial list.
        if (!record && ended) co_return std::unexpected(closed_error());
        if (!record) {
            // A record published between take and this call is not missed: the queue checks for it
            // under its lock and completes without a further publish. Cancellation comes out as an
            // exception.
            co_await replies->async_wait(boost::asio::use_awaitable);
            continue;
        }
        // Decoded before the next take, because the record only views bytes in the queue's batch
        // and that call may replace them.
        auto next = detail::details_item(*record, s->server_version());
        if (!next) continue;
        auto& item = *next;
        if (auto* entry = std::get_if<ContractDetails>(&item)) {
            entries.push_back(std::move(*entry));
        } else if (std::holds_alternative<detail::DetailsDone>(item)) {
            // An end message with no entries before it gives an empty list, not an error.
            co_return entries;
        } else {
            co_return std::unexpected(Error{std::get<detail::DetailsFailed>(item).message});
        }
    }
}

}  // namespace

Client::Client(std::shared_ptr<detail::Session> session) : session_(std::move(session)) {}

// The subscription coroutines hold the session but not the client, so they do not delay this.
Client::~Client() { session_->close(); }

int Client::server_version() const { return session_->server_version(); }
std::int32_t Client::client_id() const { return session_->client_id(); }
bool Client::is_open() const { return session_->open(); }

// shared_from_this needs a client already owned by a shared_ptr, which is how connect creates it.
async::Task<std::expected<std::vector<ContractDetails>, Error>> Client::contract_details(const Contract& contract) {
    return run_contract_details(shared_from_this(), session_, contract);
}

// The coroutines below are captureless lambdas that take what they use by value: a task
// may be awaited after the call's arguments are gone. Being local to members of Client they
// may build subscriptions.
async::Task<std::expected<DepthSubscription, Error>> Client::market_depth(const Contract& contract, std::int32_t rows,
                                                                           bool smart_depth) {
    return [](std::shared_ptr<detail::Session> s, Contract c, std::int32_t n,
              bool smart) -> async::Task<std::expected<DepthSubscription, Error>> {
        if (auto bad = check_contract(c)) co_return std::unexpected(*bad);
        const auto version = s->server_version();
        // Only SMART depth is gated: at server version 145 a request with `smart` is refused,
        // while one without it goes on.
        if (smart && version < wire::versions::smart_depth) {
            co_return std::unexpected(Error{fmt::format(
                "the gateway (server version {}) is too old for SMART depth, which needs server version {}", version,
                wire::versions::smart_depth)});
        }
        // Checked before an id is drawn, so a refused call uses none up.
        if (!s->open()) co_return std::unexpected(closed_error());
        const auto id = s->next_request_id();
        auto replies = std::make_shared<detail::PayloadQueue>(version);
        s->submit(id, replies, wire::request_market_depth(id, c, n, smart, version));
        // The cancel frame is built now, from the same id, flag and version as the request, so
        // that the two match whenever it is used.
        co_return DepthSubscription(detail::Registration(s, id, wire::cancel_market_depth(id, smart, version)),
                                    std::move(replies));
    }(session_, contract, rows, smart_depth);
}

async::Task<std::expected<TradeSubscription, Error>> Client::tick_by_tick(const Contract& contract,
                                                                           std::string tick_type,
                                                                           std::int32_t number_of_ticks,
                                                                           bool ignore_size) {
    return [](std::shared_ptr<detail::Session> s, Contract c, std::string type, std::int32_t ticks,
              bool ignore) -> async::Task<std::expected<TradeSubscription, Error>> {
        if (auto bad = check_contract(c)) co_return std::unexpected(*bad);
        // Exact, case-sensitive match: "last" is refused.
        if (type != "Last" && type != "AllLast") {
            co_return std::unexpected(Error{"tick-by-tick trades take the tick type Last or AllLast"});
        }
        if (ticks < 0) co_return std::unexpected(Error{"the number of ticks cannot be negative"});
        const auto version = s->server_version();
        if (version < wire::versions::tick_by_tick) {
            co_return std::unexpected(Error{fmt::format(
                "the gateway (server version {}) is too old for tick-by-tick data, which needs server version {}",
                version, wire::versions::tick_by_tick)});
        }
        // Versions 137 to 139 take the plain request only. At 138, zero ticks without `ignore`
        // passes, but 10 ticks or `ignore` is refused.
        if ((ticks != 0 || ignore) && version < wire::versions::tick_by_tick_ignore_size) {
            co_return std::unexpected(Error{fmt::format(
                "the gateway (server version {}) takes neither a number of ticks nor ignore size, which need server "
                "version {}",
                version, wire::versions::tick_by_tick_ignore_size)});
        }
        if (!s->open()) co_return std::unexpected(closed_error());
        const auto id = s->next_request_id();
        auto replies = std::make_shared<detail::PayloadQueue>(version);
        s->submit(id, replies, wire::request_tick_by_tick(id, c, type, ticks, ignore, version));
        co_return TradeSubscription(detail::Registration(s, id, wire::cancel_tick_by_tick(id)), std::move(replies));
    }(session_, contract, std::move(tick_type), number_of_ticks, ignore_size);
}

async::Task<std::expected<ClientHandle, Error>> connect(std::string address, std::int32_t client_id) {
    auto session = co_await detail::open_session(std::move(address), client_id);
    if (!session) co_return std::unexpected(session.error());
    (*session)->start();
    co_return std::make_shared<Client>(std::move(*session));
}

}  // namespace platform::tws
