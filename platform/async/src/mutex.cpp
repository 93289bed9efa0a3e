#include "platform/async/mutex.hpp"

namespace platform::async::detail {

bool LockCore::try_acquire() {
    std::lock_guard lock(mutex_);
    if (locked_)
        return false;
    locked_ = true;
    return true;
}

void LockCore::release() {
    Wakeups next;  // the waiter the lock is handed to: it stays locked for it
    std::lock_guard lock(mutex_);
    if (!next.take_front(waiters_))
        locked_ = false;
}

std::size_t LockCore::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace platform::async::detail
