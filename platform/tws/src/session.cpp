/*
 * Runs a connected gateway socket with two coroutines on one strand, which lets them share the
 * routes, the outbox and the flags without a lock. Incoming bytes pass from read_loop through
 * drain and dispatch to the queue of the request they belong to, and are published once per read.
 * Outgoing frames collect in outbox_ until write_loop sends them. The loops sleep on timers that
 * never expire and are woken by cancelling them, so they recheck their state after waking.
 * Whichever loop ends first calls shut_down, which ends the open routes and stops the other loop.
 */
#include "session.hpp"

#include "logger.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace platform::tws::detail {
namespace asio = boost::asio;
namespace {

constexpr std::size_t kReadSize = 256 * 1024;

bool is_notice(std::int32_t code) { return code >= 2100 && code <= 2199; }

// Ends a queue that will get nothing more; `failure` says why, when it is not a plain close.
void end_queue(PayloadQueue& queue, const std::optional<std::string>& failure) {
    if (failure) queue.append_failure(*failure);
    queue.finish();
}

// Logs a coroutine's unexpected end instead of letting it vanish.
auto log_failure(const char* what) {
    // Asio calls this when the coroutine ends, with a null pointer after a normal return.
    return [what](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            logger().error("Gateway {} stopped: {}", what, ex.what());
        } catch (...) {
            logger().error("Gateway {} stopped", what);
        }
    };
}

}  // namespace

Session::Session(asio::ip::tcp::socket socket, int server_version, std::int32_t client_id,
                 wire::FrameReader pending)
    : socket_(std::move(socket)),
      strand_(socket_.get_executor()),
      server_version_(server_version),
      client_id_(client_id),
      frames_(std::move(pending)),
      writer_wake_(strand_),
      reader_wake_(strand_) {}

// The session must already be owned by a shared_ptr, so this cannot be called from the
// constructor. Each coroutine holds `self`, which keeps the session alive until both loops have
// ended.
void Session::start() {
    auto self = shared_from_this();
    asio::co_spawn(strand_, [self]() { return self->read_loop(); }, log_failure("reader"));
    asio::co_spawn(strand_, [self]() { return self->write_loop(); }, log_failure("writer"));
}

void Session::submit(std::int32_t id, std::shared_ptr<PayloadQueue> queue, std::string frame) {
    asio::post(strand_, [self = shared_from_this(), id, queue = std::move(queue), frame = std::move(frame)]() mutable {
        // Checked again on the strand, because the session can close between a caller's look at
        // open() and this handler.
        if (self->shut_ || self->closing_) {
            end_queue(*queue, std::nullopt);
            return;
        }
        self->routes_.insert_or_assign(id, std::move(queue));
        self->queue(std::move(frame));
    });
}

void Session::release(std::int32_t id, std::string cancel) {
    asio::post(strand_, [self = shared_from_this(), id, cancel = std::move(cancel)]() mutable {
        // With the route gone, the request was already released or shut_down has ended it, so no
        // cancel frame is due.
        if (self->routes_.find(id) == self->routes_.end()) return;
        self->forget(id);
        self->reader_wake_.cancel();  // the reader may be waiting for this consumer
        if (!cancel.empty() && !self->shut_ && !self->closing_) self->queue(std::move(cancel));
    });
}

void Session::close() {
    open_.store(false, std::memory_order_release);
    // The socket stays open here: write_loop closes it once it finds outbox_ empty, and a write in
    // progress is not interrupted.
    asio::post(strand_, [self = shared_from_this()] {
        self->closing_ = true;
        self->writer_wake_.cancel();
    });
}

// The cancel wakes a waiting writer. During a write it has no effect, and the writer finds the
// frame when it next checks outbox_.
void Session::queue(std::string frame) {
    outbox_.push_back(std::move(frame));
    writer_wake_.cancel();
}

asio::awaitable<void> Session::write_loop() {
    std::vector<std::string> batch;
    std::vector<asio::const_buffer> buffers;
    for (;;) {
        if (shut_) co_return;
        if (outbox_.empty()) {
            if (closing_) {
                shut_down(std::nullopt);
                co_return;
            }
            writer_wake_.expires_at(asio::steady_timer::time_point::max());
            (void)co_await writer_wake_.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // `batch` keeps the strings that `buffers` points into alive and unmoved during the write,
        // while new frames go to the emptied outbox_. Three frames queued during one write go out
        // together in the next.
        batch.swap(outbox_);
        buffers.clear();
        for (const auto& frame : batch) buffers.emplace_back(asio::buffer(frame));
        auto [ec, written] = co_await asio::async_write(socket_, buffers, asio::as_tuple(asio::use_awaitable));
        (void)written;
        batch.clear();
        if (ec) {
            if (!shut_) shut_down(ec.message());
            co_return;
        }
    }
}

asio::awaitable<void> Session::wait_for_consumers() {
    for (;;) {
        if (shut_) co_return;
        // One lagging queue is enough to pause reading. The search starts afresh after a wake-up,
        // since that queue may have been released or another may now be over the limit.
        const auto behind = std::find_if(routes_.begin(), routes_.end(), [](const auto& route) {
            return route.second->backlog() > kBacklogLimit;
        });
        if (behind == routes_.end()) co_return;
        auto& [id, queue] = *behind;
        logger().debug("Gateway reads paused: request {} has {} bytes waiting for its consumer", id, queue->backlog());
        // The callback holds only a weak reference, so a queue that its consumer still keeps does
        // not keep the session alive. The cancel is posted because the timer belongs to the
        // strand.
        const bool waiting = queue->on_taken([weak = weak_from_this()] {
            if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->reader_wake_.cancel(); });
        });
        // Without a registered callback nothing would end the wait, so the backlogs are looked at
        // again instead.
        if (!waiting) continue;
        // Nothing else runs on the strand before this wait begins, so no wake-up is missed.
        reader_wake_.expires_at(asio::steady_timer::time_point::max());
        (void)co_await reader_wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<void> Session::read_loop() {
    std::optional<std::string> failure;
    // Draining comes before the first read because frames_ may already hold complete messages from
    // the start-up.
    while (drain(failure)) {
        co_await wait_for_consumers();
        if (shut_) break;
        auto room = frames_.prepare(kReadSize);
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(room.data(), room.size()),
                                                        asio::as_tuple(asio::use_awaitable));
        if (ec) {
            // A read error is expected once the session is closing, so `failure` stays empty and
            // the routes end as after a plain close.
            if (shut_ || closing_) break;
            if (ec != asio::error::eof) {
                failure = ec.message();
            } else if (frames_.buffered() > 0) {
                // A message cut short is lost: say so rather than end as if nothing was missing.
                failure = fmt::format("the gateway closed the connection in the middle of a message ({} bytes unread)",
                                      frames_.buffered());
            }
            break;
        }
        frames_.commit(n);
    }
    shut_down(std::move(failure));
}

// Does not suspend, so no other handler can change the routes while raw queue pointers and views
// into frames_ are held. Both exits publish first, so complete messages ahead of an unfinished or
// oversized one still reach their consumers.
bool Session::drain(std::optional<std::string>& failure) {
    std::string_view payload;
    for (;;) {
        switch (frames_.next(payload)) {
            case wire::FrameReader::Status::frame:
                dispatch(payload);
                break;
            case wire::FrameReader::Status::need_more:
                publish_staged();
                return true;
            case wire::FrameReader::Status::too_long:
                publish_staged();
                failure = fmt::format("the gateway sent a frame longer than {} bytes", wire::max_frame_length);
                logger().error("Closing the gateway connection: {}", *failure);
                return false;
        }
    }
}

// Keeps the last hit, so consecutive replies for one request need a single map lookup. The cached
// pointer does not own the queue and has to be dropped together with the route.
PayloadQueue* Session::find(std::int32_t id) {
    if (cached_route_ != nullptr && cached_id_ == id) return cached_route_;
    const auto it = routes_.find(id);
    if (it == routes_.end()) return nullptr;
    cached_id_ = id;
    cached_route_ = it->second.get();
    return cached_route_;
}

void Session::forget(std::int32_t id) {
    if (cached_id_ == id) cached_route_ = nullptr;
    routes_.erase(id);
}

// `run_` is a view into the read buffer, so it must be appended before the next read reuses that
// buffer; publish_staged sees to that at the end of drain.
void Session::append_run() {
    if (run_queue_ != nullptr) run_queue_->append_frames(run_);
    run_queue_ = nullptr;
    run_ = {};
}

void Session::publish_staged() {
    append_run();
    // Every listed queue is still routed: routes change only outside a read's frames.
    for (auto* queue : staged_) {
        queue->listed = false;
        queue->publish();
    }
    staged_.clear();
}

// The reader only frames and routes; the request's consumer decodes (see replies.hpp).
void Session::dispatch(std::string_view payload) {
    if (const auto id = wire::request_id_of(payload, server_version_)) {
        if (PayloadQueue* queue = find(*id)) {
            const auto framed = wire::FrameReader::framed(payload);
            // Frames at bytes 0 to 99 and 100 to 179 for one queue become one run of 180 bytes.
            // Any other frame in between breaks the adjacency, and the old run is then appended
            // first, which keeps the order.
            if (queue == run_queue_ && framed.data() == run_.data() + run_.size()) {
                run_ = {run_.data(), run_.size() + framed.size()};
            } else {
                append_run();
                run_queue_ = queue;
                run_ = framed;
            }
            if (!queue->listed) {
                queue->listed = true;
                staged_.push_back(queue);
            }
            return;
        }
    }
    unrouted(payload);
}

void Session::unrouted(std::string_view payload) {
    std::visit(Overloaded{
                   [](const wire::ErrorMessage& e) {
                       if (is_notice(e.code)) {
                           logger().info("Gateway notice {}: {}", e.code, e.message);
                       } else {
                           logger().warn("Gateway error {} (id {}): {}", e.code, e.id, e.message);
                       }
                   },
                   [](const wire::Malformed& m) { logger().warn("Skipped an unreadable reply: {}", wire::describe(m)); },
                   [&](const wire::Unknown& m) {
                       logger().debug("Skipped message {} ({} bytes)", m.message_id, payload.size());
                   },
                   // Replies in flight when their request was cancelled or ended.
                   [this](const auto&) { ++dropped_rows_; },
               },
               wire::decode(payload, server_version_));
}

// The body runs once, so the first caller's reason is the one the consumers and the log get.
// Staged records are published before the queues are finished, and `shut_` is set before the
// timers are cancelled so that the woken loops see it and stop.
void Session::shut_down(std::optional<std::string> failure) {
    if (shut_) return;
    shut_ = true;
    open_.store(false, std::memory_order_release);
    publish_staged();
    for (auto& [id, queue] : routes_) end_queue(*queue, failure);
    routes_.clear();
    cached_route_ = nullptr;
    boost::system::error_code ignored;
    // Errors are ignored because the peer may already be gone. Closing also ends a read or write
    // the other loop has pending.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    writer_wake_.cancel();
    reader_wake_.cancel();
    if (failure) {
        logger().warn("Gateway connection (client id {}) closed: {}", client_id_, *failure);
    } else {
        logger().info("Gateway connection (client id {}) closed", client_id_);
    }
    if (dropped_rows_ > 0) logger().debug("{} replies arrived for requests no longer routed", dropped_rows_);
}

}  // namespace platform::tws::detail
