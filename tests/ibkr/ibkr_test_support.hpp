#pragma once
// What the broker tests share: the module's log lines as recorded, a gateway with a connected
// client, and running a task from the test's thread.
#include "fake_gateway.hpp"
#include "gateway_client.hpp"
#include "platform/async/block_on.hpp"
#include "platform/async/queue.hpp"
#include "platform/log/log.hpp"
#include "platform/tws/client.hpp"
#include "recording_sink.hpp"

#include <gtest/gtest.h>
#include <spdlog/common.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ibkr_test {

constexpr auto kDebug = spdlog::level::debug;
constexpr auto kInfo = spdlog::level::info;
constexpr auto kWarn = spdlog::level::warn;
constexpr auto kError = spdlog::level::err;

struct Line {
    spdlog::level::level_enum level;
    std::string text;
    bool operator==(const Line&) const = default;
};
using Lines = std::vector<Line>;

inline void PrintTo(const Line& line, std::ostream* out) {
    const auto level = spdlog::level::to_string_view(line.level);
    *out << std::string(level.data(), level.size()) << " \"" << line.text << '"';
}

// Records every line of "orlith::ibkr" while it exists, DEBUG lines included.
class LogRecording {
  public:
    Lines lines() const {
        Lines out;
        for (auto& line : recording_.lines()) {
            if (line.target == "orlith::ibkr") {
                out.push_back({line.level, std::move(line.message)});
            }
        }
        return out;
    }
    void clear() { recording_.clear(); }

  private:
    test_support::ScopedRecording recording_{"orlith::ibkr", spdlog::level::debug};
};

using test_support::connect_client;

// Every message until the queue closes.
template <class T>
std::vector<T> drain(platform::async::Receiver<T>& receiver) {
    return platform::async::block_on([&]() -> platform::async::Task<std::vector<T>> {
        std::vector<T> out;
        while (auto message = co_await receiver.recv()) {
            out.push_back(std::move(*message));
        }
        co_return out;
    });
}

}  // namespace ibkr_test
