/*
 * Carries a task from an abort request to the waking of its joiners. Abort and completion both run
 * on the task's strand, so the flags they share need no lock, while the recorded end is guarded by
 * a mutex because other threads read it.
 */
#include "platform/async/task.hpp"

#include "platform/log/log.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>

namespace platform::async {
namespace detail {
namespace {

TaskEnd classify(std::exception_ptr failure, bool abort_requested) {
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        // Both conditions count: operation_aborted without a requested abort, say from a cancelled
        // timer, is logged and reported as failed.
        if (abort_requested && e.code() == boost::asio::error::operation_aborted)
            return TaskEnd::aborted;
        log::get("platform::async")->error("Task failed: {}", e.what());
    } catch (const std::exception& e) {
        log::get("platform::async")->error("Task failed: {}", e.what());
    } catch (...) {
        log::get("platform::async")->error("Task failed: unknown exception");
    }
    return TaskEnd::failed;
}

}  // namespace

void TaskControl::abort_on_strand() {
    // The task may have ended while this call was queued on the strand.
    if (finished_)
        return;
    abort_requested_ = true;
    signal_.emit(boost::asio::cancellation_type::terminal);
}

void TaskControl::finish(std::exception_ptr failure) {
    finished_ = true;
    const TaskEnd result = failure ? classify(failure, abort_requested_) : TaskEnd::completed;
    Wakeups wake;
    {
        std::lock_guard lock(mutex_);
        end_ = result;
        wake.take_all(joiners_);
    }
    // Runs after unlocking, since a woken joiner calls end(), which takes mutex_.
    wake.complete(error_code{});
}

std::optional<TaskEnd> TaskControl::end() const {
    std::lock_guard lock(mutex_);
    return end_;
}

Task<TaskEnd> join(std::shared_ptr<TaskControl> control) {
    for (;;) {
        if (const auto end = control->end())
            co_return *end;
        co_await control->async_wait_end(boost::asio::use_awaitable);
    }
}

}  // namespace detail

void TaskHandle::abort() {
    if (!control_)
        return;
    // The captured pointer keeps the control alive if the handle goes first.
    boost::asio::post(control_->strand(), [control = control_] { control->abort_on_strand(); });
}

}  // namespace platform::async
