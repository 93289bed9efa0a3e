#pragma once
// A log sink that records every line it is given (level, target, message), for assertions.
#include "platform/log/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct LogLine {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                          std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogLine> lines_;
};

// Records every line while it exists, with one target's level lowered to `level` (and put back
// to INFO, the program's own, at the end).
class ScopedRecording {
public:
    ScopedRecording(std::string target, spdlog::level::level_enum level) : target_(std::move(target)) {
        platform::log::add_sink(sink_);
        platform::log::get(target_)->set_level(level);
    }
    ~ScopedRecording() {
        platform::log::get(target_)->set_level(spdlog::level::info);
        platform::log::remove_sink(sink_);
    }
    ScopedRecording(const ScopedRecording&) = delete;
    ScopedRecording& operator=(const ScopedRecording&) = delete;

    std::vector<LogLine> lines() const { return sink_->lines(); }
    void clear() { sink_->clear(); }
    // True once a line of the target has begun with `prefix`.
    bool has_line_starting(std::string_view prefix) const {
        const auto all = sink_->lines();
        return std::any_of(all.begin(), all.end(), [&](const LogLine& line) {
            return line.target == target_ && line.message.starts_with(prefix);
        });
    }

private:
    std::string target_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

}  // namespace test_support
