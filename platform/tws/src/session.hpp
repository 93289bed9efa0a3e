#pragma once
// One connected gateway session: the socket, its strand, the reader that routes replies by
// request id and the writer that serialises every outgoing frame.
//
// Back-pressure: when a routed request's consumer has more than kBacklogLimit bytes waiting,
// the reader stops reading the socket until that consumer has taken them (or the request is
// released, or the session shuts down). Below the limit a busy consumer holds up no other.
//
// Threading: everything below the public functions runs on the session's strand. The public
// functions are safe from any thread; they post to the strand.
#include "payload_queue.hpp"
#include "platform/tws/wire/frame.hpp"
#include "platform/tws/wire/incoming.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace platform::tws::detail {

class Session final : public std::enable_shared_from_this<Session> {
public:
    // About 23,000 depth rows: more than a live consumer lags by, small beside the process.
    static constexpr std::size_t kBacklogLimit = 1024 * 1024;

    // `socket` must be bound to a strand; `pending` holds bytes read after the start-up.
    Session(boost::asio::ip::tcp::socket socket, int server_version, std::int32_t client_id,
            wire::FrameReader pending);

    // Starts the reader and the writer.
    void start();

    int server_version() const { return server_version_; }
    std::int32_t client_id() const { return client_id_; }
    // False once the connection is closing or closed: new requests are refused.
    bool open() const { return open_.load(std::memory_order_acquire); }
    // Unique for the session's life.
    std::int32_t next_request_id() { return next_request_id_.fetch_add(1, std::memory_order_relaxed); }

    // Routes replies for `id` to `queue`, then writes `frame`; in that order, so no reply can
    // arrive unrouted. A session that has closed ends the queue at once.
    void submit(std::int32_t id, std::shared_ptr<PayloadQueue> queue, std::string frame);
    // Stops routing `id`; if it was still routed and the session is open, queues `cancel`
    // (which may be empty).
    void release(std::int32_t id, std::string cancel);
    // Writes what is queued, then closes. Open routes end.
    void close();

private:
    boost::asio::awaitable<void> read_loop();
    boost::asio::awaitable<void> write_loop();
    // Handles every complete frame buffered; false when the stream is broken.
    bool drain(std::optional<std::string>& failure);
    // Returns once no routed consumer is more than kBacklogLimit bytes behind, or on shut-down.
    boost::asio::awaitable<void> wait_for_consumers();
    void dispatch(std::string_view payload);
    // Logs a reply that no request takes.
    void unrouted(std::string_view payload);
    PayloadQueue* find(std::int32_t id);
    void forget(std::int32_t id);
    void append_run();
    void publish_staged();
    void queue(std::string frame);
    void shut_down(std::optional<std::string> failure);

    boost::asio::ip::tcp::socket socket_;
    boost::asio::any_io_executor strand_;
    const int server_version_;
    const std::int32_t client_id_;
    std::atomic<bool> open_{true};
    std::atomic<std::int32_t> next_request_id_{1};

    // Strand only.
    wire::FrameReader frames_;
    std::unordered_map<std::int32_t, std::shared_ptr<PayloadQueue>> routes_;
    std::int32_t cached_id_ = 0;
    PayloadQueue* cached_route_ = nullptr;
    std::vector<PayloadQueue*> staged_;  // routed queues that got records during this read
    // Adjacent frames for one queue are copied in one go: the run not yet appended.
    PayloadQueue* run_queue_ = nullptr;
    std::string_view run_;
    std::vector<std::string> outbox_;
    boost::asio::steady_timer writer_wake_;
    boost::asio::steady_timer reader_wake_;
    bool closing_ = false;
    bool shut_ = false;
    std::uint64_t dropped_rows_ = 0;
};

}  // namespace platform::tws::detail
