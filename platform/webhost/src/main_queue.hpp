#pragma once
// The one way onto the main loop: jobs posted from any thread run on the main thread in the
// order they were posted, in batches, at the priority of high idle sources.
#include "platform/webhost/app.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

typedef struct _GMainContext GMainContext;

namespace platform::webhost::detail {

// Held by shared_ptr: a pending source keeps the queue alive.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
  public:
    using Job = std::move_only_function<void()>;

    explicit MainQueue(GMainContext* context);
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Safe from any thread; never blocks on the main thread.
    void post(Job job);

    // Runs `fn` (returning Status) on the main thread; the awaiting coroutine resumes on its
    // own executor with the result.
    template <class Fn>
    async::Task<Status> call(Fn fn) {
        return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Status)>(
            [this](auto handler, Fn work) {
                post([handler = std::move(handler), work = std::move(work)]() mutable {
                    Status result = work();
                    auto ex = boost::asio::get_associated_executor(handler);
                    boost::asio::post(
                        ex, [handler = std::move(handler), result = std::move(result)]() mutable {
                            std::move(handler)(std::move(result));
                        });
                });
            },
            boost::asio::use_awaitable, std::move(fn));
    }

  private:
    static int drain(void* self);

    GMainContext* context_;
    std::mutex mutex_;
    std::deque<Job> jobs_;
    bool scheduled_ = false;
};

}  // namespace platform::webhost::detail
