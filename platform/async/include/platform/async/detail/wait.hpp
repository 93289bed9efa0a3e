#pragma once
// The one suspension mechanism behind every primitive of the run time: a task waits as a node
// in an intrusive list guarded by its primitive's std::mutex, and is resumed exactly once,
// either granted by another thread (which unlinks it under that mutex) or aborted through
// its cancellation slot (which unlinks it under the same mutex). Whoever unlinks the node
// completes it; the other side sees it unlinked and does nothing.
//
// Completions are always posted to the waiter's own executor (a task's strand), and the
// cancellation slot is cleared there too, so a slot is never touched by two threads at once.
// Cancellation must therefore be emitted on that executor: TaskHandle::abort and select do so.
#include "platform/async/runtime.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::async::detail {

using boost::system::error_code;

class WaitList;
class Wakeups;

// One waiting operation. `context` carries what the granting side needs (a sender's message).
class WaitNode {
  public:
    WaitNode() = default;
    WaitNode(const WaitNode&) = delete;
    WaitNode& operator=(const WaitNode&) = delete;

    // Resumes the waiter with `ec`. Called once, after the node was unlinked, from any thread and
    // without the primitive's mutex held; the node must not be touched afterwards.
    virtual void complete(error_code ec) = 0;

    void* context = nullptr;

  protected:
    virtual ~WaitNode() = default;

  private:
    friend class WaitList;
    friend class Wakeups;
    WaitNode* ready_next_ = nullptr;
    WaitNode* prev_ = nullptr;
    WaitNode* next_ = nullptr;
    bool linked_ = false;
};

// First-in-first-out list of waiting nodes. Not synchronised: its owner's mutex guards it.
class WaitList {
  public:
    WaitList() = default;
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;
    // Every node must have been completed before the list goes.
    ~WaitList() = default;

    std::size_t size() const { return size_; }

    void push_back(WaitNode& node) {
        node.prev_ = tail_;
        node.next_ = nullptr;
        node.linked_ = true;
        (tail_ ? tail_->next_ : head_) = &node;
        tail_ = &node;
        ++size_;
    }

    WaitNode* pop_front() {
        WaitNode* node = head_;
        if (node)
            unlink(*node);
        return node;
    }

    // False when the node is not linked (here or anywhere): somebody else completes it.
    bool unlink(WaitNode& node) {
        if (!node.linked_)
            return false;
        (node.prev_ ? node.prev_->next_ : head_) = node.next_;
        (node.next_ ? node.next_->prev_ : tail_) = node.prev_;
        node.prev_ = node.next_ = nullptr;
        node.linked_ = false;
        --size_;
        return true;
    }

  private:
    WaitNode* head_ = nullptr;
    WaitNode* tail_ = nullptr;
    std::size_t size_ = 0;
};

// Nodes already unlinked under the owner's mutex, to be completed once it is released (a
// cancellation arriving meanwhile finds them unlinked and leaves them alone). What is still
// kept when it goes is completed with success: declare it before the lock guard, so that this
// happens after unlocking.
class Wakeups {
  public:
    Wakeups() = default;
    Wakeups(const Wakeups&) = delete;
    Wakeups& operator=(const Wakeups&) = delete;
    ~Wakeups() { complete(error_code{}); }

    // Under the owner's mutex: unlinks and keeps the first node of `list`, if any, and returns it.
    WaitNode* take_front(WaitList& list) {
        WaitNode* node = list.pop_front();
        if (node)
            keep(*node);
        return node;
    }
    // Under the owner's mutex: unlinks and keeps every node of `list`.
    void take_all(WaitList& list) {
        while (WaitNode* node = list.pop_front())
            keep(*node);
    }

    // Without the owner's mutex: completes every node kept, first taken first.
    void complete(error_code ec) {
        WaitNode* node = head_;
        head_ = tail_ = nullptr;
        while (node) {
            WaitNode* next = node->ready_next_;
            node->complete(ec);
            node = next;
        }
    }

  private:
    void keep(WaitNode& node) {
        node.ready_next_ = nullptr;
        (tail_ ? tail_->ready_next_ : head_) = &node;
        tail_ = &node;
    }

    WaitNode* head_ = nullptr;
    WaitNode* tail_ = nullptr;
};

// Where a node waits: the mutex and list of a primitive, kept alive by `owner` while it waits.
struct WaitPlace {
    std::shared_ptr<void> owner;
    std::mutex* mutex;
    WaitList* list;
};

template <class Handler>
class WaitOp final : public WaitNode {
  public:
    WaitOp(Handler handler, WaitPlace place)
        : handler_(std::move(handler)),
          work_(boost::asio::get_associated_executor(handler_, pool_executor())),
          place_(std::move(place)),
          slot_(boost::asio::get_associated_cancellation_slot(handler_)) {
        if (slot_.is_connected())
            slot_.template emplace<Cancel>(this);
    }

    void complete(error_code ec) override {
        ec_ = ec;
        boost::asio::post(work_.get_executor(), [this] { finish(); });
    }

    const WaitPlace& place() const { return place_; }

  private:
    struct Cancel {
        WaitOp* op;
        void operator()(boost::asio::cancellation_type_t type) const {
            if (type != boost::asio::cancellation_type::none)
                op->cancel();
        }
    };

    void cancel() {
        bool mine = false;
        {
            std::lock_guard lock(*place_.mutex);
            mine = place_.list->unlink(*this);
        }
        if (mine)
            complete(boost::asio::error::operation_aborted);
    }

    // Runs on the waiter's executor, where the slot may be touched.
    void finish() {
        if (slot_.is_connected())
            slot_.clear();
        Handler handler = std::move(handler_);
        const error_code ec = ec_;
        delete this;
        std::move(handler)(ec);
    }

    Handler handler_;
    boost::asio::executor_work_guard<
        boost::asio::associated_executor_t<Handler, boost::asio::any_io_executor>>
        work_;
    WaitPlace place_;
    boost::asio::cancellation_slot slot_;
    error_code ec_;
};

// Starts a wait at `place`. `enlist(node, wake)` runs under the place's mutex: it either returns
// a result to complete with at once (the condition already holds) or links `node` into the
// place's list and returns nothing. Nodes it takes into `wake` are completed with success once
// the mutex is released (for example a receiver woken by the message it just queued).
template <class Enlist, class Token>
auto async_wait(WaitPlace place, Enlist enlist, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code)>(
        [](auto handler, WaitPlace where, Enlist add) {
            using Op = WaitOp<decltype(handler)>;
            auto* op = new Op(std::move(handler), std::move(where));
            Wakeups wake;
            std::optional<error_code> now;
            {
                std::lock_guard lock(*op->place().mutex);
                now = add(static_cast<WaitNode&>(*op), wake);
            }
            wake.complete(error_code{});
            if (now)
                op->complete(*now);
        },
        token, std::move(place), std::move(enlist));
}

// Throws operation_aborted when the calling task was aborted (and has not switched off
// throwing on cancellation). Used after a wake-up, so that an aborted wait takes nothing.
inline Task<void> throw_if_aborted() {
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
    if (throws && state.cancelled() != boost::asio::cancellation_type::none)
        throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace platform::async::detail
