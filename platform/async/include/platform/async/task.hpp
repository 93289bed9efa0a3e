#pragma once
// Tasks: a coroutine started on the pool, with a handle through which it can be aborted and its
// end awaited. Dropping the handle detaches the task; it runs on to its end all the same.
#include "platform/async/detail/wait.hpp"
#include "platform/async/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <concepts>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform::async {

// How a task ended: it returned, it was aborted through its handle, or it threw (the failure
// is logged at ERROR under "platform::async").
enum class TaskEnd { completed, aborted, failed };

namespace detail {

using TaskStrand = boost::asio::strand<boost::asio::any_io_executor>;

// What a task's handle and its completion share.
class TaskControl {
  public:
    explicit TaskControl(TaskStrand strand) : strand_(std::move(strand)) {}

    const TaskStrand& strand() const { return strand_; }
    boost::asio::cancellation_slot slot() { return signal_.slot(); }

    // On the strand: aborts the task unless it has ended.
    void abort_on_strand();
    // On the strand, once, when the task's frame is gone.
    void finish(std::exception_ptr failure);

    std::optional<TaskEnd> end() const;

    template <class Token>
    auto async_wait_end(Token&& token) {
        return async_wait(
            WaitPlace{nullptr, &mutex_, &joiners_},
            [this](WaitNode& node, Wakeups&) -> std::optional<error_code> {
                if (end_)
                    return error_code{};
                joiners_.push_back(node);
                return std::nullopt;
            },
            std::forward<Token>(token));
    }

  private:
    TaskStrand strand_;
    boost::asio::cancellation_signal signal_;  // emitted on the strand only
    bool abort_requested_ = false;             // strand only
    bool finished_ = false;                    // strand only
    mutable std::mutex mutex_;
    std::optional<TaskEnd> end_;
    WaitList joiners_;
};

// Keeps the callable alive for as long as the coroutine it made runs (a coroutine lambda may
// use its captures), and lets it go before the task is reported as ended.
template <class F>
Task<void> run_owned(F make_task) {
    co_await make_task();
}

Task<TaskEnd> join(std::shared_ptr<TaskControl> control);

}  // namespace detail

class TaskHandle {
  public:
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&&) noexcept = default;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle() = default;

    // Requests the abort; safe from any thread. It takes effect where the task is suspended (a
    // lock, a queue, a timer, a socket, a join, a select), now or at its next suspension;
    // after it every co_await of the task throws operation_aborted. No effect on an ended task.
    void abort();

    // Awaits the task's end, whatever it is; from another task. Any number of joins may wait.
    Task<TaskEnd> join() const { return detail::join(control_); }

    // True once the task has ended; safe from any thread.
    bool finished() const { return control_->end().has_value(); }

  private:
    explicit TaskHandle(std::shared_ptr<detail::TaskControl> control)
        : control_(std::move(control)) {}
    template <class F>
    requires std::invocable<F&> && std::same_as<std::invoke_result_t<F&>, Task<void>>
    friend TaskHandle spawn(F make_task);

    std::shared_ptr<detail::TaskControl> control_;
};

// Starts `make_task()` as a task on the pool, on a strand of its own; safe from any thread. The
// callable itself is moved into the task and lives until the task ends.
template <class F>
requires std::invocable<F&> && std::same_as<std::invoke_result_t<F&>, Task<void>> TaskHandle
spawn(F make_task) {
    auto control = std::make_shared<detail::TaskControl>(boost::asio::make_strand(pool_executor()));
    const detail::TaskStrand strand = control->strand();
    boost::asio::co_spawn(
        strand, [f = std::move(make_task)]() mutable { return detail::run_owned(std::move(f)); },
        boost::asio::bind_cancellation_slot(
            control->slot(),
            boost::asio::bind_executor(
                strand, [control](std::exception_ptr failure) { control->finish(failure); })));
    return TaskHandle(std::move(control));
}

}  // namespace platform::async
