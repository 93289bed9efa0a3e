#pragma once
// The events handed to the host and not yet run by the page. Emitting returns at once, so an
// emitter that sends events faster than the page runs them would otherwise queue them without
// bound: on the main loop, then in the web view's messages to its web process. Emitters that
// may do so wait for room first (AppHandle::room_for_events).
#include "platform/async/runtime.hpp"
#include "platform/async/watch.hpp"

#include <cstddef>
#include <mutex>

namespace platform::webhost::detail {

class EventBacklog {
public:
    explicit EventBacklog(std::size_t limit);

    // An event was emitted; any thread.
    void added();
    // An event has run in every page it went to, or went to none; any thread.
    void done();
    // Resumes once fewer than `limit` events are outstanding; at once when they are.
    async::Task<void> room();

private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::size_t outstanding_ = 0;
    async::WatchSender<bool> full_{false};  // sent only when the count crosses the limit
};

}  // namespace platform::webhost::detail
