#pragma once
// The asynchronous run time: a thread pool sized to the machine, created at its first use.
// Tasks are Boost.Asio C++20 coroutines.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace platform::async {

template <class T = void>
using Task = boost::asio::awaitable<T>;

// The pool's executor. Creates the pool on the first call; safe from any thread.
boost::asio::any_io_executor pool_executor();

}  // namespace platform::async
