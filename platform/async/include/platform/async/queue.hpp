#pragma once
// A bounded multi-producer, single-consumer first-in-first-out queue.
//
// A send suspends while the queue is full and completes once its message has a slot; waiting
// senders get slots in the order in which they began to wait. A send fails (returns false,
// the message is discarded) once the receiving end is gone, also while it waits. The receiver
// gets every message queued and then "closed" once every sending end is gone. A sender can also
// wait for the receiving end to go, without sending. The queue never
// drops, overwrites or reorders a message.
//
// A receive only waits for the queue to become ready and then takes a message without
// suspending, so an aborted receive (or select) never takes a message: it stays queued.
#include "platform/async/detail/wait.hpp"
#include "platform/async/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace platform::async {

enum class TryRecvError { empty, closed };

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
class QueueState : public std::enable_shared_from_this<QueueState<T>> {
  public:
    explicit QueueState(std::size_t capacity) : capacity_(capacity) {}

    // Queues `value` if there is room; otherwise leaves it where it is.
    enum class Push { queued, full, receiver_gone };
    Push try_push(T& value) {
        Wakeups wake;
        std::lock_guard lock(mutex_);
        return push_locked(value, wake);
    }

    // Waits for a slot; on success `value` has been moved into the queue. Completes with
    // broken_pipe when the receiving end is gone.
    template <class Token>
    auto async_push(T& value, Token&& token) {
        return async_wait(
            place(send_waiters_),
            [this, &value](WaitNode& node, Wakeups& wake) -> std::optional<error_code> {
                switch (push_locked(value, wake)) {
                    case Push::queued:
                        return error_code{};
                    case Push::receiver_gone:
                        return boost::asio::error::broken_pipe;
                    case Push::full:
                        break;
                }
                node.context = &value;
                send_waiters_.push_back(node);
                return std::nullopt;
            },
            std::forward<Token>(token));
    }

    // Waits until the receiving end is gone; takes nothing.
    template <class Token>
    auto async_wait_receiver_gone(Token&& token) {
        return async_wait(
            place(gone_waiters_),
            [this](WaitNode& node, Wakeups&) -> std::optional<error_code> {
                if (!receiver_alive_)
                    return error_code{};
                gone_waiters_.push_back(node);
                return std::nullopt;
            },
            std::forward<Token>(token));
    }

    std::expected<T, TryRecvError> try_pop() {
        Wakeups granted;  // the sender whose message took the freed slot
        std::lock_guard lock(mutex_);
        if (buffer_.empty()) {
            if (senders_ == 0)
                return std::unexpected(TryRecvError::closed);
            return std::unexpected(TryRecvError::empty);
        }
        T value = std::move(buffer_.front());
        buffer_.pop_front();
        // The slot goes to the first waiting sender: its message moves in behind the others.
        if (WaitNode* node = granted.take_front(send_waiters_))
            buffer_.push_back(std::move(*static_cast<T*>(node->context)));
        return value;
    }

    // Waits until a message is queued or no sender is left; takes nothing.
    template <class Token>
    auto async_wait_ready(Token&& token) {
        return async_wait(
            place(recv_waiters_),
            [this](WaitNode& node, Wakeups&) -> std::optional<error_code> {
                if (!buffer_.empty() || senders_ == 0)
                    return error_code{};
                recv_waiters_.push_back(node);
                return std::nullopt;
            },
            std::forward<Token>(token));
    }

    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }

    void remove_sender() {
        Wakeups wake;
        std::lock_guard lock(mutex_);
        if (--senders_ == 0)
            wake.take_all(recv_waiters_);
    }

    // The receiving end is gone: queued messages are dropped, every waiting sender fails and
    // whoever waits for this is woken.
    void close_receiver() {
        std::deque<T> dropped;
        Wakeups failed;
        Wakeups gone;
        {
            std::lock_guard lock(mutex_);
            receiver_alive_ = false;
            dropped.swap(buffer_);
            failed.take_all(send_waiters_);
            gone.take_all(gone_waiters_);
        }
        failed.complete(boost::asio::error::broken_pipe);
    }

    std::size_t capacity() const { return capacity_; }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return buffer_.size();
    }

    bool receiver_alive() const {
        std::lock_guard lock(mutex_);
        return receiver_alive_;
    }

  private:
    Push push_locked(T& value, Wakeups& wake) {
        if (!receiver_alive_)
            return Push::receiver_gone;
        if (buffer_.size() >= capacity_)
            return Push::full;
        buffer_.push_back(std::move(value));
        wake.take_all(recv_waiters_);
        return Push::queued;
    }

    WaitPlace place(WaitList& list) { return WaitPlace{this->shared_from_this(), &mutex_, &list}; }

    mutable std::mutex mutex_;
    const std::size_t capacity_;
    std::deque<T> buffer_;
    std::size_t senders_ = 1;
    bool receiver_alive_ = true;
    WaitList send_waiters_;  // nodes carry the waiting message (T*)
    WaitList recv_waiters_;
    WaitList gone_waiters_;
};

}  // namespace detail

// A sending end. Copies are further sending ends; the queue closes when the last one goes.
template <class T>
class Sender {
  public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_)
            state_->add_sender();
    }
    Sender& operator=(const Sender& other) {
        if (this != &other)
            *this = Sender(other);
        return *this;
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // True once the message is queued; false, with the message discarded, when the receiving
    // end is gone (before or during the wait). Suspends while the queue is full.
    Task<bool> send(T value) {
        switch (state_->try_push(value)) {
            case Push::queued:
                co_return true;
            case Push::receiver_gone:
                co_return false;
            case Push::full:
                break;
        }
        const auto [ec] =
            co_await state_->async_push(value, boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec == boost::asio::error::operation_aborted)
            throw boost::system::system_error(ec);
        co_return !ec;
    }

    // False once the receiving end is gone.
    bool receiver_alive() const { return state_->receiver_alive(); }

    // Completes (with success) once the receiving end is gone, at once if it already is; takes
    // nothing. Honours cancellation (operation_aborted). Lets a sender that waits for
    // something else to send notice that nobody will take it.
    template <class Token>
    auto async_wait_receiver_gone(Token&& token) {
        return state_->async_wait_receiver_gone(std::forward<Token>(token));
    }

  private:
    using Push = typename detail::QueueState<T>::Push;
    explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> bounded_queue(std::size_t capacity);

    void release() {
        if (state_)
            state_->remove_sender();
        state_.reset();
    }

    std::shared_ptr<detail::QueueState<T>> state_;
};

// The receiving end; dropping it makes every send fail.
template <class T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // The next message in queue order; std::nullopt once the queue is empty and every sender
    // is gone. Suspends while the queue is empty.
    Task<std::optional<T>> recv() {
        for (;;) {
            auto next = state_->try_pop();
            if (next)
                co_return std::move(*next);
            if (next.error() == TryRecvError::closed)
                co_return std::nullopt;
            co_await state_->async_wait_ready(boost::asio::use_awaitable);
            co_await detail::throw_if_aborted();
        }
    }

    // Takes the next message without suspending.
    std::expected<T, TryRecvError> try_recv() { return state_->try_pop(); }

    // Completes when a message is queued or the queue has closed; takes nothing. Used by select.
    template <class Token>
    auto async_wait_ready(Token&& token) {
        return state_->async_wait_ready(std::forward<Token>(token));
    }

    std::size_t size() const { return state_->size(); }
    std::size_t capacity() const { return state_->capacity(); }

  private:
    explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> bounded_queue(std::size_t capacity);

    void release() {
        if (state_)
            state_->close_receiver();
        state_.reset();
    }

    std::shared_ptr<detail::QueueState<T>> state_;
};

// A queue holding at most `capacity` messages (at least 1), with one sending end and its
// receiving end.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_queue(std::size_t capacity) {
    if (capacity == 0)
        throw std::invalid_argument("bounded_queue: capacity must be at least 1");
    auto state = std::make_shared<detail::QueueState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace platform::async
