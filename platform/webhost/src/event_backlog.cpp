#include "event_backlog.hpp"

namespace platform::webhost::detail {

EventBacklog::EventBacklog(std::size_t limit) : limit_(limit) {}

void EventBacklog::added() {
    std::lock_guard lock(mutex_);
    if (++outstanding_ == limit_)
        full_.send(true);
}

void EventBacklog::done() {
    std::lock_guard lock(mutex_);
    if (outstanding_ == 0)
        return;
    if (outstanding_-- == limit_)
        full_.send(false);
}

async::Task<void> EventBacklog::room() {
    auto full = full_.subscribe();
    // borrow() marks the value seen, so a change in between makes changed() return at once.
    while (full.borrow()) {
        if (!co_await full.changed())
            co_return;
    }
}

}  // namespace platform::webhost::detail
