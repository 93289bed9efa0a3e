/*
 * Turns the raw records queued for one request into typed items, singly or in batches, and tells
 * the session when the request is released. Decoding runs on the caller's side: a loop takes
 * records from the queue, skips those that decode to nothing, and waits on the queue once it is
 * empty. The end of the stream arrives as an EndOfStream item after the last record.
 */
#include "platform/tws/subscription.hpp"

#include "replies.hpp"
#include "session.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace platform::tws {
namespace detail {

Registration::Registration(std::shared_ptr<Session> session, std::int32_t request_id, std::string cancel)
    : session_(std::move(session)), request_id_(request_id), cancel_(std::move(cancel)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // The request held so far must go first: once its session and id are overwritten, nothing
        // here could release it.
        release();
        session_ = std::move(other.session_);
        request_id_ = other.request_id_;
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

void Registration::release() noexcept {
    // A null session marks a registration that holds nothing, so a second release, or one after a
    // move, does nothing.
    if (!session_) return;
    auto session = std::move(session_);
    session_.reset();
    try {
        session->release(request_id_, std::move(cancel_));
    } catch (...) {
        // Only allocation can fail here; the close of the connection ends the request anyway.
    }
}

}  // namespace detail

template <class Item>
Subscription<Item>::Subscription(detail::Registration registration, std::shared_ptr<detail::PayloadQueue> replies)
    : registration_(std::move(registration)), replies_(std::move(replies)) {}

template <class Item>
async::Task<Item> Subscription<Item>::next() {
    // The coroutine holds its own reference to the queue, which therefore outlives this object if
    // the task is still pending.
    return next_from(replies_);
}

namespace {

// The unused pointer only selects the overload by item type; callers pass null.
std::optional<DepthItem> item_of(const detail::Record& r, int v, DepthItem*) { return detail::depth_item(r, v); }
std::optional<TradeItem> item_of(const detail::Record& r, int v, TradeItem*) { return detail::trade_item(r, v); }

bool add_item(const detail::Record& r, int v, std::vector<DepthItem>& out) { return detail::add_depth_item(r, v, out); }
bool add_item(const detail::Record& r, int v, std::vector<TradeItem>& out) {
    auto item = detail::trade_item(r, v);
    if (item) out.push_back(std::move(*item));
    return item.has_value();
}

}  // namespace

// One coroutine frame per item; the records are read without a lock once taken.
template <class Item>
async::Task<Item> Subscription<Item>::next_from(std::shared_ptr<detail::PayloadQueue> replies) {
    if (!replies) co_return EndOfStream{};
    for (;;) {
        bool ended = false;
        if (const auto record = replies->take(ended)) {
            if (auto item = item_of(*record, replies->server_version(), static_cast<Item*>(nullptr))) {
                co_return std::move(*item);
            }
            continue;
        }
        if (ended) co_return EndOfStream{};
        // Records published since take() are not missed: the wait checks the queue under its lock
        // and completes at once if there are any.
        co_await replies->async_wait(boost::asio::use_awaitable);
    }
}

template <class Item>
async::Task<std::size_t> Subscription<Item>::next_batch(std::vector<Item>& out, std::size_t max) {
    return batch_from(replies_, out, max);
}

template <class Item>
std::size_t Subscription<Item>::try_next_batch(std::vector<Item>& out, std::size_t max) {
    return take_batch(replies_.get(), out, max);
}

template <class Item>
std::size_t Subscription<Item>::take_batch(detail::PayloadQueue* replies, std::vector<Item>& out, std::size_t max) {
    if (!replies) {
        out.emplace_back(EndOfStream{});
        return 1;
    }
    bool ended = false;
    std::size_t added = 0;
    while (added < max) {
        const auto record = replies->take(ended);
        if (!record) break;
        // Skipped records add 0, so they do not count towards max.
        added += add_item(*record, replies->server_version(), out);
    }
    // The end is reported only by a call that added nothing. With three last rows and max 10, this
    // call returns 3 and the next returns 1, the EndOfStream.
    if (added == 0 && ended) {
        out.emplace_back(EndOfStream{});
        return 1;
    }
    return added;
}

template <class Item>
async::Task<std::size_t> Subscription<Item>::batch_from(std::shared_ptr<detail::PayloadQueue> replies,
                                                        std::vector<Item>& out, std::size_t max) {
    for (;;) {
        // Zero means nothing yet, so max must be at least 1; `out` must outlive the task.
        if (const auto added = take_batch(replies.get(), out, max)) co_return added;
        co_await replies->async_wait(boost::asio::use_awaitable);
    }
}

template class Subscription<DepthItem>;
template class Subscription<TradeItem>;

}  // namespace platform::tws
