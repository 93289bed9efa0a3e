#pragma once
// Runs coroutines of the client on the run time's pool from a test's thread.
#include "platform/async/runtime.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

namespace tws_test {

// A task running on its own strand of the pool, which the test can abort (terminal
// cancellation through the task's cancellation slot) and wait for.
template <class T>
class Running {
public:
    explicit Running(platform::async::Task<T> task)
        : strand_(boost::asio::make_strand(platform::async::pool_executor())),
          signal_(std::make_shared<boost::asio::cancellation_signal>()),
          promise_(std::make_shared<std::promise<T>>()),
          result_(promise_->get_future()) {
        auto body = [promise = promise_, task = std::move(task)]() mutable -> platform::async::Task<void> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                promise->set_value();
            } else {
                promise->set_value(co_await std::move(task));
            }
        };
        // The result is set inside the task, before the task has wound down; the signal must
        // stay until the completion handler, since the task's frame refers to it until then.
        boost::asio::co_spawn(strand_, std::move(body),
                              boost::asio::bind_cancellation_slot(
                                  signal_->slot(), [promise = promise_, signal = signal_](std::exception_ptr e) {
                                      if (e) promise->set_exception(e);
                                  }));
    }

    void abort() {
        boost::asio::post(strand_, [signal = signal_] { signal->emit(boost::asio::cancellation_type::terminal); });
    }

    bool finished_within(std::chrono::milliseconds limit) {
        return result_.wait_for(limit) == std::future_status::ready;
    }

    // The task's result (or its exception). A task that hangs ends the test program: the
    // suite must not wait forever, and the task may still use the test's objects.
    T get(std::chrono::seconds limit = std::chrono::seconds(20)) {
        if (result_.wait_for(limit) != std::future_status::ready) {
            std::fprintf(stderr, "a task did not finish within %lld s\n", static_cast<long long>(limit.count()));
            std::abort();
        }
        return result_.get();
    }

private:
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<boost::asio::cancellation_signal> signal_;
    std::shared_ptr<std::promise<T>> promise_;
    std::future<T> result_;
};

// True when the task ended by operation_aborted, as an aborted Asio task does.
template <class T>
bool ended_by_abort(Running<T>& task) {
    try {
        (void)task.get();
    } catch (const boost::system::system_error& e) {
        return e.code() == boost::asio::error::operation_aborted;
    }
    return false;
}

template <class T>
T run(platform::async::Task<T> task) {
    return Running<T>(std::move(task)).get();
}

// "a|b||" with NUL for every '|': the payload notation of protocol notes.
inline std::string nul(std::string_view bars) {
    std::string out(bars);
    for (auto& c : out) {
        if (c == '|') c = '\0';
    }
    return out;
}

}  // namespace tws_test
