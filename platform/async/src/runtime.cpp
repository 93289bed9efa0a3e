#include "platform/async/runtime.hpp"

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace platform::async {
namespace {

boost::asio::thread_pool& pool() {
    // Never destroyed: frames of tasks still suspended at exit must not be torn down under
    // objects that are already gone.
    static auto* pool =
        new boost::asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}

}  // namespace

boost::asio::any_io_executor pool_executor() {
    return pool().get_executor();
}

bool in_pool_thread() {
    return pool().get_executor().running_in_this_thread();
}

}  // namespace platform::async
