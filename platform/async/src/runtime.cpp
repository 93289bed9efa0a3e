#include "platform/async/runtime.hpp"

#include <boost/asio/thread_pool.hpp>

#include <pthread.h>

#include <algorithm>
#include <thread>

namespace platform::async {
namespace {

// Worker threads take the name of the thread that starts them. The pool is often first used
// from the GUI's main thread, so it is started from a helper thread named for the pool: the
// workers then read as "async-pool" in ps and debuggers, not as a second "main".
boost::asio::thread_pool* make_pool() {
    boost::asio::thread_pool* created = nullptr;
    std::thread starter([&created] {
        pthread_setname_np(pthread_self(), "async-pool");
        created = new boost::asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
    });
    starter.join();
    return created;
}

boost::asio::thread_pool& pool() {
    // Never destroyed: frames of tasks still suspended at exit must not be torn down under
    // objects that are already gone.
    static auto* pool = make_pool();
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
