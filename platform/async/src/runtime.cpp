#include "platform/async/runtime.hpp"

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace platform::async {

boost::asio::any_io_executor pool_executor() {
    // Never destroyed: frames of tasks still suspended at exit must not be torn down under
    // objects that are already gone.
    static auto* pool = new boost::asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool->get_executor();
}

}  // namespace platform::async
