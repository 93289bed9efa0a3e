#include "orlith/ibkr/forwarders.hpp"

#include "conversions.hpp"
#include "logger.hpp"
#include "platform/async/detail/wait.hpp"
#include "platform/async/task.hpp"
#include "platform/tws/items.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace orlith::ibkr {
namespace {

using platform::async::Sender;
using platform::async::Task;
namespace tws = platform::tws;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// What one item of a subscription asks of its forwarder: queue a message, take the next
// item, or stop because the stream has ended.
struct Skip {};
struct End {};
template <class Message>
using Step = std::variant<Message, Skip, End>;

// Items taken from a subscription at a time: one task step per batch rather than per item,
// while the forwarder holds only a few items beyond its queue.
constexpr std::size_t kBatch = 64;

template <class Subscription>
struct ItemOf;
template <class Item>
struct ItemOf<tws::Subscription<Item>> {
    using type = Item;
};

// Waits for the next batch of items, or for the receiving end to go (false), whichever comes
// first: a quiet subscription must not keep a stopped run's forwarder, and with it the
// connection, alive.
template <class Subscription, class Item, class Message>
Task<bool> next_batch_or_gone(Subscription& subscription, std::vector<Item>& items,
                              Sender<Message>& sender) {
    namespace asio = boost::asio;
    if (subscription.try_next_batch(items, kBatch) > 0) {
        co_return true;
    }
    // Both waits complete on this task's strand, so the group's cancellation stays there.
    const auto strand = co_await asio::this_coro::executor;
    const auto [order, batch_error, added, gone_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(strand, subscription.next_batch(items, kBatch),
                           asio::bind_executor(strand, asio::deferred)),
            sender.async_wait_receiver_gone(asio::bind_executor(strand, asio::deferred)))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    co_await platform::async::detail::throw_if_aborted();
    if (!gone_error) {
        co_return false;
    }
    if (batch_error) {
        std::rethrow_exception(batch_error);
    }
    co_return added > 0;
}

// Forwards every item until the stream ends (false) or the receiving end is gone (true),
// found at a send or while waiting for the next item. While a send waits for a slot, no
// further batch is taken from the subscription.
template <class Subscription, class Message, class ToStep>
Task<bool> forward_items(Subscription& subscription, Sender<Message>& sender, ToStep to_step) {
    std::vector<typename ItemOf<Subscription>::type> items;
    items.reserve(kBatch);
    for (;;) {
        items.clear();
        if (!co_await next_batch_or_gone(subscription, items, sender)) {
            co_return true;
        }
        for (auto& item : items) {
            Step<Message> step = to_step(std::move(item));
            if (std::holds_alternative<End>(step)) {
                co_return false;
            }
            if (auto* message = std::get_if<Message>(&step)) {
                if (!co_await sender.send(std::move(*message))) {
                    co_return true;
                }
            }
        }
    }
}

Step<book::DepthUpdate> depth_step(tws::DepthItem item, const std::string& symbol) {
    using S = Step<book::DepthUpdate>;
    return std::visit(
        Overloaded{[](tws::DepthRowL1& row) -> S { return depth_update(row); },
                   [](tws::DepthRowL2& row) -> S { return depth_update(std::move(row)); },
                   [&](tws::Notice& notice) -> S {
                       logger().warn("Depth notice for {}: {}", symbol, notice.message);
                       return Skip{};
                   },
                   [&](tws::SubscriptionError& error) -> S {
                       logger().warn("Depth error for {}: {}", symbol, tws::display(error));
                       return Skip{};
                   },
                   [](tws::EndOfStream&) -> S { return End{}; }},
        item);
}

Step<book::TradeUpdate> trade_step(tws::TradeItem item, const std::string& symbol) {
    using S = Step<book::TradeUpdate>;
    return std::visit(
        Overloaded{[](tws::Trade& trade) -> S { return trade_update(std::move(trade)); },
                   [&](tws::SubscriptionError& error) -> S {
                       logger().warn("Trade tick error for {}: {}", symbol, tws::display(error));
                       return Skip{};
                   },
                   [](tws::EndOfStream&) -> S { return End{}; }},
        item);
}

}  // namespace

Task<void> depth_forwarder_task(tws::Contract contract, std::string symbol,
                                tws::ClientHandle client, Sender<book::DepthUpdate> sender,
                                std::int32_t rows) {
    auto subscribed = co_await client->market_depth(contract, rows, true);
    if (!subscribed) {
        logger().error("Failed to subscribe to market depth for {}: {}", symbol,
                       subscribed.error().display());
        co_return;
    }
    logger().info("Market depth subscription active for {}", symbol);
    std::optional<tws::DepthSubscription> subscription(std::move(*subscribed));
    const bool receiver_gone = co_await forward_items(
        *subscription, sender,
        [&symbol](tws::DepthItem item) { return depth_step(std::move(item), symbol); });
    if (receiver_gone) {
        logger().debug("Depth receiver dropped for {}", symbol);
    }
    logger().warn("Market depth stream ended for {}", symbol);
    subscription.reset();  // cancels the request at the broker while the connection is open
}

Task<void> trade_forwarder_task(tws::Contract contract, std::string symbol,
                                tws::ClientHandle client, Sender<book::TradeUpdate> sender) {
    auto subscribed = co_await client->tick_by_tick(contract, "AllLast", 0, false);
    if (!subscribed) {
        logger().error("Failed to subscribe to trades for {}: {}", symbol,
                       subscribed.error().display());
        co_return;
    }
    logger().info("Trade tick subscription active for {}", symbol);
    std::optional<tws::TradeSubscription> subscription(std::move(*subscribed));
    const bool receiver_gone = co_await forward_items(
        *subscription, sender,
        [&symbol](tws::TradeItem item) { return trade_step(std::move(item), symbol); });
    if (receiver_gone) {
        logger().debug("Trade receiver dropped for {}", symbol);
    }
    logger().warn("Trade tick stream ended for {}", symbol);
    subscription.reset();  // cancels the request at the broker while the connection is open
}

platform::async::Receiver<book::DepthUpdate> subscribe_market_depth(const tws::ClientHandle& client,
                                                                    std::string_view symbol,
                                                                    std::int32_t rows) {
    auto contract = tws::stock(std::string(symbol));
    auto [sender, receiver] = platform::async::bounded_queue<book::DepthUpdate>(kQueueCapacity);
    logger().info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
    // `client = client`, not `client`: a plain capture of a const reference makes a const
    // member, which std::move would copy, and the task's callable would keep a share.
    platform::async::spawn([contract = std::move(contract), symbol = std::string(symbol),
                            client = client, sender = std::move(sender), rows]() mutable {
        return depth_forwarder_task(std::move(contract), std::move(symbol), std::move(client),
                                    std::move(sender), rows);
    });
    return std::move(receiver);
}

platform::async::Receiver<book::TradeUpdate> subscribe_trades(const tws::ClientHandle& client,
                                                              std::string_view symbol) {
    auto contract = tws::stock(std::string(symbol));
    auto [sender, receiver] = platform::async::bounded_queue<book::TradeUpdate>(kQueueCapacity);
    logger().info("Subscribing to tick-by-tick trades for {}", symbol);
    platform::async::spawn([contract = std::move(contract), symbol = std::string(symbol),
                            client = client, sender = std::move(sender)]() mutable {
        return trade_forwarder_task(std::move(contract), std::move(symbol), std::move(client),
                                    std::move(sender));
    });
    return std::move(receiver);
}

}  // namespace orlith::ibkr
