#pragma once
// The asynchronous run time: a thread pool sized to the machine, created at its first use.
// Tasks are Boost.Asio C++20 coroutines; start them with spawn() (task.hpp), which gives each
// task a strand of its own.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace platform::async {

template <class T = void>
using Task = boost::asio::awaitable<T>;

// The pool's executor. Creates the pool on the first call; safe from any thread.
boost::asio::any_io_executor pool_executor();

// True on a thread of the pool (where nothing may block).
bool in_pool_thread();

}  // namespace platform::async
