#pragma once
// A watch channel of one value: one sender, any number of receivers. A send replaces the value
// and wakes every receiver waiting for a change; dropping the sender closes the channel and
// wakes them too. Each receiver remembers which value it last looked at.
#include "platform/async/detail/wait.hpp"
#include "platform/async/runtime.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::async {

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;

namespace detail {

template <class T>
class WatchState : public std::enable_shared_from_this<WatchState<T>> {
  public:
    explicit WatchState(T initial) : value_(std::move(initial)) {}

    void publish(T value) {
        std::optional<T> old;  // destroyed after unlocking
        Wakeups wake;
        std::lock_guard lock(mutex_);
        old.emplace(std::exchange(value_, std::move(value)));
        ++version_;
        wake.take_all(waiters_);
    }

    void close() {
        Wakeups wake;
        std::lock_guard lock(mutex_);
        closed_ = true;
        wake.take_all(waiters_);
    }

    std::pair<T, std::uint64_t> read() const {
        std::lock_guard lock(mutex_);
        return {value_, version_};
    }

    std::uint64_t version() const {
        std::lock_guard lock(mutex_);
        return version_;
    }

    // True: a value newer than `seen` (which is moved up to it); false: the sender is gone and
    // nothing newer was published; nothing: neither yet.
    std::optional<bool> poll(std::uint64_t& seen) const {
        std::lock_guard lock(mutex_);
        if (version_ != seen) {
            seen = version_;
            return true;
        }
        if (closed_)
            return false;
        return std::nullopt;
    }

    // Completes when a value newer than `seen` is published or the sender is gone.
    template <class Token>
    auto async_wait_change(std::uint64_t seen, Token&& token) {
        return async_wait(
            WaitPlace{this->shared_from_this(), &mutex_, &waiters_},
            [this, seen](WaitNode& node, Wakeups&) -> std::optional<error_code> {
                if (version_ != seen || closed_)
                    return error_code{};
                waiters_.push_back(node);
                return std::nullopt;
            },
            std::forward<Token>(token));
    }

  private:
    mutable std::mutex mutex_;
    T value_;
    std::uint64_t version_ = 0;
    bool closed_ = false;
    WaitList waiters_;
};

}  // namespace detail

// The receiving side; copies are independent receivers that start out having seen what the
// original had seen. Safe to use from one task at a time.
template <class T>
class WatchReceiver {
  public:
    // True when a value was published since this receiver last looked (it now counts as seen);
    // false once the sender is gone and nothing newer is left to see. Suspends until one of the
    // two holds.
    Task<bool> changed() {
        for (;;) {
            if (const auto change = poll())
                co_return *change;
            co_await async_wait_change(boost::asio::use_awaitable);
            co_await detail::throw_if_aborted();
        }
    }

    // The current value; it counts as seen from now on.
    T borrow() const {
        auto [value, version] = state_->read();
        seen_ = version;
        return value;
    }

    // changed() without suspending: nothing when neither holds yet.
    std::optional<bool> poll() { return state_->poll(seen_); }

    // Completes when changed() would not suspend; marks nothing seen. Used by select.
    template <class Token>
    auto async_wait_change(Token&& token) {
        return state_->async_wait_change(seen_, std::forward<Token>(token));
    }

  private:
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
        : state_(std::move(state)), seen_(seen) {}
    friend class WatchSender<T>;

    std::shared_ptr<detail::WatchState<T>> state_;
    mutable std::uint64_t seen_;
};

// The sending side; move-only. Dropping it closes the channel.
template <class T>
class WatchSender {
  public:
    explicit WatchSender(T initial)
        : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    ~WatchSender() { release(); }

    // Replaces the value and wakes every waiting receiver (also when none is left: no effect).
    void send(T value) { state_->publish(std::move(value)); }

    // A new receiver, which counts the current value as seen.
    WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_, state_->version()); }

  private:
    void release() {
        if (state_)
            state_->close();
        state_.reset();
    }

    std::shared_ptr<detail::WatchState<T>> state_;
};

// A channel holding `initial`, with its sender and a first receiver (which counts `initial`
// as seen).
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
    WatchSender<T> sender(std::move(initial));
    WatchReceiver<T> receiver = sender.subscribe();
    return {std::move(sender), std::move(receiver)};
}

}  // namespace platform::async
