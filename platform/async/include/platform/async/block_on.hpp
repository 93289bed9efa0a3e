#pragma once
// Runs a task from a thread outside the pool and waits for its result: for tests, benchmarks
// and process-level code. Never from a pool thread (it would block a worker): that throws.
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace platform::async {
namespace detail {

template <class A>
struct TaskValue;
template <class T, class E>
struct TaskValue<boost::asio::awaitable<T, E>> {
    using type = T;
};

}  // namespace detail

// `make_task()` returns a Task<T>; block_on returns its T or rethrows what it threw.
template <class F>
auto block_on(F make_task) -> typename detail::TaskValue<std::invoke_result_t<F&>>::type {
    using T = typename detail::TaskValue<std::invoke_result_t<F&>>::type;
    if (in_pool_thread())
        throw std::logic_error("block_on called on a pool thread");
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    spawn([promise, f = std::move(make_task)]() mutable -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await f();
                promise->set_value();
            } else {
                promise->set_value(co_await f());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return result.get();
}

}  // namespace platform::async
