#pragma once
// The items routed to one request, between the connection's reader and the request's one
// consumer.
//
// Unbounded on purpose: the reader never waits for a consumer, so one slow subscription
// cannot hold up the others and nothing is dropped. The cost is memory while a consumer
// lags; it is freed as the consumer catches up or releases the subscription (whose release
// also cancels the request at the gateway). The reader stages items on the connection's
// strand and publishes them once per socket read, so the lock is taken once per batch and
// not once per row; the consumer takes everything published in one go and serves it
// without locking.
#include "platform/async/runtime.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::tws::detail {

// The reader's view of a buffer: what it has staged during one read is published at the end.
class Staging {
public:
    virtual ~Staging() = default;
    virtual void publish() = 0;
    bool listed = false;  // strand only: already on the reader's list for this read
};

template <class Item>
class ItemBuffer final : public Staging, public std::enable_shared_from_this<ItemBuffer<Item>> {
public:
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    enum class Take { item, empty, ended };

    // Strand side.
    void stage(Item item) { staged_.push_back(std::move(item)); }
    void publish() override { transfer(false); }
    // Publishes what is staged and marks the end: the consumer gets every item, then `ended`.
    void finish() { transfer(true); }

    // Consumer side; one consumer at a time.
    Take try_take(Item& out) {
        if (taken_.empty()) {
            std::lock_guard lock(mutex_);
            if (shared_.empty()) return ended_ ? Take::ended : Take::empty;
            taken_.swap(shared_);
        }
        out = std::move(taken_.front());
        taken_.pop_front();
        return Take::item;
    }

    // Completes once items are published or the end is marked. Honours cancellation through
    // the handler's cancellation slot (operation_aborted); the items stay for the next call.
    template <class Token>
    auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [self = this->shared_from_this()](auto handler) { self->start_wait(Handler(std::move(handler))); },
            token);
    }

private:
    struct Canceller {
        std::weak_ptr<ItemBuffer> buffer;
        std::uint64_t wait;
        void operator()(boost::asio::cancellation_type type) const {
            using boost::asio::cancellation_type;
            if ((type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)) ==
                cancellation_type::none)
                return;
            if (auto b = buffer.lock()) b->cancel_wait(wait);
        }
    };

    void start_wait(Handler handler) {
        auto slot = handler.get_cancellation_slot();
        std::unique_lock lock(mutex_);
        if (!shared_.empty() || ended_) {
            lock.unlock();
            complete(std::move(handler), {});
            return;
        }
        const auto wait = ++wait_id_;
        if (slot.is_connected()) slot.template emplace<Canceller>(Canceller{this->weak_from_this(), wait});
        waiter_.emplace(std::move(handler));
    }

    void cancel_wait(std::uint64_t wait) {
        std::optional<Handler> handler;
        {
            std::lock_guard lock(mutex_);
            if (!waiter_ || wait_id_ != wait) return;
            handler.swap(waiter_);
        }
        complete(std::move(*handler), boost::asio::error::operation_aborted);
    }

    void transfer(bool end) {
        std::optional<Handler> handler;
        {
            std::lock_guard lock(mutex_);
            if (!staged_.empty()) {
                if (shared_.empty()) {
                    shared_.swap(staged_);
                } else {
                    for (auto& item : staged_) shared_.push_back(std::move(item));
                    staged_.clear();
                }
            }
            if (end) ended_ = true;
            if (waiter_ && (!shared_.empty() || ended_)) handler.swap(waiter_);
        }
        if (handler) complete(std::move(*handler), {});
    }

    // Always posted: the consumer resumes on its own executor, never inside the reader, and
    // never inside the cancellation handler that is running now.
    static void complete(Handler handler, boost::system::error_code ec) {
        auto pool = async::pool_executor();
        auto ex = boost::asio::get_associated_executor(handler, pool);
        boost::asio::post(pool, boost::asio::bind_executor(ex, [handler = std::move(handler), ec]() mutable {
                              if (auto slot = handler.get_cancellation_slot(); slot.is_connected()) slot.clear();
                              std::move(handler)(ec);
                          }));
    }

    std::deque<Item> staged_;  // strand only

    std::mutex mutex_;
    std::deque<Item> shared_;
    bool ended_ = false;
    std::optional<Handler> waiter_;
    std::uint64_t wait_id_ = 0;

    std::deque<Item> taken_;  // consumer only
};

}  // namespace platform::tws::detail
