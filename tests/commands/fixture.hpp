#pragma once
// What the command and run tests share: a page calling the real dispatcher through the
// timeline application handle, and the fake gateway with the scripts every run needs.
#include "commands.hpp"
#include "fake_gateway.hpp"
#include "orlith/args.hpp"
#include "platform/async/block_on.hpp"
#include "run.hpp"
#include "state.hpp"
#include "timeline_app.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace commands_test {

namespace gw = test_support::gateway;

inline constexpr const char* kAbatInfo =
    R"({"long_name":"AMERICAN BATTERY TECHNOLOGY CO","industry":"Industrial","category":"Environmental Control"})";

// A loopback port on which nothing listens.
inline std::uint16_t closed_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

inline orlith::args::Args make_args(std::uint16_t port,
                                    std::optional<std::string> symbol = std::nullopt,
                                    std::int32_t ibkr_rows = 10, std::size_t depth = 7) {
    return {std::move(symbol), "127.0.0.1", port, 1100, ibkr_rows, depth};
}

// Polls `condition` until it holds (false after `limit`): for states that no callback reports.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The page of one application, with its window "main". The host parses the page's JSON text,
// in which a non-negative integer is unsigned: tests write depths as unsigned literals.
class Page {
  public:
    Page() { main = app->recorded.add_window("main"); }

    // Dispatches and returns at once.
    Call start(std::string command, nlohmann::json args = nlohmann::json::object()) {
        Call call(orlith_gui::dispatch_command, app, std::move(command), std::move(args));
        EXPECT_TRUE(call.dispatched());
        return call;
    }
    // Dispatches and waits for the answer.
    Reply run(std::string command, nlohmann::json args = nlohmann::json::object()) {
        return start(std::move(command), std::move(args)).get();
    }
    std::string state_json() {
        const auto reply = run("get_state");
        EXPECT_TRUE(reply.ok) << reply.text;
        app->clear();  // the answer is not part of what a test looks at next
        return reply.text;
    }
    std::shared_ptr<orlith_gui::AppState> state() const {
        return app->state().get<orlith_gui::AppState>();
    }

    // True when no run is registered: the shutdown sender and both task slots are empty.
    bool no_run_registered() const {
        auto s = state();
        auto tx = s->shutdown_tx.try_lock();
        auto depth = s->depth_task.try_lock();
        auto trade = s->trade_task.try_lock();
        return tx && depth && trade && !**tx && !**depth && !**trade;
    }

    std::shared_ptr<TimelineApp> app = std::make_shared<TimelineApp>();
    std::shared_ptr<test_support::RecordingWindow> main;
};

inline std::string status_event(bool connected, const std::string& symbol, int rows) {
    const std::string quoted = symbol.empty() ? "null" : "\"" + symbol + "\"";
    return "connection-status {\"connected\":" + std::string(connected ? "true" : "false") +
           ",\"symbol\":" + quoted + ",\"ibkr_rows\":" + std::to_string(rows) + "}";
}

inline std::string state_text(const std::string& symbol, bool connected, std::uint64_t depth,
                              int rows, const std::string& company = "null") {
    const std::string quoted = symbol.empty() ? "null" : "\"" + symbol + "\"";
    return "{\"symbol\":" + quoted + ",\"connected\":" + (connected ? "true" : "false") +
           ",\"depth\":" + std::to_string(depth) + ",\"ibkr_rows\":" + std::to_string(rows) +
           ",\"company_info\":" + company + "}";
}

// Runs against an in-process gateway that knows ABAT's contract details and answers nothing
// else unless a test scripts it.
class GatewayTest : public ::testing::Test {
  protected:
    explicit GatewayTest(int server_version = 200) : gateway_(options(server_version)) {
        gateway_.on_contract_details(
            "ABAT", details(gw::Company{"ABAT", "AMERICAN BATTERY TECHNOLOGY CO", "Industrial",
                                        "Environmental Control", "Recycling"}));
    }

    test_support::Script details(const gw::Company& company) const {
        return {test_support::Send{gw::contract_data(gateway_.server_version(), "$id", company)},
                test_support::Send{gw::contract_data_end("$id")}};
    }

    // Creates and registers the state, as the host does once its window exists.
    void setup(std::optional<std::string> symbol = std::nullopt, std::int32_t rows = 10) {
        ASSERT_TRUE(
            orlith_gui::setup_app(make_args(gateway_.port(), std::move(symbol), rows), page_.app));
    }

    // Called on the gateway's thread for every message it receives.
    void observe(std::function<void(const test_support::Received&)> probe) {
        std::lock_guard lock(probe_mutex_);
        probe_ = std::move(probe);
    }

    // The first request with this message id on `connection`, once it has arrived.
    test_support::Received request_on(std::string_view message_id, int connection) {
        std::optional<test_support::Received> found;
        const bool arrived = eventually([&] {
            for (const auto& r : gateway_.received(message_id)) {
                if (r.connection == connection) {
                    found = r;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(arrived) << "no request " << message_id << " on connection " << connection;
        return found.value_or(test_support::Received{});
    }
    std::int32_t request_id(std::string_view message_id, int connection, std::size_t id_field) {
        const auto r = request_on(message_id, connection);
        return r.fields.size() > id_field ? std::stoi(r.fields[id_field]) : -1;
    }
    std::int32_t details_request(int connection) { return request_id("9", connection, 2); }
    std::int32_t depth_request(int connection) { return request_id("10", connection, 2); }
    std::int32_t trades_request(int connection) { return request_id("97", connection, 1); }

    // The run on `connection` has stopped: with no row or trade to wake them, its forwarders
    // find their queues gone, cancel both subscriptions and let go of the connection.
    void expect_run_ended(int connection, std::int32_t depth_id, std::int32_t trades_id) {
        expect_cancel("11", connection, depth_id);
        expect_cancel("98", connection, trades_id);
        EXPECT_TRUE(gateway_.wait_closed(connection)) << "connection " << connection;
    }

    void expect_cancel(std::string_view message_id, int connection, std::int32_t request) {
        const std::size_t id_field = message_id == "11" ? 2 : 1;
        const bool seen = eventually([&] {
            for (const auto& r : gateway_.received(message_id)) {
                if (r.connection == connection && r.fields.size() > id_field &&
                    r.fields[id_field] == std::to_string(request))
                    return true;
            }
            return false;
        });
        EXPECT_TRUE(seen) << "cancel " << message_id << " of request " << request
                          << " on connection " << connection;
    }

    // No stream task outlives the test.
    void TearDown() override {
        if (auto state = page_.state()) {
            platform::async::block_on([state] { return orlith_gui::stop_market_data(*state); });
        }
    }

  private:
    std::mutex probe_mutex_;
    std::function<void(const test_support::Received&)> probe_;

  protected:
    Page page_;
    test_support::FakeGateway gateway_;

  private:
    test_support::GatewayOptions options(int server_version) {
        test_support::GatewayOptions o;
        o.server_version = server_version;
        o.observer = [this](const test_support::Received& r) {
            std::lock_guard lock(probe_mutex_);
            if (probe_)
                probe_(r);
        };
        return o;
    }
};

}  // namespace commands_test
