// The host under test: the real start-up steps, the real application context and, unless
// --page real, a self-testing page of its own. It answers the page's test commands, prints
// what the driver reads on standard output, and takes the driver's lines on standard input.
//
//   webhost_probe [--page test|real] [--scenario NAME] [--setup-fails]
//
// Output lines: "SETUP ...", "CHECK name ok|fail detail", "STEP name", "DONE failures",
// "MEASURE name value" (--scenario measure prints figures of the real window), and the host's
// log lines. Input lines: "continue" (answers the pending step), "close".
#include "app/app_context.hpp"
#include "app/host_startup.hpp"
#include "platform/async/runtime.hpp"
#include "platform/log/log.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace probe {
orlith_gui::app::AssetTable make_probe_asset_table();
}

namespace {

namespace wh = platform::webhost;
namespace asio = boost::asio;
using nlohmann::json;

// Guards standard output: lines come from the driver thread, from setup, from dispatch and from
// pool tasks, and the lock keeps text and newline of one line together.
std::mutex out_mutex;
void say(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output to a pipe is block-buffered, so without the flush the driver could wait for
    // a line that still sits in the buffer.
    std::fflush(stdout);
}

// A loopback listener that only counts connections: the page must never reach it.
struct Listener {
    int fd = -1;
    int port = 0;
    // Atomic because the accept thread counts while the "net" command reads.
    std::atomic<int> hits{0};

    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
    // reads it back. When any step up to listen fails, `port` stays 0 and no thread starts.
    void start() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd, 16) != 0) {
            say(fmt::format("LISTENER failed: {}", std::strerror(errno)));
            return;
        }
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        // The detached thread keeps using `this`, so a Listener must not be a short-lived local;
        // the one used here is a global.
        std::thread([this] {
            for (;;) {
                const int c = accept(fd, nullptr, nullptr);
                if (c < 0)
                    return;
                ++hits;
                close(c);
            }
        }).detach();
    }
};

Listener listener;
std::string scenario = "page";
// Set during static initialisation, before main runs, so the start-to-first-call figure includes
// argument parsing and the host's start-up.
const auto started = std::chrono::steady_clock::now();
std::mutex step_mutex;
// The answer of a "step" command, parked here until the driver sends "continue". One slot only: a
// new step replaces the one held. Hold step_mutex to touch it, since the driver thread resolves
// what dispatch stores.
std::optional<wh::Answer> pending_step;
// Empty until setup has accepted the start, so users must test it first.
wh::App app_handle;

// A value for the application state. Setup offers two of them to see which is kept, and the
// "state" command lets the page read the text back.
struct Marker {
    std::string text;
};

// Turns a host call's outcome into the page's answer. Success carries no value, so it resolves
// with the JSON text null.
void answer(wh::Answer& a, const wh::Status& s) {
    if (s) {
        a.resolve("null");
    } else {
        a.reject(s.error());
    }
}

// Runs `body` with the invocation as a task on the host's run time.
template <class Body>
bool on_pool(wh::Invocation& inv, Body body) {
    // The invocation moves into the lambda, which co_spawn keeps alive until the task ends; that
    // is why `body` may take it by reference. The caller's `inv` is moved from afterwards, so
    // dispatch must return at once and not read it again.
    asio::co_spawn(
        platform::async::pool_executor(),
        [inv = std::move(inv), body]() mutable -> platform::async::Task<void> {
            co_await body(inv);
        },
        asio::detached);
    // Means only that the command was taken; its outcome reaches the page later through the
    // answer.
    return true;
}

// Returns true for a known command, even one that ends in a rejection, and false for an unknown
// name. Short commands answer in place, while those that wait, emit or act on the window go
// through on_pool.
bool dispatch(wh::Invocation& inv) {
    const auto& c = inv.command;
    if (c == "scenario") {
        say(fmt::format("MEASURE start-to-first-call-ms {}",
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count()));
        // Answers are JSON text, so a plain string must be dumped first: page becomes "page" with
        // its quotes.
        inv.answer.resolve(json(scenario).dump());
        return true;
    }
    if (c == "echo") {
        inv.answer.resolve(inv.args.dump());
        return true;
    }
    if (c == "report") {
        // A report without "ok" counts as a failure: name "a" with detail "x" alone prints "CHECK
        // a fail x".
        const bool ok = inv.args.value("ok", false);
        say(fmt::format("CHECK {} {}", inv.args.value("name", "?"),
                        ok ? std::string("ok") : "fail " + inv.args.value("detail", "")));
        inv.answer.resolve("null");
        return true;
    }
    if (c == "done") {
        // A missing count prints -1, which cannot be mistaken for a run with 0 failures.
        say(fmt::format("DONE {}", inv.args.value("failures", -1)));
        inv.answer.resolve("null");
        return true;
    }
    if (c == "measure") {
        say(fmt::format("MEASURE {} {}", inv.args.value("name", "?"),
                        inv.args.value("value", json()).dump()));
        inv.answer.resolve("null");
        return true;
    }
    if (c == "net") {
        inv.answer.resolve(json{{"port", listener.port}, {"hits", listener.hits.load()}}.dump());
        return true;
    }
    if (c == "state") {
        auto marker = inv.app->state().get<Marker>();
        inv.answer.resolve(json(marker ? marker->text : "").dump());
        return true;
    }
    if (c == "step") {
        say(fmt::format("STEP {}", inv.args.value("name", "?")));
        std::lock_guard lock(step_mutex);
        pending_step = std::move(inv.answer);
        return true;
    }
    if (c == "late") {
        return on_pool(inv, [](wh::Invocation& i) -> platform::async::Task<void> {
            // The timer suspends the task instead of blocking a pool thread, so several late
            // answers can be pending together and finish in order of their delays, not of their
            // calls.
            asio::steady_timer timer(co_await asio::this_coro::executor);
            timer.expires_after(std::chrono::milliseconds(i.args.value("ms", 0)));
            co_await timer.async_wait(asio::use_awaitable);
            i.answer.resolve(i.args.value("value", json()).dump());
        });
    }
    if (c == "drop") {
        // The task ends without resolving or rejecting, so the invocation is destroyed with its
        // answer unused.
        return on_pool(inv, [](wh::Invocation&) -> platform::async::Task<void> { co_return; });
    }
    if (c == "emit") {
        return on_pool(inv, [](wh::Invocation& i) -> platform::async::Task<void> {
            auto event = i.arg_string("event");
            if (!event) {
                i.answer.reject(event.error());
                co_return;
            }
            // "text" is sent as the payload's JSON text unchecked, to see the host refuse it.
            auto text = i.args.contains("text") ? i.args.value("text", "")
                                                : i.args.value("payload", json()).dump();
            answer(i.answer, i.app->emit(*event, std::move(text)));
        });
    }
    if (c == "burst") {
        // Emits `count` events back to back from one pool task.
        return on_pool(inv, [](wh::Invocation& i) -> platform::async::Task<void> {
            // Dumping adds two quotes: "bytes" 3 gives a payload of five characters. It is built
            // once, outside the loop, so the emits follow each other closely.
            const auto payload = json(std::string(i.args.value("bytes", 0), 'x')).dump();
            const int count = i.args.value("count", 0);
            for (int n = 0; n < count; ++n)
                (void)i.app->emit("burst", payload);
            // Says that all emits were called, not that they succeeded, as their results are
            // dropped.
            i.answer.resolve("null");
            co_return;
        });
    }
    if (c == "title") {
        return on_pool(inv, [](wh::Invocation& i) -> platform::async::Task<void> {
            answer(i.answer, co_await i.window->set_title(i.args.value("title", "")));
        });
    }
    if (c == "pin") {
        return on_pool(inv, [](wh::Invocation& i) -> platform::async::Task<void> {
            answer(i.answer, co_await i.window->set_always_on_top(i.args.value("enabled", false)));
        });
    }
    if (c == "close") {
        return on_pool(inv, [](wh::Invocation& i) -> platform::async::Task<void> {
            answer(i.answer, co_await i.window->close());
        });
    }
    return false;
}

// Blocks on standard input in its own thread and ends when the driver closes the pipe. Other lines
// are ignored.
void read_driver() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "continue") {
            std::lock_guard lock(step_mutex);
            if (pending_step)
                pending_step->resolve("null");
            // Emptied so that a second "continue" cannot resolve the same answer twice.
            pending_step.reset();
        } else if (line == "close") {
            // From a pool task, as the application's commands close the window.
            asio::co_spawn(
                platform::async::pool_executor(),
                []() -> platform::async::Task<void> {
                    if (auto w = app_handle ? app_handle->window("main") : nullptr) {
                        auto s = co_await w->close();
                        if (!s)
                            say("CLOSE failed: " + s.error());
                    }
                },
                asio::detached);
        }
    }
}

}  // namespace

// Unknown arguments, and options that lack their value, are skipped. A page name other than "real"
// selects the test page.
int main(int argc, char** argv) {
    bool real_page = false, setup_fails = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--page" && i + 1 < argc)
            real_page = std::string(argv[++i]) == "real";
        else if (a == "--scenario" && i + 1 < argc)
            scenario = argv[++i];
        else if (a == "--setup-fails")
            setup_fails = true;
    }
    // Setup reads this name back for the thread field of its SETUP line.
    pthread_setname_np(pthread_self(), "main");
    (void)platform::log::install_stdout(false);
    // Started before the host, so the port is known by the time a page can ask for it with "net".
    listener.start();
    std::thread(read_driver).detach();

    auto setup = [setup_fails](const wh::App& app) -> wh::Status {
        if (setup_fails)
            return std::unexpected(std::string("probe setup refused"));
        app_handle = app;
        // Linux limits a thread name to 16 bytes with its terminating zero.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        const bool first = app->state().manage(std::make_shared<Marker>(Marker{"first"}));
        const bool second = app->state().manage(std::make_shared<Marker>(Marker{"second"}));
        // kept_first is true only if the first manage call succeeded, the second was refused and
        // the stored text is still "first".
        say(fmt::format("SETUP thread={} window={} kept_first={}", name,
                        app->window("main") ? "main" : "none",
                        first && !second && app->state().get<Marker>()->text == "first"));
        return {};
    };
    // The real page gets the same setup and dispatch as the test page; only the asset table
    // differs.
    orlith_gui::app::run_host(
        setup, dispatch,
        real_page ? orlith_gui::app::make_asset_table() : probe::make_probe_asset_table());
}
