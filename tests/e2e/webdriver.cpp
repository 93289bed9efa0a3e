/*
 * Turns each WebDriver command into one JSON request to a driver process on loopback and unwraps
 * the answer to its "value", or throws a WebDriverError. Commands go through call, which builds
 * the path from the session id, then through send and exchange, which open a new connection for
 * that one request and block until it ends. The constructor picks the port, starts the process and
 * repeats the session request until it succeeds, so session_ is set before any other command needs
 * it.
 */
#include "webdriver.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <string_view>

namespace e2e {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr const char* driver_program = "/usr/bin/WebKitWebDriver";
// How a WebDriver answer names an element reference.
constexpr const char* element_key = "element-6066-11e4-a52e-4f735466cecf";
// One request may wait for the page (a script, a pointer action), never longer than this.
constexpr auto request_limit = std::chrono::seconds(60);

struct Reply {
    unsigned status = 0;
    std::string body;
};

asio::awaitable<Reply> exchange(std::uint16_t port, http::request<http::string_body> request) {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    // Set once and not renewed, so connecting, writing and reading share the one limit; when it
    // passes, the pending co_await throws.
    stream.expires_after(request_limit);
    co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                  asio::use_awaitable);
    co_await http::async_write(stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    co_await http::async_read(stream, buffer, response, asio::use_awaitable);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return Reply{response.result_int(), std::move(response.body())};
}

// One HTTP exchange on a connection of its own; throws when the driver does not answer.
Reply send(std::uint16_t port, const std::string& method, const std::string& path,
           const std::string& body) {
    http::request<http::string_body> request(http::string_to_verb(method), path, 11);
    request.set(http::field::host, "127.0.0.1");
    if (!body.empty()) {
        request.set(http::field::content_type, "application/json; charset=utf-8");
        request.body() = body;
    }
    request.prepare_payload();
    asio::io_context io;
    auto reply = asio::co_spawn(io, exchange(port, std::move(request)), asio::use_future);
    // Runs the coroutine to its end on this thread. Whatever it threw waits in the future and
    // comes out of get() below, where the method and path are added.
    io.run();
    try {
        return reply.get();
    } catch (const std::exception& e) {
        throw WebDriverError("no answer", method + " " + path + ": " + e.what());
    }
}

std::string reference(const Json& element) {
    return element.at(element_key).get<std::string>();
}

}  // namespace

std::uint16_t free_port() {
    asio::io_context io;
    // Port 0 lets the system choose. The acceptor closes on return, which frees the number for the
    // driver to bind.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

WebDriver::WebDriver(std::uint16_t target_port, Seconds patience) : port_(free_port()) {
    process_ = std::make_unique<ProbeProcess>(
        std::vector<std::string>{"--port=" + std::to_string(port_),
                                 "--target=127.0.0.1:" + std::to_string(target_port)},
        driver_program, false);
    // Short page-load and script limits: a page that never settles fails a step, not the suite.
    const Json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", Json::object()},
            {"timeouts", {{"pageLoad", 10000}, {"script", 10000}, {"implicit", 0}}}}}}}};
    std::string last_error = "the driver did not answer";
    const bool opened = eventually(
        [&] {
            // A driver that is not listening yet fails just like one that refuses the session:
            // either way it is tried again, and only the last error is kept for the message.
            try {
                session_ = call("POST", "/session", capabilities).at("sessionId");
                return true;
            } catch (const std::exception& e) {
                last_error = e.what();
                return false;
            }
        },
        patience);
    if (!opened)
        throw WebDriverError("session not created", last_error + process_->error_output());
}

WebDriver::~WebDriver() {
    if (!session_.empty()) {
        try {
            // The empty path leaves "/session/" plus the id as the target. process_ is destroyed
            // only after this body, so the driver has not been stopped yet.
            call("DELETE", "");
        } catch (const std::exception&) {
            // The program has ended, and the session with it.
        }
    }
}

Json WebDriver::call(const std::string& method, const std::string& path, const Json& body) {
    // Opening the session has no id to insert, so its path is used as it stands; with session id
    // "ab", "/element" becomes "/session/ab/element".
    const std::string target = path.starts_with("/session") ? path : "/session/" + session_ + path;
    const auto reply = send(port_, method, target, body.is_null() ? "" : body.dump());
    // With exceptions off, text that is not JSON gives a discarded value and ends in the same "bad
    // answer" as JSON without "value".
    Json answer = Json::parse(reply.body, nullptr, false);
    if (answer.is_discarded() || !answer.contains("value"))
        throw WebDriverError("bad answer", std::to_string(reply.status) + " " + reply.body);
    Json value = std::move(answer["value"]);
    if (reply.status != 200 || (value.is_object() && value.contains("error"))) {
        throw WebDriverError(value.value("error", "unknown error"),
                             value.value("message", reply.body));
    }
    return value;
}

Json WebDriver::execute(const std::string& script, const Json& args) {
    return call("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

std::optional<std::string> WebDriver::find(const std::string& css) {
    try {
        return reference(call("POST", "/element", {{"using", "css selector"}, {"value", css}}));
    } catch (const WebDriverError& e) {
        // The session's implicit wait is 0, so a missing element is reported at once and becomes
        // an empty result. Other errors, such as a bad selector, still reach the caller.
        if (e.code == "no such element")
            return std::nullopt;
        throw;
    }
}

void WebDriver::click(const std::string& element) {
    // An empty object, not null: call would send null as no body at all, while this sends "{}".
    call("POST", "/element/" + element + "/click", Json::object());
}

}  // namespace e2e
