#pragma once
// The replies routed to one request, between the connection's reader and the request's one
// consumer, kept as the gateway's own bytes. The reader only frames and routes; the consumer
// decodes on its own thread, so a busy subscription costs the reader little and never holds
// up the others.
//
// Nothing is ever dropped. The reader does not wait for a consumer that lags by less than the
// session's backlog limit (the payload plus 4 bytes, about 45 bytes a depth row, are kept
// meanwhile); beyond it, the session stops reading the socket until this consumer has taken
// its backlog (see session.hpp), so memory stays bounded and TCP holds the gateway back.
//
// Three byte batches change hands: the reader appends to its staging batch on the
// connection's strand and publishes it once per socket read (one lock per batch, not per
// row); the consumer takes the whole published batch and reads it without locking; its
// emptied batch goes back to the reader. So a steady stream allocates nothing per row. Each
// side's fields sit on their own cache line.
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
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::tws::detail {

// One entry: a payload from the gateway, or a failure the client found itself (its text).
struct Record {
    std::string_view bytes;
    bool client_failure = false;
};

class PayloadQueue final : public std::enable_shared_from_this<PayloadQueue> {
public:
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    explicit PayloadQueue(int server_version) : server_version_(server_version) {}
    int server_version() const { return server_version_; }

    // Strand side. `frames`: whole frames as the gateway sent them, length prefixes included.
    void append_frames(std::string_view frames) { staged_.append(frames); }
    void append_failure(std::string_view text) { put(text, kFailureBit); }
    void publish() { transfer(false); }
    // Publishes what is staged and marks the end: the consumer gets every record, then none.
    void finish() { transfer(true); }
    bool listed = false;  // strand only: already on the reader's list for this read

    // Strand side: the bytes published that the consumer has not taken yet.
    std::size_t backlog() const {
        std::lock_guard lock(mutex_);
        return shared_.size();
    }
    // Strand side: runs `wake` once, on the consumer's thread, when the consumer next takes the
    // published bytes. False (and `wake` is dropped) when there is nothing to take.
    bool on_taken(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        if (shared_.empty()) return false;
        on_taken_ = std::move(wake);
        return true;
    }

    // Consumer side; one consumer at a time. The record's bytes stay valid until the next call.
    // nullopt when there is nothing yet (`ended` tells whether there never will be).
    std::optional<Record> take(bool& ended) {
        if (next_ == taken_.size()) {
            taken_.clear();
            next_ = 0;
            std::function<void()> wake;
            {
                std::lock_guard lock(mutex_);
                ended = ended_;
                if (shared_.empty()) return std::nullopt;
                taken_.swap(shared_);
                wake.swap(on_taken_);
            }
            if (wake) wake();
        }
        const auto* h = reinterpret_cast<const unsigned char*>(taken_.data() + next_);
        const std::uint32_t head = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) |
                                   (std::uint32_t{h[2]} << 8) | std::uint32_t{h[3]};
        const std::size_t size = head & ~kFailureBit;
        const Record record{std::string_view(taken_.data() + next_ + sizeof head, size), (head & kFailureBit) != 0};
        next_ += sizeof head + size;
        return record;
    }

    // Completes once records are published or the end is marked. Honours cancellation through
    // the handler's cancellation slot (operation_aborted); the records stay for the next call.
    template <class Token>
    auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [self = shared_from_this()](auto handler) { self->start_wait(Handler(std::move(handler))); }, token);
    }

private:
    static constexpr std::uint32_t kFailureBit = 0x80000000u;
    static constexpr std::size_t kLine = 64;

    struct Canceller {
        std::weak_ptr<PayloadQueue> queue;
        std::uint64_t wait;
        void operator()(boost::asio::cancellation_type type) const {
            using boost::asio::cancellation_type;
            if ((type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)) ==
                cancellation_type::none)
                return;
            if (auto q = queue.lock()) q->cancel_wait(wait);
        }
    };

    // Records are kept in the wire's framing (a big-endian length, then the bytes) so that
    // frames can be copied in as they arrived; frames are far shorter than kFailureBit.
    void put(std::string_view bytes, std::uint32_t flags) {
        const auto head = static_cast<std::uint32_t>(bytes.size()) | flags;
        const char prefix[4] = {static_cast<char>(head >> 24), static_cast<char>(head >> 16),
                                static_cast<char>(head >> 8), static_cast<char>(head)};
        staged_.append(prefix, sizeof prefix);
        staged_.append(bytes);
    }

    void start_wait(Handler handler) {
        auto slot = handler.get_cancellation_slot();
        std::unique_lock lock(mutex_);
        if (!shared_.empty() || ended_) {
            lock.unlock();
            complete(std::move(handler), {});
            return;
        }
        const auto wait = ++wait_id_;
        if (slot.is_connected()) slot.template emplace<Canceller>(Canceller{weak_from_this(), wait});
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
                    shared_ += staged_;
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

    const int server_version_;

    alignas(kLine) std::string staged_;  // strand only

    alignas(kLine) mutable std::mutex mutex_;
    std::string shared_;
    std::function<void()> on_taken_;
    bool ended_ = false;
    std::optional<Handler> waiter_;
    std::uint64_t wait_id_ = 0;

    alignas(kLine) std::string taken_;  // consumer only
    std::size_t next_ = 0;
};

}  // namespace platform::tws::detail
