#pragma once
// Market-depth and tick-by-tick subscriptions: move-only; releasing one that is still open
// cancels its request at the gateway, exactly once.
#include "platform/async/runtime.hpp"
#include "platform/tws/items.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::tws {

class Client;

namespace detail {
class Session;
class PayloadQueue;

// Keeps a request routed on its session; releasing it stops the routing (replies still in
// flight are dropped by request id) and, while the connection is open, writes the cancel.
class Registration {
public:
    Registration() = default;
    Registration(std::shared_ptr<Session> session, std::int32_t request_id, std::string cancel);
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { release(); }

    std::int32_t request_id() const { return request_id_; }
    void release() noexcept;

private:
    std::shared_ptr<Session> session_;
    std::int32_t request_id_ = 0;
    std::string cancel_;
};
}  // namespace detail

// The items of one request, in the order the gateway sent them. Move-only; one consumer at
// a time.
template <class Item>
class Subscription {
public:
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept = default;

    // The next item; suspends until there is one. After EndOfStream (or on a moved-from
    // subscription) it answers EndOfStream at once. Honours cancellation: an aborted wait
    // throws operation_aborted and takes no item, so nothing is lost for a later call.
    async::Task<Item> next();
    // For consumers of high rates: waits like next(), then moves up to `max` items (at least
    // one) to the end of `out` and returns how many; the items and their order are those
    // next() would give, EndOfStream included. One task step per batch instead of per item.
    async::Task<std::size_t> next_batch(std::vector<Item>& out, std::size_t max);
    // Like next_batch() without waiting: 0 when no item has arrived yet.
    std::size_t try_next_batch(std::vector<Item>& out, std::size_t max);
    std::int32_t request_id() const { return registration_.request_id(); }

private:
    friend class Client;
    Subscription(detail::Registration registration, std::shared_ptr<detail::PayloadQueue> replies);
    // Takes the queue when next() is called, so the task does not depend on `this`.
    static async::Task<Item> next_from(std::shared_ptr<detail::PayloadQueue> replies);
    static async::Task<std::size_t> batch_from(std::shared_ptr<detail::PayloadQueue> replies, std::vector<Item>& out,
                                               std::size_t max);
    static std::size_t take_batch(detail::PayloadQueue* replies, std::vector<Item>& out, std::size_t max);

    detail::Registration registration_;
    std::shared_ptr<detail::PayloadQueue> replies_;
};

// Market depth: level-1 rows, level-2 rows, notices, errors, end of stream.
using DepthSubscription = Subscription<DepthItem>;
// Tick-by-tick trades: trades, errors, end of stream.
using TradeSubscription = Subscription<TradeItem>;

extern template class Subscription<DepthItem>;
extern template class Subscription<TradeItem>;

}  // namespace platform::tws
