/*
 * Runs a TCP server on its own thread that answers gateway requests from scripts set by a test or
 * from generated demo data. Each accepted connection gets a reading coroutine, which does the
 * handshake, records messages and dispatches them, and a writing coroutine, which drains a job
 * queue in order. Scripts, start modes, the message record and connection counts are shared with
 * test threads under one mutex, and a condition variable wakes the waiting calls. Sockets, queues
 * and streams are touched on the gateway thread alone, so outside calls that need them are posted
 * there. The destructor closes everything and joins the thread.
 */
#include "fake_gateway.hpp"

#include "demo_market.hpp"
#include "peer_window.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace test_support {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Operations return their error code as a value instead of throwing, so a closed socket or
// cancelled timer is an ordinary result to test for.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;

std::int32_t to_int(const Fields& f, std::size_t index, std::int32_t fallback = 0) {
    if (index >= f.size()) return fallback;
    std::int32_t value = fallback;
    const auto& s = f[index];
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole field must be a number in range: "12x", an empty field and an overflow all give
    // the fallback.
    return ec == std::errc{} && end == s.data() + s.size() ? value : fallback;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains the key is not
    // expanded again. The key must not be empty.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

Fields substitute(const Fields& fields, std::string_view key, std::string_view value) {
    Fields out;
    out.reserve(fields.size());
    for (const auto& f : fields) out.push_back(replace_all(f, key, value));
    return out;
}

bool mentions(const Fields& fields, std::string_view key) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.find(key) != std::string::npos; });
}

// "v100..200" or "v150" (connect options after a blank are ignored): the client's maximum.
int client_max_version(std::string_view text, int fallback) {
    if (text.empty() || text[0] != 'v') return fallback;
    text.remove_prefix(1);
    text = text.substr(0, text.find(' '));
    // "v100..200 x" has been cut to "100..200" by now, and this leaves "200". Without dots the
    // single version is the maximum.
    if (const auto dots = text.find(".."); dots != std::string_view::npos) text.remove_prefix(dots + 2);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Unlike to_int(), this accepts trailing characters after the digits.
    return ec == std::errc{} ? value : fallback;
}

}  // namespace

namespace gateway_detail {

// Bytes that go out one per write.
struct Drip {
    std::string bytes;
};
// A blast stays as fields and a count until it is written, so a large count does not fill memory
// with frames.
struct Chunked {
    Fields fields;
    std::size_t count;
};
using Job = std::variant<std::string, Drip, Chunked, Close, Signal>;

// One client. The coroutines working on it share ownership, while State::live holds a weak
// pointer, so it goes away when the last of them ends.
struct Connection {
    Connection(int n, tcp::socket s) : number(n), socket(std::move(s)), wake(socket.get_executor()) {}
    int number;
    tcp::socket socket;
    // Bytes received but not yet consumed; may hold the start of the next frame.
    std::string in;
    int version = 0;
    // Messages are still read and recorded when this is set, but get no answer.
    bool ignore_requests = false;
    // Set first in close(), so coroutines that wake afterwards can see they must end.
    bool closed = false;
    std::deque<Job> jobs;
    // Serves as a signal rather than a clock: the writer waits on it and cancelling it wakes the
    // writer.
    asio::steady_timer wake;
    std::map<std::int32_t, std::shared_ptr<asio::steady_timer>> streams;  // demo streams by request id
    // Weak, so a book vanishes when its depth stream ends and trades then fall back to their own
    // book.
    std::map<std::string, std::weak_ptr<DemoMarket>> books;               // latest demo book per symbol
};

}  // namespace gateway_detail

using gateway_detail::Chunked;
using gateway_detail::Connection;
using gateway_detail::Drip;
using gateway_detail::Job;

// Shared with detached coroutines and posted handlers, which hold their own pointers to it. The
// members from record down to closed are guarded by mutex; options and port do not change once the
// thread runs.
struct FakeGateway::State : std::enable_shared_from_this<State> {
    // default_start reads options rather than o, which has been moved from. This relies on options
    // being declared before default_start.
    explicit State(GatewayOptions o) : options(std::move(o)), default_start(options.start) {}

    GatewayOptions options;
    asio::io_context ioc;
    // Keeps run() from returning for lack of pending work until stop() releases it.
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    tcp::acceptor acceptor{ioc};
    std::uint16_t port = 0;
    std::thread thread;
    std::map<int, std::weak_ptr<Connection>> live;  // gateway thread only

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Received> record;
    std::map<std::int32_t, Start> starts;
    std::map<std::int32_t, Script> start_scripts;
    Start default_start;
    std::optional<Script> details_default;
    std::map<std::string, Script> details_by_symbol;
    std::optional<Script> depth, depth_cancel, ticks, ticks_cancel;
    int accepted = 0;
    std::set<int> closed;

    // --- gateway thread ---

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(kUse);
            // Closing the acceptor in stop() ends the loop here.
            if (ec) co_return;
            // Small writes leave at once instead of being held back to be joined, which matters
            // for output sent byte by byte.
            socket.set_option(tcp::no_delay(true));
            int number;
            {
                std::lock_guard lock(mutex);
                // Numbers start at 1 and follow the order of acceptance.
                number = ++accepted;
            }
            changed.notify_all();
            auto c = std::make_shared<Connection>(number, std::move(socket));
            // Waiters may already be awake, but a send() they post cannot run before this
            // coroutine suspends at the next accept, so it finds this entry.
            live[number] = c;
            auto self = shared_from_this();
            asio::co_spawn(ioc, [self, c] { return self->read_loop(c); }, asio::detached);
            asio::co_spawn(ioc, [self, c] { return self->write_loop(c); }, asio::detached);
        }
    }

    void note(const std::shared_ptr<Connection>& c, Fields fields) {
        Received r{c->number, std::move(fields)};
        // Called on the gateway thread without the lock, so an observer may itself call functions
        // such as received(). It runs before the message is visible there.
        if (options.observer) options.observer(r);
        {
            std::lock_guard lock(mutex);
            record.push_back(std::move(r));
        }
        changed.notify_all();
    }

    void queue(const std::shared_ptr<Connection>& c, Job job) {
        // Jobs that arrive after the close are dropped.
        if (c->closed) return;
        c->jobs.push_back(std::move(job));
        // Wakes an idle writer. If it is busy writing, this has no effect and it finds the job on
        // its next round.
        c->wake.cancel();
    }

    void send(const std::shared_ptr<Connection>& c, const Fields& fields) { queue(c, gateway::frame(fields)); }

    // Steps just add jobs, so this returns before any of them is written. The writer keeps their
    // order.
    void run(const std::shared_ptr<Connection>& c, const Script& script, std::int32_t request_id) {
        const auto id = std::to_string(request_id);
        for (const auto& step : script) {
            std::visit([&](const auto& s) { run_step(c, s, id); }, step);
        }
    }
    void run_step(const std::shared_ptr<Connection>& c, const Send& s, const std::string& id) {
        send(c, substitute(s.fields, "$id", id));
    }
    void run_step(const std::shared_ptr<Connection>& c, const SendTogether& s, const std::string& id) {
        std::string bytes;
        // All frames form one job, so nothing else can be written between them.
        for (const auto& m : s.messages) bytes += gateway::frame(substitute(m, "$id", id));
        queue(c, std::move(bytes));
    }
    void run_step(const std::shared_ptr<Connection>& c, const SendRaw& s, const std::string&) {
        // Raw bytes are neither framed nor searched for "$id".
        if (s.one_byte_per_write) queue(c, Drip{s.bytes});
        else queue(c, s.bytes);
    }
    void run_step(const std::shared_ptr<Connection>& c, const Blast& s, const std::string& id) {
        // "$id" is filled in now; "$n" waits until each frame is built in write_blast().
        queue(c, Chunked{substitute(s.fields, "$id", id), s.count});
    }
    // Queued like data, so the bytes ahead of it are written before the socket closes.
    void run_step(const std::shared_ptr<Connection>& c, const Close&, const std::string&) { queue(c, Close{}); }
    void run_step(const std::shared_ptr<Connection>& c, const Signal& s, const std::string&) { queue(c, s); }

    void close(const std::shared_ptr<Connection>& c) {
        // The reader, the writer and stop() can each get here, so repeated calls must do nothing.
        if (c->closed) return;
        c->closed = true;
        boost::system::error_code ignored;
        c->socket.shutdown(tcp::socket::shutdown_both, ignored);
        // Pending reads and writes fail as a result, which lets both loops finish. Errors are
        // ignored because the peer may have gone first.
        c->socket.close(ignored);
        c->jobs.clear();
        c->wake.cancel();
        // Each demo stream sees its wait fail and ends.
        for (auto& [id, timer] : c->streams) timer->cancel();
        c->streams.clear();
    }

    asio::awaitable<bool> fill(const std::shared_ptr<Connection>& c, std::size_t n) {
        char buffer[kReadChunk];
        // A read may bring more than n bytes; the surplus stays in c->in for the next call. False
        // means the peer closed or the read failed.
        while (c->in.size() < n) {
            auto [ec, got] = co_await c->socket.async_read_some(asio::buffer(buffer), kUse);
            if (ec) co_return false;
            c->in.append(buffer, got);
        }
        co_return true;
    }

    asio::awaitable<std::optional<std::string>> read_frame(const std::shared_ptr<Connection>& c) {
        if (!co_await fill(c, 4)) co_return std::nullopt;
        // Unsigned, since a negative char would spread its sign bits through the shifts. The
        // pointer is used up before the next fill(), which may reallocate the string.
        const auto* u = reinterpret_cast<const unsigned char*>(c->in.data());
        // The length is big-endian: bytes 0, 0, 1, 2 give 258. It does not count the four prefix
        // bytes.
        const std::size_t length = (std::size_t{u[0]} << 24) | (std::size_t{u[1]} << 16) | (std::size_t{u[2]} << 8) | u[3];
        if (!co_await fill(c, 4 + length)) co_return std::nullopt;
        std::string payload = c->in.substr(4, length);
        c->in.erase(0, 4 + length);
        co_return payload;
    }

    static Fields split(const std::string& payload) {
        Fields fields;
        std::size_t start = 0;
        for (std::size_t i = 0; i < payload.size(); ++i) {
            if (payload[i] == '\0') {
                // Empty fields are kept, so later indexes do not shift: "9\0\0005\0" gives "9", ""
                // and "5".
                fields.push_back(payload.substr(start, i - start));
                start = i + 1;
            }
        }
        if (start < payload.size()) fields.push_back(payload.substr(start));  // a field without its NUL
        return fields;
    }

    asio::awaitable<void> read_loop(std::shared_ptr<Connection> c) {
        co_await serve(c);
        // Runs however serve() ended. A close by the writer also leads here, because it makes the
        // pending read fail. The number is published after the socket is closed, so a waiter does
        // not see it too early.
        close(c);
        {
            std::lock_guard lock(mutex);
            closed.insert(c->number);
        }
        changed.notify_all();
    }

    asio::awaitable<void> serve(const std::shared_ptr<Connection>& c) {
        // The client id is not known yet, so just the default applies to the handshake. It is
        // copied to avoid holding the lock across a co_await.
        const Start start = [this] {
            std::lock_guard lock(mutex);
            return default_start;
        }();
        if (start == Start::close_at_connect) co_return;
        // The explicit length keeps the NUL, which would otherwise end the literal after "API".
        if (!co_await fill(c, 4) || c->in.compare(0, 4, std::string("API\0", 4)) != 0) co_return;
        c->in.erase(0, 4);
        const auto hello = co_await read_frame(c);
        if (!hello) co_return;
        // Stored with "API" as its first field so that received("API") finds the handshake.
        note(c, {"API", *hello});
        if (start == Start::close_before_version) co_return;
        if (start == Start::silent) c->ignore_requests = true;
        if (!c->ignore_requests) {
            // The lower maximum wins: a server at 176 and a client sending "v100..150" settle on
            // 150.
            c->version = std::min(options.server_version, client_max_version(*hello, options.server_version));
            const auto reply = gateway::frame(options.version_reply.value_or(gateway::version_reply(c->version)));
            if (start == Start::close_mid_version) {
                // Just the first six bytes are queued before the close, so the reply breaks off
                // part-way.
                queue(c, reply.substr(0, 6));
                queue(c, Close{});
            } else {
                queue(c, reply);
                if (start == Start::close_after_version) queue(c, Close{});
            }
        }
        while (auto payload = co_await read_frame(c)) {
            auto fields = split(*payload);
            // Recorded before it is handled, so a test that has seen the reply can already find
            // the request.
            note(c, fields);
            handle(c, fields);
        }
    }

    Start start_for(std::int32_t client_id) {
        std::lock_guard lock(mutex);
        const auto it = starts.find(client_id);
        return it == starts.end() ? default_start : it->second;
    }

    std::optional<Script> start_script_for(std::int32_t client_id) {
        std::lock_guard lock(mutex);
        const auto it = start_scripts.find(client_id);
        // A copy is returned so that the script runs without the lock.
        if (it == start_scripts.end()) return std::nullopt;
        return it->second;
    }

    void handle(const std::shared_ptr<Connection>& c, const Fields& f) {
        // Dispatch goes by the first field; other ids are recorded but get no reply. The request
        // id sits at index 2 for 9, 10 and 11, but at index 1 for 97 and 98.
        if (c->ignore_requests || f.empty()) return;
        const auto& id = f[0];
        if (id == "71") {
            // A script for this client id takes precedence over its Start value.
            if (auto script = start_script_for(to_int(f, 2))) run(c, *script, 0);
            else start_api(c, start_for(to_int(f, 2)));
        } else if (id == "9") {
            contract_details(c, to_int(f, 2), f.size() > 4 ? f[4] : "");
        } else if (id == "10") {
            // From version 149 the row count sits one field later. A missing or malformed count
            // means 10.
            const auto rows = to_int(f, c->version >= 149 ? 15 : 14, 10);
            // Capturing by reference works because request() calls the lambda before it returns.
            request(c, depth, to_int(f, 2), [&](std::int32_t req) { demo_depth(c, req, f.size() > 4 ? f[4] : "", rows); });
        } else if (id == "11") {
            // The demo stream stops even when a script answers the cancel.
            stop_stream(c, to_int(f, 2));
            request(c, depth_cancel, to_int(f, 2), nullptr);
        } else if (id == "97") {
            request(c, ticks, to_int(f, 1), [&](std::int32_t req) { demo_trades(c, req, f.size() > 3 ? f[3] : ""); });
        } else if (id == "98") {
            stop_stream(c, to_int(f, 1));
            request(c, ticks_cancel, to_int(f, 1), nullptr);
        }
    }

    void start_api(const std::shared_ptr<Connection>& c, Start start) {
        switch (start) {
            case Start::refuse_in_use:
                // The error is queued ahead of the close so that the client can read the reason.
                send(c, gateway::error(c->version, "-1", 326, gateway::kClientIdInUse));
                queue(c, Close{});
                return;
            case Start::close_after_start_api:
                queue(c, Close{});
                return;
            case Start::close_after_accounts:
                send(c, gateway::managed_accounts("DU1234567"));
                queue(c, Close{});
                return;
            case Start::silent:
                // Here the handshake has already been answered, unlike a silent default, which
                // takes effect in serve().
                c->ignore_requests = true;
                return;
            default:
                break;
        }
        send(c, gateway::managed_accounts("DU1234567"));
        send(c, gateway::next_valid_id(1));
        send(c, gateway::error(c->version, "-1", 2104, "Market data farm connection is OK:usfarm"));
        send(c, gateway::error(c->version, "-1", 2106, "HMDS data farm connection is OK:ushmds"));
        send(c, gateway::error(c->version, "-1", 2158, "Sec-def data farm connection is OK:secdefnj"));
    }

    // A script wins over demo data; with neither, the request goes unanswered. Cancels pass
    // nullptr for demo, and the constexpr test keeps the call to it from being compiled.
    template <class Demo>
    void request(const std::shared_ptr<Connection>& c, const std::optional<Script>& script, std::int32_t req, Demo demo) {
        std::optional<Script> chosen;
        {
            std::lock_guard lock(mutex);
            // The reference points at a member that a test thread may replace, so it is copied
            // under the lock and run without it.
            chosen = script;
        }
        if (chosen) {
            run(c, *chosen, req);
        } else if constexpr (!std::is_same_v<Demo, std::nullptr_t>) {
            if (options.demo) demo(req);
        }
    }

    void contract_details(const std::shared_ptr<Connection>& c, std::int32_t req, const std::string& symbol) {
        std::optional<Script> chosen;
        {
            std::lock_guard lock(mutex);
            // A script for the exact symbol beats the general one. Unlike request(), this function
            // replies with an error when there is neither script nor demo.
            if (auto it = details_by_symbol.find(symbol); it != details_by_symbol.end()) chosen = it->second;
            else chosen = details_default;
        }
        if (chosen) {
            run(c, *chosen, req);
        } else if (options.demo) {
            send(c, gateway::contract_data(c->version, std::to_string(req), DemoMarket::company(symbol)));
            send(c, gateway::contract_data_end(std::to_string(req)));
        } else {
            send(c, gateway::error(c->version, std::to_string(req), 200, gateway::kNoSecurityDefinition));
        }
    }

    void stop_stream(const std::shared_ptr<Connection>& c, std::int32_t req) {
        if (auto it = c->streams.find(req); it != c->streams.end()) {
            // Makes the coroutine's wait fail, which ends the stream. An unknown id is ignored.
            it->second->cancel();
            c->streams.erase(it);
        }
    }

    static std::chrono::nanoseconds period(double rate) {
        // The rate must be above zero, which both callers check first. A rate of 4 gives
        // 250,000,000 ns.
        return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
    }

    std::shared_ptr<asio::steady_timer> new_stream(const std::shared_ptr<Connection>& c, std::int32_t req) {
        // Shared with the coroutine, so erasing the map entry does not destroy a timer that is
        // being awaited.
        auto timer = std::make_shared<asio::steady_timer>(ioc);
        c->streams[req] = timer;
        return timer;
    }

    void send_changes(const std::shared_ptr<Connection>& c, std::int32_t req,
                      const std::vector<DemoMarket::Change>& changes) {
        std::string bytes;
        // Each position refers to the book as left by the changes before it, so the order must be
        // kept.
        for (const auto& ch : changes) {
            bytes += gateway::frame(gateway::depth_l2(c->version, std::to_string(req), ch.position, ch.row.market_maker,
                                                      ch.operation, ch.side, DemoMarket::price_text(ch.row.price_ticks),
                                                      std::to_string(ch.row.size), true));
        }
        queue(c, std::move(bytes));
    }

    void demo_depth(const std::shared_ptr<Connection>& c, std::int32_t req, const std::string& symbol, int rows) {
        // Adding the request id gives two requests for the same symbol different books.
        auto market = std::make_shared<DemoMarket>(symbol, options.demo_seed + static_cast<unsigned>(req), rows);
        c->books[symbol] = market;
        send_changes(c, req, market->opening_book());
        // With no update rate the opening book is all that is sent, and the market is released on
        // return.
        if (options.demo_book_updates_per_second <= 0) return;
        auto timer = new_stream(c, req);
        asio::co_spawn(
            ioc,
            [self = shared_from_this(), c, req, market, timer]() -> asio::awaitable<void> {
                const auto every = period(self->options.demo_book_updates_per_second);
                // Each deadline is counted from the previous one, not from the current time, so
                // delays do not add up and the average rate holds.
                for (auto next = std::chrono::steady_clock::now() + every;; next += every) {
                    timer->expires_at(next);
                    auto [ec] = co_await timer->async_wait(kUse);
                    // A timer that fired just before close() reports no error, hence the second
                    // test.
                    if (ec || c->closed) co_return;
                    self->send_changes(c, req, market->step());
                }
            },
            asio::detached);
    }

    void demo_trades(const std::shared_ptr<Connection>& c, std::int32_t req, const std::string& symbol) {
        if (options.demo_trades_per_second <= 0) return;
        auto own = std::make_shared<DemoMarket>(symbol, options.demo_seed + static_cast<unsigned>(req), 10);
        // Fills the fallback book. The changes are discarded because the client is not shown this
        // book.
        own->opening_book();
        auto timer = new_stream(c, req);
        asio::co_spawn(
            ioc,
            [self = shared_from_this(), c, req, symbol, own, timer]() -> asio::awaitable<void> {
                const auto every = period(self->options.demo_trades_per_second);
                for (auto next = std::chrono::steady_clock::now() + every;; next += every) {
                    timer->expires_at(next);
                    auto [ec] = co_await timer->async_wait(kUse);
                    if (ec || c->closed) co_return;
                    // Trade at the inside of the book the client is watching, if any.
                    auto market = c->books[symbol].lock();
                    // The own book must be stepped here to keep its prices moving; a watched book
                    // is moved by its depth stream. Trades on a watched book draw from its
                    // generator too, and so affect its later changes.
                    if (!market) {
                        own->step();
                        market = own;
                    }
                    const auto print = market->trade();
                    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
                    self->send(c, gateway::trade(std::to_string(req), now, DemoMarket::price_text(print.price_ticks),
                                                 std::to_string(print.size), 0, print.exchange,
                                                 print.special_conditions));
                }
            },
            asio::detached);
    }

    asio::awaitable<bool> write(const std::shared_ptr<Connection>& c, std::string_view bytes) {
        // Completes when all bytes are written or an error occurs. The caller must keep the bytes
        // alive until then.
        auto [ec, n] = co_await asio::async_write(c->socket, asio::buffer(bytes), kUse);
        (void)n;
        co_return !ec;
    }

    asio::awaitable<bool> write_job(const std::shared_ptr<Connection>& c, Job& job) {
        if (auto* bytes = std::get_if<std::string>(&job)) {
            // Later byte jobs go out in the same write.
            while (!c->jobs.empty() && std::holds_alternative<std::string>(c->jobs.front())) {
                *bytes += std::get<std::string>(c->jobs.front());
                // Merging stops at the first job of another kind, so signals, closes and blasts
                // keep their place between the bytes.
                c->jobs.pop_front();
            }
            co_return co_await write(c, *bytes);
        }
        if (auto* drip = std::get_if<Drip>(&job)) {
            for (const char byte : drip->bytes) {
                if (!co_await write(c, std::string_view(&byte, 1))) co_return false;
            }
            co_return true;
        }
        if (auto* blast = std::get_if<Chunked>(&job)) co_return co_await write_blast(c, *blast);
        if (auto* signal = std::get_if<Signal>(&job)) {
            // Runs on the gateway thread once the earlier bytes are handed to the socket, which
            // does not mean the client has read them.
            if (signal->reached) signal->reached();
            co_return true;
        }
        close(c);
        // Close is the one kind left. False tells write_loop() to end.
        co_return false;
    }

    asio::awaitable<bool> write_blast(const std::shared_ptr<Connection>& c, const Chunked& blast) {
        if (!mentions(blast.fields, "$n")) {
            // The same frame over and over: build one chunk and write it as often as needed.
            const auto one = gateway::frame(blast.fields);
            // At 100 bytes a frame, a chunk holds 655, so a count of 1000 takes writes of 655 and
            // 345 frames. The minimum of 1 covers frames larger than a chunk, where the division
            // gives 0 and the loop would not advance.
            const std::size_t per_chunk = std::max<std::size_t>(1, kChunk / one.size());
            std::string chunk;
            for (std::size_t i = 0; i < per_chunk; ++i) chunk += one;
            for (std::size_t left = blast.count; left > 0;) {
                const auto n = std::min(left, per_chunk);
                if (!co_await write(c, std::string_view(chunk).substr(0, n * one.size()))) co_return false;
                left -= n;
            }
            co_return true;
        }
        // Numbers start at 0 and the inner loop advances i across chunks. A chunk may exceed the
        // size by part of its last frame.
        for (std::size_t i = 0; i < blast.count;) {
            std::string chunk;
            for (; i < blast.count && chunk.size() < kChunk; ++i) {
                chunk += gateway::frame(substitute(blast.fields, "$n", std::to_string(i)));
            }
            if (!co_await write(c, chunk)) co_return false;
        }
        co_return true;
    }

    asio::awaitable<void> write_loop(std::shared_ptr<Connection> c) {
        // Being the one writer per connection, this loop keeps writes from overlapping.
        for (;;) {
            if (c->closed) co_return;
            if (c->jobs.empty()) {
                // Does not expire by itself; queue() and close() cancel it. No wake-up is lost,
                // because both run on this thread and nothing suspends between the empty check and
                // the wait.
                c->wake.expires_at(asio::steady_timer::time_point::max());
                (void)co_await c->wake.async_wait(kUse);
                continue;
            }
            // Taken out of the queue first, since close() can clear the queue while the job is
            // being written.
            Job job = std::move(c->jobs.front());
            c->jobs.pop_front();
            if (!co_await write_job(c, job)) {
                close(c);
                co_return;
            }
        }
    }

    // The member pointer selects which of the optional scripts to replace.
    void store(std::optional<Script> State::*slot, Script script) {
        std::lock_guard lock(mutex);
        this->*slot = std::move(script);
    }

    void stop() {
        // Posted because sockets and timers may be in use on the gateway thread.
        asio::post(ioc, [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->acceptor.close(ignored);
            for (auto& [number, weak] : self->live) {
                if (auto c = weak.lock()) self->close(c);
            }
            // Lets run() return once the closed connections have finished; otherwise the join
            // below would hang.
            self->work.reset();
        });
        if (thread.joinable()) thread.join();
    }
};

FakeGateway::FakeGateway(GatewayOptions options) : state_(std::make_shared<State>(std::move(options))) {
    auto& s = *state_;
    const tcp::endpoint endpoint(asio::ip::make_address(s.options.host), s.options.port);
    s.acceptor.open(endpoint.protocol());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true));
    s.acceptor.bind(endpoint);
    // Listening starts before the constructor returns, so a test can connect straight away.
    s.acceptor.listen();
    // Read back from the socket because port 0 asks the system to choose one.
    s.port = s.acceptor.local_endpoint().port();
    asio::co_spawn(s.ioc, [state = state_] { return state->accept_loop(); }, asio::detached);
    // A plain pointer is enough, as the destructor joins the thread before releasing state_.
    s.thread = std::thread([state = state_.get()] { state->ioc.run(); });
}

FakeGateway::~FakeGateway() { state_->stop(); }

std::uint16_t FakeGateway::port() const { return state_->port; }
std::string FakeGateway::address() const { return state_->options.host + ":" + std::to_string(state_->port); }
int FakeGateway::server_version() const { return state_->options.server_version; }

void FakeGateway::set_start(std::int32_t client_id, Start start) {
    std::lock_guard lock(state_->mutex);
    // Looked up when the client sends its start message, so set it before then.
    state_->starts[client_id] = start;
}

void FakeGateway::set_start(std::int32_t client_id, Script script) {
    std::lock_guard lock(state_->mutex);
    state_->start_scripts[client_id] = std::move(script);
}

void FakeGateway::set_default_start(Start start) {
    std::lock_guard lock(state_->mutex);
    state_->default_start = start;
}

void FakeGateway::on_contract_details(Script script) {
    std::lock_guard lock(state_->mutex);
    state_->details_default = std::move(script);
}

void FakeGateway::on_contract_details(std::string symbol, Script script) {
    std::lock_guard lock(state_->mutex);
    state_->details_by_symbol[std::move(symbol)] = std::move(script);
}

void FakeGateway::on_market_depth(Script script) { state_->store(&State::depth, std::move(script)); }

void FakeGateway::on_market_depth_cancel(Script script) { state_->store(&State::depth_cancel, std::move(script)); }

void FakeGateway::on_tick_by_tick(Script script) { state_->store(&State::ticks, std::move(script)); }

void FakeGateway::on_tick_by_tick_cancel(Script script) { state_->store(&State::ticks_cancel, std::move(script)); }

void FakeGateway::send(int connection, Script script, std::int32_t request_id) {
    asio::post(state_->ioc, [state = state_, connection, script = std::move(script), request_id] {
        // Unknown numbers and connections that are gone are ignored. The call returns before the
        // script runs.
        if (auto it = state->live.find(connection); it != state->live.end()) {
            if (auto c = it->second.lock()) state->run(c, script, request_id);
        }
    });
}

std::vector<Received> FakeGateway::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->record;
}

std::vector<Received> FakeGateway::received(std::string_view message_id) const {
    std::vector<Received> out;
    std::lock_guard lock(state_->mutex);
    for (const auto& r : state_->record) {
        if (!r.fields.empty() && r.fields[0] == message_id) out.push_back(r);
    }
    return out;
}

std::vector<Received> FakeGateway::wait_for(std::string_view message_id, std::size_t count,
                                            std::chrono::milliseconds limit) const {
    // Evaluated with the lock held, as it reads the record.
    const auto matches = [&] {
        return static_cast<std::size_t>(std::count_if(state_->record.begin(), state_->record.end(), [&](const auto& r) {
                   return !r.fields.empty() && r.fields[0] == message_id;
               })) >= count;
    };
    {
        // The inner scope releases the lock before received() takes the same mutex. After a
        // timeout the result holds fewer than count messages, so the caller must check its size.
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, limit, matches);
    }
    return received(message_id);
}

int FakeGateway::connections() const {
    std::lock_guard lock(state_->mutex);
    // Counts connections ever accepted, including closed ones.
    return state_->accepted;
}

bool FakeGateway::wait_for_connections(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->accepted >= count; });
}

bool FakeGateway::is_closed(int connection) const {
    std::lock_guard lock(state_->mutex);
    return state_->closed.count(connection) > 0;
}

bool FakeGateway::wait_closed(int connection, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->closed.count(connection) > 0; });
}

std::optional<std::uint32_t> FakeGateway::peer_receive_window(int connection) const {
    std::promise<std::optional<std::uint32_t>> answer;
    auto window = answer.get_future();
    // Capturing answer by reference works because this function blocks until it is set. Calling it
    // from an observer or signal callback would deadlock, since the posted task needs the gateway
    // thread.
    asio::post(state_->ioc, [state = state_, connection, &answer] {
        std::optional<std::uint32_t> out;
        if (auto it = state->live.find(connection); it != state->live.end()) {
            if (auto c = it->second.lock(); c && !c->closed) out = test_support::peer_receive_window(c->socket.native_handle());
        }
        answer.set_value(out);
    });
    return window.get();
}

}  // namespace test_support
