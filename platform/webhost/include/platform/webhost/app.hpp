#pragma once
// What the application sees of the desktop web-view host: no GTK or WebKit type appears here.
//
// Thread safety: every member function below may be called from any thread. Operations on
// the window are carried out on the main loop; their awaitables resume the calling coroutine
// on its own executor once the main loop has done the work, and never block a pool thread.
#include "platform/async/runtime.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace platform::webhost {

// Result of a host operation: nothing, or an error with a displayable text.
using Status = std::expected<void, std::string>;

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual async::Task<Status> set_title(std::string title) = 0;
    virtual async::Task<Status> set_always_on_top(bool enabled) = 0;
    virtual async::Task<Status> close() = 0;
};

// Managed state: at most one value per type, kept until the process ends.
class StateRegistry {
public:
    // Registers `value` unless a value of type T is registered already; then the registered
    // one stays and false is returned.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The registered value of type T, or nullptr.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// The application handle: emits events, looks windows up, holds the managed state.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Delivers `payload_json` (a complete JSON text) under `event` to every web view; listeners
    // receive {event, payload}. Returns at once; an error means the host refused the event.
    virtual Status emit(std::string_view event, std::string payload_json) = 0;
    // Resumes once the host has room for another event: fewer than its limit emitted and not
    // yet run by the page. An emitter that may send faster than the page takes events awaits
    // it before each emit, so the events wait in its own bounded queue instead of piling up
    // in the host. At once when there is room (and always, unless the host overrides it).
    virtual async::Task<void> room_for_events() { co_return; }
    // The window with this label, or nullptr when there is none.
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    virtual StateRegistry& state() = 0;
};

using App = std::shared_ptr<AppHandle>;

// The one-time answer to a page's call. Answering twice is impossible: the second attempt is
// ignored. An answer dropped unanswered rejects the call, so the page never waits forever.
class Answer {
public:
    using Sink = std::function<void(bool ok, std::string text)>;  // text: JSON or error text
    Answer() = default;
    explicit Answer(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}
    Answer(Answer&&) noexcept = default;
    Answer& operator=(Answer&&) noexcept = default;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() = default;

    void resolve(std::string json) { finish(true, std::move(json)); }
    void reject(std::string text) { finish(false, std::move(text)); }
    bool answered() const { return !state_ || state_->done; }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        ~State() {
            if (!done && sink) sink(false, "the command ended without an answer");
        }
        Sink sink;
        bool done = false;
    };
    void finish(bool ok, std::string text) {
        if (!state_ || state_->done) return;
        state_->done = true;
        if (state_->sink) state_->sink(ok, std::move(text));
    }
    std::shared_ptr<State> state_;
};

// One call from the page.
struct Invocation {
    std::string command;
    nlohmann::json args;  // the argument object (an empty object when none was sent)
    std::shared_ptr<Window> window;  // the calling window
    App app;
    Answer answer;

    // Strict argument readers. The error text names the key and the command and says why
    // the value was refused (missing, null, wrong JSON type, negative, fraction, exponent).
    std::expected<std::string, std::string> arg_string(std::string_view key) const;
    std::expected<std::uint64_t, std::string> arg_u64(std::string_view key) const;
    std::expected<bool, std::string> arg_bool(std::string_view key) const;
};

// Called by the host for every application command; returns true when it took the
// invocation over (it then answers it), false when it does not know the name (the host then
// rejects the call with its own "not found" error).
using CommandDispatcher = std::function<bool(Invocation&)>;

// What the setup hook gets: the application handle (through which state is registered,
// events emitted and windows looked up).
using SetupHook = std::function<Status(const App&)>;

}  // namespace platform::webhost
