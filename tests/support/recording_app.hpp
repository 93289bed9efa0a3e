#pragma once
// An application handle that records every emitted event, with windows that record every
// title, always-on-top and close call. Either can be told to refuse, to exercise the paths
// that ignore host errors. Safe to use from any thread; `wait_for_events` lets a test wait
// for tasks on other threads without sleeping.
#include "platform/async/watch.hpp"
#include "platform/webhost/app.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct EmittedEvent {
    std::string event;
    std::string payload;  // the JSON text as emitted
    bool operator==(const EmittedEvent&) const = default;
};

class RecordingWindow final : public platform::webhost::Window {
public:
    explicit RecordingWindow(std::string label) : label_(std::move(label)) {}

    std::string label() const override { return label_; }

    platform::async::Task<platform::webhost::Status> set_title(std::string title) override {
        co_return record([&] { titles_.push_back(std::move(title)); });
    }
    platform::async::Task<platform::webhost::Status> set_always_on_top(bool enabled) override {
        co_return record([&] { always_on_top_.push_back(enabled); });
    }
    platform::async::Task<platform::webhost::Status> close() override {
        co_return record([&] { ++closes_; });
    }

    // Every later call is recorded all the same and answered with this error.
    void refuse(std::string error) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(error);
    }

    std::vector<std::string> titles() const {
        std::lock_guard lock(mutex_);
        return titles_;
    }
    std::vector<bool> always_on_top_calls() const {
        std::lock_guard lock(mutex_);
        return always_on_top_;
    }
    int close_calls() const {
        std::lock_guard lock(mutex_);
        return closes_;
    }

private:
    template <class F>
    platform::webhost::Status record(F&& write) {
        std::lock_guard lock(mutex_);
        write();
        if (refusal_) return std::unexpected(*refusal_);
        return {};
    }

    const std::string label_;
    mutable std::mutex mutex_;
    std::vector<std::string> titles_;
    std::vector<bool> always_on_top_;
    int closes_ = 0;
    std::optional<std::string> refusal_;
};

class RecordingApp final : public platform::webhost::AppHandle {
public:
    platform::webhost::Status emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
        changed_.notify_all();
        if (refusal_) return std::unexpected(*refusal_);
        return {};
    }

    std::shared_ptr<platform::webhost::Window> window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }

    platform::webhost::StateRegistry& state() override { return state_; }

    // Adds (or replaces) the window with this label.
    std::shared_ptr<RecordingWindow> add_window(std::string label) {
        auto window = std::make_shared<RecordingWindow>(label);
        std::lock_guard lock(mutex_);
        windows_.insert_or_assign(std::move(label), window);
        return window;
    }

    // Every later emission is recorded all the same and answered with this error.
    void refuse_emits(std::string error) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(error);
    }

    std::vector<EmittedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The payloads emitted under one event name, in order.
    std::vector<std::string> payloads(std::string_view event) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_) {
            if (e.event == event) out.push_back(e.payload);
        }
        return out;
    }

    // Waits until at least `count` events have been emitted in all; false on timeout.
    bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }

    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // While held, room_for_events() waits, as for a page that is behind on its events.
    void hold_room() { room_tx_.send(false); }
    void give_room() { room_tx_.send(true); }
    // How many callers of room_for_events() wait now.
    int room_waiters() const { return room_waiters_.load(); }

    platform::async::Task<void> room_for_events() override {
        auto room = room_tx_.subscribe();
        ++room_waiters_;
        struct Leave {
            std::atomic<int>& waiters;
            ~Leave() { --waiters; }
        } leave{room_waiters_};
        while (!room.borrow()) co_await room.changed();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<EmittedEvent> events_;
    std::map<std::string, std::shared_ptr<RecordingWindow>, std::less<>> windows_;
    std::optional<std::string> refusal_;
    platform::webhost::StateRegistry state_;
    platform::async::WatchSender<bool> room_tx_{true};
    std::atomic<int> room_waiters_{0};
};

}  // namespace test_support
