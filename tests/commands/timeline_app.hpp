#pragma once
// The recording application handle, with one timeline of what the page and the window see, in
// the order it happened: every event as "<event> <payload>", every title as "title <text>",
// and every answer to a page call made through call() as "answer <command> ok|error <text>".
// Safe from any thread.
#include "platform/async/runtime.hpp"
#include "platform/webhost/app.hpp"
#include "recording_app.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace commands_test {

class TimelineApp final : public platform::webhost::AppHandle,
                          public std::enable_shared_from_this<TimelineApp> {
  public:
    platform::webhost::Status emit(std::string_view event, std::string payload_json) override {
        note(std::string(event) + " " + payload_json);
        auto status = recorded.emit(event, payload_json);
        if (emit_hook_)
            emit_hook_(event, payload_json);
        return status;
    }

    std::shared_ptr<platform::webhost::Window> window(std::string_view label) override {
        auto inner = recorded.window(label);
        if (!inner)
            return nullptr;
        return std::make_shared<TitledWindow>(std::move(inner), shared_from_this());
    }

    platform::webhost::StateRegistry& state() override { return recorded.state(); }

    // Runs at the end of every emit (the event is recorded by then), on the emitting task's
    // thread: a page that is slow, or stuck for a while, is a hook that takes its time. Set it
    // before anything is emitted.
    using EmitHook = std::function<void(std::string_view event, const std::string& payload)>;
    void on_emit(EmitHook hook) { emit_hook_ = std::move(hook); }

    void note(std::string entry) {
        std::lock_guard lock(mutex_);
        timeline_.push_back(std::move(entry));
        changed_.notify_all();
    }

    std::vector<std::string> timeline() const {
        std::lock_guard lock(mutex_);
        return timeline_;
    }

    // The entries that start with `prefix`, in order.
    std::vector<std::string> entries(std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : timeline_) {
            if (e.starts_with(prefix))
                out.push_back(e);
        }
        return out;
    }

    // Waits until the timeline holds `count` entries that start with `prefix`.
    bool wait_for(std::string_view prefix, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            std::size_t n = 0;
            for (const auto& e : timeline_)
                n += e.starts_with(prefix) ? 1 : 0;
            return n >= count;
        });
    }

    void clear() {
        std::lock_guard lock(mutex_);
        timeline_.clear();
    }

    test_support::RecordingApp recorded;

  private:
    class TitledWindow final : public platform::webhost::Window {
      public:
        TitledWindow(std::shared_ptr<platform::webhost::Window> inner,
                     std::shared_ptr<TimelineApp> app)
            : inner_(std::move(inner)), app_(std::move(app)) {}
        std::string label() const override { return inner_->label(); }
        platform::async::Task<platform::webhost::Status> set_title(std::string title) override {
            app_->note("title " + title);
            return inner_->set_title(std::move(title));
        }
        platform::async::Task<platform::webhost::Status> set_always_on_top(bool enabled) override {
            return inner_->set_always_on_top(enabled);
        }
        platform::async::Task<platform::webhost::Status> close() override {
            return inner_->close();
        }

      private:
        std::shared_ptr<platform::webhost::Window> inner_;
        std::shared_ptr<TimelineApp> app_;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> timeline_;
    EmitHook emit_hook_;
};

struct Reply {
    bool ok = false;
    std::string text;  // the JSON text, or the error text
    bool operator==(const Reply&) const = default;
};

inline Reply ok(std::string json) {
    return {true, std::move(json)};
}
inline Reply error(std::string text) {
    return {false, std::move(text)};
}

// A page call handed to a dispatcher, and its answer to come.
class Call {
  public:
    // Dispatches at once; `dispatched()` says whether the dispatcher took the call.
    template <class Dispatch>
    Call(Dispatch& dispatch, const std::shared_ptr<TimelineApp>& app, std::string command,
         nlohmann::json args = nlohmann::json::object(),
         std::shared_ptr<platform::webhost::Window> window = nullptr)
        : reply_(promise_->get_future()) {
        platform::webhost::Invocation inv;
        inv.command = command;
        inv.args = std::move(args);
        inv.window = window ? std::move(window) : (app ? app->window("main") : nullptr);
        inv.app = app;
        inv.answer = platform::webhost::Answer(
            [promise = promise_, app, command](bool is_ok, std::string text) {
                if (app)
                    app->note("answer " + command + (is_ok ? " ok " : " error ") + text);
                promise->set_value({is_ok, std::move(text)});
            });
        dispatched_ = dispatch(inv);
        left_ = std::move(inv);
    }

    bool dispatched() const { return dispatched_; }
    // The invocation as the dispatcher left it (what the host still holds).
    platform::webhost::Invocation& left() { return left_; }

    bool answered_within(std::chrono::milliseconds limit) {
        return reply_.wait_for(limit) == std::future_status::ready;
    }

    // The answer. A call that is never answered ends the test program: its task may still
    // use the test's objects.
    Reply get() {
        if (reply_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::fprintf(stderr, "a page call was not answered within 30 s\n");
            std::abort();
        }
        return reply_.get();
    }

  private:
    std::shared_ptr<std::promise<Reply>> promise_ = std::make_shared<std::promise<Reply>>();
    std::future<Reply> reply_;
    bool dispatched_ = false;
    platform::webhost::Invocation left_;
};

}  // namespace commands_test
