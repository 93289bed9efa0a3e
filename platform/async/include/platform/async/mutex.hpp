#pragma once
// An asynchronous mutex guarding a value. Waiting for it suspends the task, not the thread;
// waiters get it in the order in which they began to wait (the releasing holder hands it
// straight to the first one); the holder may keep it across other awaits. An aborted waiter
// leaves the queue of waiters; one that was handed the lock just as it was aborted resumes
// holding it and releases it as its task unwinds.
//
// AsyncMutex<> (the value std::monostate) guards nothing and serves as a plain lock.
#include "platform/async/detail/wait.hpp"
#include "platform/async/runtime.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <concepts>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace platform::async {
namespace detail {

// Ownership and the waiters, without the value.
class LockCore {
  public:
    bool try_acquire();
    // Releases, or hands the lock to the first waiter.
    void release();
    std::size_t waiting() const;

    // Completes once the lock is this waiter's.
    template <class Token>
    auto async_acquire(Token&& token) {
        return async_wait(
            WaitPlace{nullptr, &mutex_, &waiters_},
            [this](WaitNode& node, Wakeups&) -> std::optional<error_code> {
                if (!locked_) {
                    locked_ = true;
                    return error_code{};
                }
                waiters_.push_back(node);
                return std::nullopt;
            },
            std::forward<Token>(token));
    }

  private:
    mutable std::mutex mutex_;
    bool locked_ = false;
    WaitList waiters_;
};

}  // namespace detail

template <class T = std::monostate>
class AsyncMutex {
  public:
    // Access to the value while the lock is held; releases it when it goes.
    class Guard {
      public:
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        T& operator*() const { return mutex_->value_; }
        T* operator->() const { return &mutex_->value_; }

        // Releases the lock early; the guard is empty afterwards.
        void unlock() {
            if (mutex_)
                std::exchange(mutex_, nullptr)->core_.release();
        }
        bool owns_lock() const { return mutex_ != nullptr; }

      private:
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        friend class AsyncMutex;
        AsyncMutex* mutex_;
    };

    AsyncMutex() requires std::default_initializable<T> : value_() {}
    explicit AsyncMutex(T value) : value_(std::move(value)) {}
    // The mutex must outlive every guard and every waiter.
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;
    ~AsyncMutex() = default;

    // Suspends until the lock is the caller's.
    Task<Guard> lock() {
        if (!core_.try_acquire())
            co_await core_.async_acquire(boost::asio::use_awaitable);
        co_return Guard(this);
    }

    // The lock if it is free now.
    std::optional<Guard> try_lock() {
        if (!core_.try_acquire())
            return std::nullopt;
        return Guard(this);
    }

    // How many tasks wait for the lock now.
    std::size_t waiting() const { return core_.waiting(); }

  private:
    detail::LockCore core_;
    T value_;
};

}  // namespace platform::async
