#include "platform/tws/subscription.hpp"

#include "session.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace platform::tws {
namespace detail {

Registration::Registration(std::shared_ptr<Session> session, std::int32_t request_id, std::string cancel)
    : session_(std::move(session)), request_id_(request_id), cancel_(std::move(cancel)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        release();
        session_ = std::move(other.session_);
        request_id_ = other.request_id_;
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

void Registration::release() noexcept {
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
Subscription<Item>::Subscription(detail::Registration registration, std::shared_ptr<detail::ItemBuffer<Item>> items)
    : registration_(std::move(registration)), items_(std::move(items)) {}

template <class Item>
async::Task<Item> Subscription<Item>::next() {
    return next_from(items_);
}

// One coroutine frame per item: the fast path takes from the consumer's batch without a lock.
template <class Item>
async::Task<Item> Subscription<Item>::next_from(std::shared_ptr<detail::ItemBuffer<Item>> buffer) {
    if (!buffer) co_return EndOfStream{};
    Item item;
    for (;;) {
        switch (buffer->try_take(item)) {
            case detail::ItemBuffer<Item>::Take::item:
                co_return item;
            case detail::ItemBuffer<Item>::Take::ended:
                co_return EndOfStream{};
            case detail::ItemBuffer<Item>::Take::empty:
                co_await buffer->async_wait(boost::asio::use_awaitable);
                break;
        }
    }
}

template class Subscription<DepthItem>;
template class Subscription<TradeItem>;

}  // namespace platform::tws
