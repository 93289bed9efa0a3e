// The host on WebKitGTK 4.1 / GTK 3: with gl_probe.cpp, the only file of the program that
// includes GTK or WebKit.
// Every GTK and WebKit call below runs on the main thread; other threads reach it only
// through the MainQueue.
#include "platform/webhost/builder.hpp"

#include "event_backlog.hpp"
#include "gl_probe.hpp"
#include "main_queue.hpp"
#include "platform/log/log.hpp"
#include "platform/webhost/permissions.hpp"
#include "platform/webhost/serving.hpp"
#include "protocol.hpp"
#include "rendering.hpp"
#include "validate.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace platform::webhost {
namespace {

// The scheme on_page_request is registered for. It must agree with detail::page_origin, with the
// rules of the network fence and with the allow list in create_window, which each spell the scheme
// out.
constexpr const char* page_scheme = "app";
// create_window connects to a signal whose detail is this same name (::webhost). The two must
// change together, or the page's calls reach no handler.
constexpr const char* message_handler = "webhost";
constexpr const char* filter_id = "webhost-network-fence";
// Blocks every load, then lets the embedded page's own origin through again: a fence against
// the network that holds whatever the page's policy says.
constexpr std::string_view filter_rules =
    R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}},)"
    R"({"trigger":{"url-filter":"^app://localhost/"},"action":{"type":"ignore-previous-rules"}}])";

spdlog::logger& logger() {
    static const auto l = platform::log::get("webhost");
    return *l;
}

// Ends the process with 101 without running destructors, as other threads may still be at work.
// _exit does not flush stdio, so stdout is flushed before the message and stderr after it.
[[noreturn]] void fatal(std::string_view message) {
    std::fflush(stdout);
    fmt::print(stderr, "error while running the application: {}\n", message);
    std::fflush(stderr);
    _exit(101);
}

std::unexpected<std::string> window_gone(std::string_view label) {
    return std::unexpected(fmt::format("the window `{}` is closed", label));
}

// One event on its way into the pages (main thread only): done once every page it went to
// has run it, that is once the last of them lets go of it.
struct Delivery {
    explicit Delivery(std::shared_ptr<detail::EventBacklog> b) : backlog(std::move(b)) {}
    // A copy would call done() a second time for the same event and let emitters send more than
    // the limit allows.
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    ~Delivery() { backlog->done(); }
    std::shared_ptr<detail::EventBacklog> backlog;
};

// An event for one page, waiting for the page's next script run.
struct Outgoing {
    std::string event;
    std::string payload;
    std::shared_ptr<Delivery> delivery;
};

// One window, seen from two sides. The Window overrides may be called from any thread and only
// post a job that runs the matching apply_ method on the main thread; the public members after
// them belong to that thread. Each job holds the window through shared_from_this(), so an object
// must be owned by a shared_ptr. It may outlive its GTK window and then answers that the window is
// closed.
class WindowImpl final : public Window, public std::enable_shared_from_this<WindowImpl> {
  public:
    WindowImpl(std::string label, std::shared_ptr<detail::MainQueue> queue)
        : label_(std::move(label)), queue_(std::move(queue)) {}

    std::string label() const override { return label_; }

    async::Task<Status> set_title(std::string title) override {
        return queue_->call([self = shared_from_this(), title = std::move(title)] {
            return self->apply_title(title);
        });
    }
    async::Task<Status> set_always_on_top(bool enabled) override {
        return queue_->call(
            [self = shared_from_this(), enabled] { return self->apply_always_on_top(enabled); });
    }
    async::Task<Status> close() override {
        return queue_->call([self = shared_from_this()] { return self->apply_close(); });
    }

    // Main thread only from here on.
    Status apply_title(const std::string& title) {
        // closed() sets this to null when the window is destroyed, which can happen between
        // posting the job and running it.
        if (!gtk)
            return window_gone(label_);
        // With the length given, a NUL byte inside the title is invalid too; c_str() below would
        // otherwise cut the title there.
        if (!g_utf8_validate(title.data(), static_cast<gssize>(title.size()), nullptr)) {
            return std::unexpected(std::string("the title is not valid UTF-8 text"));
        }
        gtk_window_set_title(gtk, title.c_str());
        return {};
    }
    Status apply_always_on_top(bool enabled) {
        if (!gtk)
            return window_gone(label_);
        gtk_window_set_keep_above(gtk, enabled);
        return {};
    }
    Status apply_close() {
        if (!gtk)
            return window_gone(label_);
        // This only asks for the close, as the title bar's button does. The pointers are cleared
        // later, when the destroy signal reaches window_destroyed().
        gtk_window_close(gtk);
        return {};
    }
    Status apply_size(int width, int height) {
        if (!gtk)
            return window_gone(label_);
        gtk_window_resize(gtk, width, height);
        return {};
    }

    bool listens(const std::string& event) const { return listening.contains(event); }

    // Keeps an event for the current document until it first listens to its name; beyond the
    // bound the oldest of that name goes. False when the document has listened to that name
    // already (and may have stopped again): such an event is not for it.
    bool hold(const std::string& event, const std::string& payload, std::size_t bound) {
        // A name stays in `heard` after its last listener has gone, so events sent since then are
        // not kept and replayed to a later listener.
        if (heard.contains(event))
            return false;
        auto& kept = held[event];
        // With a bound of 256, the 257th payload pushes out the first, so the queue never grows
        // past the bound. The bound must be above 0, or pop_front() would run on an empty queue.
        if (kept.size() == bound) {
            kept.pop_front();
            // One flag covers the whole page: when a second name overflows, its oldest events go
            // without a message until forget_document() resets the flag.
            if (!dropped_held) {
                dropped_held = true;
                logger().warn(
                    "the page of the window `{}` has not listened to `{}` yet: dropped its oldest "
                    "event, keeping the newest {} (said once per page)",
                    label_, event, bound);
            }
        }
        kept.push_back(payload);
        return true;
    }
    // The document listens to `event`: what was held for it, oldest first (empty when it had
    // listened to it before).
    std::deque<std::string> heard_first(const std::string& event) {
        std::deque<std::string> out;
        // This insertion is also what makes hold() refuse the name from now on.
        if (!heard.insert(event).second)
            return out;
        if (auto it = held.find(event); it != held.end()) {
            out = std::move(it->second);
            held.erase(it);
        }
        return out;
    }
    // A document has replaced the one before: no listener, nothing held. What was held before
    // the first document is kept for it.
    void document_committed() {
        // Events emitted between the creation of the window and its first commit are meant for
        // that first document, so `held` survives this one time.
        if (std::exchange(first_document, false)) {
            listening.clear();
            return;
        }
        forget_document();
    }
    // Clearing the outbox drops its references to the Delivery objects, so events that the old
    // document will not run still count as done and waiting emitters get room. A batch that is
    // already running is left alone; batch_ran() releases it.
    void forget_document() {
        listening.clear();
        heard.clear();
        held.clear();
        dropped_held = false;
        outbox.clear();  // for the document that has gone
    }
    // The window is gone: nothing more is sent.
    void closed() {
        // With `view` null, a later ran() or flush() returns without doing anything, even if a
        // batch was still running.
        gtk = nullptr;
        view = nullptr;
        content = nullptr;
        forget_document();
        // Removing the source also frees the shared_ptr that the timer holds, so the caller must
        // keep the window alive by a reference of its own.
        if (frame_timer != 0)
            g_source_remove(std::exchange(frame_timer, 0));
    }

    // Hands `event` to the page with the others waiting, in order.
    void send(std::string event, std::string payload, std::shared_ptr<Delivery> delivery) {
        outbox.push_back({std::move(event), std::move(payload), std::move(delivery)});
        flush();
    }
    // Sends what waits in one script run, unless one is still running or the last one began
    // less than a delivery frame (kFrameMicroseconds) ago; then that run's end or the frame's
    // timer sends it. So the page takes every event of a frame at once, and the engine draws
    // once for all of them.
    void flush();
    // The page has run the last batch.
    void ran() {
        // Cleared first, because flush() returns at once while a run is marked as going on.
        running = false;
        flush();
    }

    // These three are borrowed pointers: set together at the end of create_window and set to null
    // together by closed(). Check them before use.
    GtkWindow* gtk = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::unordered_map<std::string, int> listening;  // event name -> listener count of the page
    bool load_pending = false;                       // waits for the network fence

  private:
    // Never changes after construction, so label() can read it from any thread without a lock.
    const std::string label_;
    std::shared_ptr<detail::MainQueue> queue_;
    std::unordered_set<std::string> heard;  // names the current document has listened to
    std::unordered_map<std::string, std::deque<std::string>> held;  // name -> payloads
    bool dropped_held = false;
    // True until the first commit; see document_committed().
    bool first_document = true;
    std::vector<Outgoing> outbox;  // waiting for the next script run
    bool running = false;          // a script run of events has not ended yet
    gint64 last_run = 0;           // when it began, in µs of the monotonic clock
    guint frame_timer = 0;
};

struct Host;

// Enough to keep the page busy; each outstanding event costs a payload and one message to the
// web process. A page that has not listened yet is held as many events of each name.
constexpr std::size_t kEventLimit = 256;

// The handle given to the application. emit() checks its input on the caller's thread and posts
// the rest to the main loop; the window map is kept in step with Host::windows so that lookups
// need not go there.
class AppHandleImpl final : public AppHandle {
  public:
    AppHandleImpl(std::shared_ptr<detail::MainQueue> queue, std::weak_ptr<Host> host)
        : queue_(std::move(queue)), host_(std::move(host)) {}

    Status emit(std::string_view event, std::string payload_json) override;
    async::Task<void> room_for_events() override { return backlog_->room(); }

    std::shared_ptr<Window> window(std::string_view label) override {
        // The lock covers the map, not the window. The returned pointer may outlive the GTK
        // window, whose operations then report it as closed.
        std::lock_guard lock(mutex_);
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second;
    }

    StateRegistry& state() override { return state_; }
    const std::shared_ptr<detail::EventBacklog>& backlog() const { return backlog_; }

    void add(const std::shared_ptr<WindowImpl>& w) {
        std::lock_guard lock(mutex_);
        windows_[w->label()] = w;
    }
    void remove(const std::string& label) {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
    }

  private:
    std::shared_ptr<detail::MainQueue> queue_;
    // Weak, because Host owns this handle and a strong pointer back would keep both alive forever.
    std::weak_ptr<Host> host_;
    // Shared, because posted jobs and Delivery objects refer to it and may be let go after this
    // handle.
    std::shared_ptr<detail::EventBacklog> backlog_ = std::make_shared<detail::EventBacklog>(kEventLimit);
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<WindowImpl>> windows_;
    StateRegistry state_;
};

// Takes over one reference that the caller already owns, without adding one, and drops it at the
// end of the scope. Null is allowed; a borrowed pointer must not be put in, or its owner's
// reference would be lost.
template <class T>
struct GObjectPtr {
    T* p = nullptr;
    explicit GObjectPtr(T* ptr) : p(ptr) {}
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() {
        if (p)
            g_object_unref(p);
    }
};

// A reply the page waits for, with the script context its answer is made in.
struct PendingReply {
    // Both pointers carry a reference of their own, taken in make_answer() and dropped in the
    // destructor. Hand the object around by pointer: a copy would drop the same references twice.
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
    void send(const std::string& text) const {
        GObjectPtr<JSCValue> value(jsc_value_new_string(js, text.c_str()));
        webkit_script_message_reply_return_value(reply, value.p);
    }
};

// The one host of the process, for the handlers of signals and sources (main thread only).
Host* the_host = nullptr;

// The state of the running host, used on the main thread. Builder::build() fills it,
// Application::run() schedules start(), and from then on signal handlers and queued jobs drive it.
// A call from the page goes through on_message() and handle_call() to run_host_op() or the
// application's dispatcher. An event goes from emit() through the queue to deliver(), which sends
// it to a window that listens and otherwise offers it to the window's hold().
struct Host {
    Context context;
    PermissionIndex permissions;
    SetupHook setup;
    CommandDispatcher dispatch;
    RunEventHandler on_event;
    std::shared_ptr<detail::MainQueue> queue;
    std::shared_ptr<AppHandleImpl> app_impl;
    // The same object as app_impl, seen through the public interface.
    App app;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentFilterStore* filter_store = nullptr;
    WebKitUserContentFilter* filter = nullptr;
    // True once compiling the fence has ended, well or badly. A null `filter` alone could mean
    // either "not yet" or "failed", and only the first must delay loading.
    bool filter_settled = false;
    bool gpu_compositing = false;  // chosen once for every view: see rendering.hpp
    // The windows that are still open; when the last one leaves, the main loop quits.
    std::vector<std::shared_ptr<WindowImpl>> windows;

    ~Host();
    void start();
    Status create_window(const WindowConfig& config);
    void window_destroyed(const std::shared_ptr<WindowImpl>& w);
    void load(WindowImpl& w);
    void fence_settled(WebKitUserContentFilter* compiled);
    void deliver(const std::string& event, const std::string& payload,
                 const std::shared_ptr<detail::EventBacklog>& backlog) const;
    // The page of `w` has registered a listener for `event`.
    void listened(WindowImpl& w, const std::string& event) const;
    void handle_call(const std::shared_ptr<WindowImpl>& window, detail::Call call, Answer answer);
    void run_host_op(HostOp op, WindowImpl& window, Invocation& inv);
};

Host::~Host() {
    if (the_host == this)
        the_host = nullptr;
}

Status AppHandleImpl::emit(std::string_view event, std::string payload_json) {
    // Both checks come before added(), so a refused event is never counted and needs no done().
    // The payload must be valid JSON because batch_text() pastes it into the script's argument as
    // it stands.
    if (!detail::valid_event_name(event))
        return std::unexpected(fmt::format("invalid event name `{}`", event));
    if (!nlohmann::json::accept(payload_json)) {
        return std::unexpected(
            fmt::format("the payload of the event `{}` is not valid JSON", event));
    }
    // Count before posting. The other way round, the main loop could call done() while the count
    // is 0, where it is ignored, and the added() that follows would leave one event outstanding
    // for good.
    backlog_->added();
    queue_->post([host = host_, event = std::string(event), payload = std::move(payload_json),
                  backlog = backlog_] {
        if (auto h = host.lock())
            h->deliver(event, payload, backlog);
        else
            backlog->done();
    });
    return {};
}

void Host::deliver(const std::string& event, const std::string& payload,
                   const std::shared_ptr<detail::EventBacklog>& backlog) const {
    // Held events are not outstanding: they wait in the window's own bounded store.
    const auto delivery = std::make_shared<Delivery>(backlog);
    // Every window that listens shares the one Delivery. With two listening, the count falls once,
    // after both have let go; with none, it falls when this function returns.
    for (const auto& w : windows) {
        if (!w->view)
            continue;
        if (w->listens(event)) {
            w->send(event, payload, delivery);
        } else {
            w->hold(event, payload, kEventLimit);
        }
    }
}

void Host::listened(WindowImpl& w, const std::string& event) const {
    // Held payloads were marked done when they were first delivered, so each is counted again as
    // it leaves for the page. This may take the count past the limit: 200 outstanding and 256 held
    // make 456, and room() then waits until it falls below 256.
    for (auto& payload : w.heard_first(event)) {
        app_impl->backlog()->added();
        w.send(event, std::move(payload), std::make_shared<Delivery>(app_impl->backlog()));
    }
}

namespace {

// The page is handed its events at most 30 times a second (every second frame of a 60 Hz
// display): each script run that changes the page costs the engine a rendering update, about
// 8 ms of CPU where it draws on the CPU, whatever the run holds.
constexpr gint64 kFrameMicroseconds = 1'000'000 / 30;

// The events of one script run, let go (and so done) once the page has run them.
struct Batch {
    // Keeps the window object alive until WebKit calls back, even if the window is closed in the
    // meantime.
    std::shared_ptr<WindowImpl> window;
    std::vector<Outgoing> events;
};

void batch_ran(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes back the ownership that flush() gave to the callback, so the batch is freed on every
    // path.
    std::unique_ptr<Batch> batch(static_cast<Batch*>(data));
    GError* error = nullptr;
    // A failed run, for instance because the document was replaced, is treated like a finished
    // one: its events are done and are not sent again.
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result,
                                                                                &error))
        g_object_unref(value);
    if (error)
        g_error_free(error);
    // The batch may hold the last reference to the window, so one is kept for the call to ran().
    const auto window = batch->window;
    // Letting go of the events before ran() starts the next batch gives waiting emitters their
    // room as early as possible.
    batch.reset();
    window->ran();
}

// [[event, payload], ...] as one JSON text: the payloads are JSON already.
std::string batch_text(const std::vector<Outgoing>& events) {
    // Example: `tick` with {"n":1} and `log` with "x" give [["tick",{"n":1}],["log","x"]]. The
    // size is above 1 as soon as one pair follows the opening bracket, which is when a comma is
    // due.
    std::string text = "[";
    for (const auto& e : events) {
        if (text.size() > 1)
            text += ',';
        text += '[';
        text += nlohmann::json(e.event).dump();
        text += ',';
        text += e.payload;
        text += ']';
    }
    text += ']';
    return text;
}

}  // namespace

void WindowImpl::flush() {
    // With a run going on or a timer set, the events stay in the outbox, and ran() or the timer
    // calls flush() again. This keeps at most one run and one timer per window.
    if (!view || running || frame_timer != 0 || outbox.empty())
        return;
    const gint64 now = g_get_monotonic_time();
    // The frame is measured from the start of the last run. If that was 10,000 µs ago, 23,333 µs
    // of the 33,333 are left, and the division below rounds up to 24 ms. Rounded down, the timer
    // could fire too early and would have to be set again.
    if (const gint64 wait = last_run + kFrameMicroseconds - now; wait > 0) {
        frame_timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>((wait + 999) / 1000),
            [](gpointer data) -> gboolean {
                auto& w = **static_cast<std::shared_ptr<WindowImpl>*>(data);
                // Reset before flush(), which would otherwise see a timer pending and return. The
                // source removes itself by its return value.
                w.frame_timer = 0;
                w.flush();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<WindowImpl>(shared_from_this()),
            [](gpointer data) { delete static_cast<std::shared_ptr<WindowImpl>*>(data); });
        return;
    }
    // The whole outbox moves into the batch, so events that arrive during the run collect in an
    // empty one. The callback owns the batch.
    auto* batch = new Batch{shared_from_this(), std::exchange(outbox, {})};
    const std::string text = batch_text(batch->events);
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "j", "s", text.c_str());
    // g_variant_dict_end() returns a floating reference; sinking it makes it ours, to be dropped
    // after the call. The entry "j" is the variable `j` that the script body uses.
    GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
    // Set before the call so that nothing sent while the run is under way starts a second one.
    running = true;
    last_run = now;
    webkit_web_view_call_async_javascript_function(view, "__webhostDeliver(j);", -1, args, nullptr,
                                                   nullptr, nullptr, &batch_ran, batch);
    g_variant_unref(args);
}

// The answer to one call; its sink runs exactly once, from whichever thread answers.
Answer make_answer(const std::shared_ptr<detail::MainQueue>& queue, WebKitScriptMessageReply* reply,
                   JSCValue* message) {
    // WebKit's reply and the message's script context are borrowed here, while the answer may come
    // long after the handler has returned; hence the extra references.
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    // std::function must be copyable, so the sink captures a raw pointer and not a unique_ptr.
    // That holds because Answer runs its sink once, also when it is dropped unanswered: that one
    // run hands `pending` to the job, which sends the answer and frees it on the main thread.
    return Answer([queue, pending](bool ok, std::string text) {
        queue->post([owned = std::unique_ptr<PendingReply>(pending),
                     answer = detail::answer_text(ok, std::move(text))] { owned->send(answer); });
    });
}

void answer_status(Answer& answer, const Status& status) {
    if (status) {
        // resolve() takes JSON text, so an operation without a result answers with the JSON null.
        answer.resolve("null");
    } else {
        answer.reject(status.error());
    }
}

void Host::handle_call(const std::shared_ptr<WindowImpl>& window, detail::Call call,
                       Answer answer) {
    Invocation inv{std::move(call.command), std::move(call.args), window, app, std::move(answer)};
    // The prefix is reserved: such a name never reaches the application's dispatcher, even when no
    // host operation matches it.
    if (inv.command.starts_with(host_op_prefix)) {
        if (auto op = find_host_op(inv.command)) {
            run_host_op(*op, *window, inv);
        } else {
            inv.answer.reject(fmt::format("command {} not found", inv.command));
        }
        return;
    }
    // Copied because the dispatcher gets the invocation by mutable reference and may move the
    // command out before it returns or throws.
    const std::string name = inv.command;
    try {
        // An empty dispatcher, the builder's default, behaves like one that knows no command.
        if (!dispatch || !dispatch(inv))
            inv.answer.reject(fmt::format("command {} not found", name));
    } catch (const std::exception& e) {
        // Nothing happens here if the dispatcher has answered already or has moved the answer
        // elsewhere: finish() ignores a second attempt as well as an Answer without state.
        inv.answer.reject(fmt::format("command {} failed: {}", name, e.what()));
    }
}

void Host::run_host_op(HostOp op, WindowImpl& window, Invocation& inv) {
    // The label is that of the window whose page made the call, not something the page sent, so
    // one window cannot use another's grants. The check comes before any argument is read.
    if (!permissions.allows(window.label(), op)) {
        inv.answer.reject(
            fmt::format("{} is not allowed for the window `{}`: it needs the permission {}",
                        inv.command, window.label(), host_op_permission(op)));
        return;
    }
    // Answers travel as JSON, so a plain text is dumped first, which adds the quotes and escapes.
    auto text = [&](const std::string& s) { inv.answer.resolve(nlohmann::json(s).dump()); };
    auto event_arg = [&]() -> std::expected<std::string, std::string> {
        auto event = inv.arg_string("event");
        if (event && !detail::valid_event_name(*event)) {
            return std::unexpected(fmt::format("invalid event name `{}`", *event));
        }
        return event;
    };
    // A new HostOp needs a case here. Without one the function ends with no answer given, and the
    // call is rejected only when handle_call() destroys the invocation.
    switch (op) {
        case HostOp::app_name:
            return text(context.identity.name);
        case HostOp::app_version:
            return text(context.identity.version);
        case HostOp::app_identifier:
            return text(context.identity.identifier);
        case HostOp::event_listen: {
            auto event = event_arg();
            if (!event)
                return inv.answer.reject(event.error());
            // Listeners are counted because a page may listen to one name several times: after two
            // listens and one unlisten the count is 1 and events still go out.
            ++window.listening[*event];
            listened(window, *event);
            return inv.answer.resolve("null");
        }
        case HostOp::event_unlisten: {
            auto event = event_arg();
            if (!event)
                return inv.answer.reject(event.error());
            // The entry goes when its count reaches 0, as listens() only asks whether the name is
            // present. An unlisten for an unknown name changes nothing and is still answered with
            // null.
            if (auto it = window.listening.find(*event);
                it != window.listening.end() && --it->second <= 0) {
                window.listening.erase(it);
            }
            return inv.answer.resolve("null");
        }
        case HostOp::window_close:
            return answer_status(inv.answer, window.apply_close());
        case HostOp::window_set_always_on_top: {
            auto enabled = inv.arg_bool("enabled");
            if (!enabled)
                return inv.answer.reject(enabled.error());
            return answer_status(inv.answer, window.apply_always_on_top(*enabled));
        }
        case HostOp::window_set_title: {
            auto title = inv.arg_string("title");
            if (!title)
                return inv.answer.reject(title.error());
            return answer_status(inv.answer, window.apply_title(*title));
        }
        case HostOp::window_set_size: {
            auto width = inv.arg_u64("width");
            auto height = inv.arg_u64("height");
            if (!width)
                return inv.answer.reject(width.error());
            if (!height)
                return inv.answer.reject(height.error());
            // Checked while the values are still 64 bits wide: 4294967296 would turn into 0 in the
            // cast to a 32-bit int below.
            constexpr std::uint64_t limit = 32767;
            if (*width == 0 || *height == 0 || *width > limit || *height > limit) {
                return inv.answer.reject(fmt::format(
                    "invalid size {}x{}: each side must lie in 1..{}", *width, *height, limit));
            }
            return answer_status(
                inv.answer, window.apply_size(static_cast<int>(*width), static_cast<int>(*height)));
        }
    }
}

// Signal handlers. Their data is a heap-held shared_ptr to the window, freed when the
// handler is disconnected, so a late signal never meets a dead window object.
using WindowBox = std::shared_ptr<WindowImpl>;

void free_box(gpointer data, GClosure*) {
    delete static_cast<WindowBox*>(data);
}

// Each connection gets a box of its own, which GLib frees through free_box() when the handler
// goes. G_CALLBACK erases the handler's type, so the compiler does not check that its parameters
// match the signal; compare them by hand when adding one.
template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler, const WindowBox& window) {
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), new WindowBox(window), free_box,
                          GConnectFlags{});
}

// Entry point of every call from a page. Returning TRUE tells WebKit that the reply is taken care
// of, whether it was given here by reply_now() or will come later through the Answer.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& window = *static_cast<WindowBox*>(data);
    Host* host = the_host;
    auto reply_now = [&](std::string error) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(
            jsc_value_get_context(message), detail::answer_text(false, std::move(error)).c_str()));
        webkit_script_message_reply_return_value(reply, value.p);
    };
    // Judged by the address the view shows now. A page at about:blank may be navigated to but gets
    // no calls answered, and neither does a view whose window has closed.
    const char* uri = window->view ? webkit_web_view_get_uri(window->view) : nullptr;
    if (!uri || !std::string_view(uri).starts_with(detail::page_origin)) {
        reply_now("calls are taken only from the embedded page");
        return TRUE;
    }
    if (!jsc_value_is_string(message)) {
        reply_now("malformed call: not a text");
        return TRUE;
    }
    char* raw = jsc_value_to_string(message);
    auto call = detail::parse_call(raw);
    // The parsed call owns its strings, so the text from WebKit can be freed before the result is
    // used.
    g_free(raw);
    if (!call) {
        reply_now(call.error());
        return TRUE;
    }
    host->handle_call(window, std::move(*call), make_answer(host->queue, reply, message));
    return TRUE;
}

// Returning TRUE means that the decision was made here; FALSE leaves it to WebKit's default
// handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && detail::navigation_allowed(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                logger().warn("refused navigation to {}", uri ? uri : "(none)");
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            logger().warn("refused to open a new window");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // A response the view cannot show would become a download.
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                const char* uri = webkit_uri_request_get_uri(
                    webkit_response_policy_decision_get_request(response));
                logger().warn("refused to download {}", uri ? uri : "(none)");
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
    }
    return FALSE;
}

// Returning no widget tells WebKit that no new view will be made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto& window = *static_cast<WindowBox*>(data);
    // The page asked to close itself. This takes the same way as window.close, so the cleanup
    // happens in window_destroyed() in both cases.
    if (window->gtk)
        gtk_window_close(window->gtk);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Committed, not started: until the commit the old document is still running, and a load that
    // fails before it leaves that document with its listeners in place.
    if (event == WEBKIT_LOAD_COMMITTED)
        (*static_cast<WindowBox*>(data))->document_committed();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    logger().error("the web process of the window `{}` ended ({})",
                   (*static_cast<WindowBox*>(data))->label(),
                   reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
}

void on_destroy(GtkWidget*, gpointer data) {
    // A copy and not a reference into the box: the window leaves the host's list during the call,
    // and its handlers are disconnected as the widgets go.
    const auto window = *static_cast<WindowBox*>(data);
    the_host->window_destroyed(window);
}

// Downloads that do not pass a policy decision (the context menu's "download" entries).
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    logger().warn("cancelled the download of {}", uri ? uri : "(none)");
    webkit_download_cancel(download);
}

#ifdef WEBHOST_AUTOMATION
// Test builds only: a WebDriver session drives the windows the host has opened instead of
// opening windows of its own. It is handed the first window that is still open.
WebKitWebView* on_automation_wants_view(WebKitAutomationSession*, gpointer) {
    for (const auto& w : the_host->windows) {
        if (w->view)
            return w->view;
    }
    return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    logger().info("automation session {} started", webkit_automation_session_get_id(session));
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_wants_view), nullptr);
}
#endif

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& host = *static_cast<Host*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response =
        uri && std::string_view(uri).starts_with(detail::page_origin)
            ? serve_asset(*host.context.assets, host.context.security, path ? path : "")
            : AssetResponse{
                  404, "text/plain", std::nullopt, {'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'}};

    // The bytes move to the heap without being copied again. The GBytes object owns the vector
    // from here on and deletes it when its last reference goes, possibly well after this function
    // has returned.
    auto* body = new std::vector<std::uint8_t>(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    GObjectPtr<WebKitURISchemeResponse> reply(
        webkit_uri_scheme_response_new(stream.p, static_cast<gint64>(g_bytes_get_size(bytes))));
    // The stream holds its own reference, so the bytes live on until WebKit has read them.
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_status(reply.p, static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(reply.p, response.content_type.c_str());
    // These headers replace the content type set above, so it is repeated among them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (response.policy)
        soup_message_headers_append(headers, "Content-Security-Policy", response.policy->c_str());
    // The response takes ownership of the headers; they must not be freed here.
    webkit_uri_scheme_response_set_http_headers(reply.p, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply.p);
}

void on_fence_saved(GObject* store, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    WebKitUserContentFilter* compiled = webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (!compiled) {
        // The page's policy still holds the network off; the page must not stay blank.
        logger().warn("the network fence is not in place: {}",
                      error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    the_host->fence_settled(compiled);
}

// Runs once, when the fence is compiled or has failed (`compiled` is then null). Windows made
// before this point get the filter here, windows made later in create_window().
void Host::fence_settled(WebKitUserContentFilter* compiled) {
    filter = compiled;
    filter_settled = true;
    for (const auto& w : windows) {
        // The filter goes in before load(), so that it already applies to the first request of the
        // page.
        if (filter && w->content)
            webkit_user_content_manager_add_filter(w->content, filter);
        if (w->load_pending)
            load(*w);
    }
}

void Host::load(WindowImpl& w) {
    w.load_pending = false;
    const auto it = std::ranges::find_if(
        context.windows, [&](const WindowConfig& c) { return c.label == w.label(); });
    webkit_web_view_load_uri(w.view, fmt::format("{}{}", detail::page_origin, it->url).c_str());
}

// Builds the widget and the view, connects the handlers, and only then publishes the window and
// loads its page. An error is returned only before anything has been stored in the host.
Status Host::create_window(const WindowConfig& config) {
    auto w = std::make_shared<WindowImpl>(config.label, queue);
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget)
        return std::unexpected(std::string("GTK could not create the window"));
    auto* gtk = GTK_WINDOW(widget);
    gtk_window_set_title(gtk, config.title.c_str());
    gtk_window_set_default_size(gtk, config.inner_size.width, config.inner_size.height);
    // GTK reads just the fields whose bits are in `mask`, so a limit that is not configured stays
    // out and its zeros do no harm.
    GdkGeometry hints{};
    int mask = 0;
    if (config.min_inner_size) {
        hints.min_width = config.min_inner_size->width;
        hints.min_height = config.min_inner_size->height;
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_inner_size) {
        hints.max_width = config.max_inner_size->width;
        hints.max_height = config.max_inner_size->height;
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask != 0)
        gtk_window_set_geometry_hints(gtk, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    gtk_window_set_resizable(gtk, config.resizable);
    gtk_window_set_decorated(gtk, config.decorated);
    gtk_window_set_keep_above(gtk, config.always_on_top);
    gtk_window_set_focus_on_map(gtk, config.focused);
    if (context.icon) {
        const auto& icon = *context.icon;
        // g_bytes_new copies the pixels, so the pixbuf does not depend on the context. A row is
        // width * 4 bytes without padding: 128 for an icon 32 pixels wide.
        GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
            pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
        g_bytes_unref(pixels);
        gtk_window_set_icon(gtk, pixbuf.p);
    }
    if (config.maximized)
        gtk_window_maximize(gtk);
    if (config.fullscreen)
        gtk_window_fullscreen(gtk);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Keeps the page scripts, and with them the host's API, out of any document that is not served
    // by the host, such as about:blank.
    const char* allow[] = {"app://localhost/*", nullptr};
    for (const auto& source : context.page_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    // The handler must be connected before the message handler is registered.
    connect(content, "script-message-with-reply-received::webhost", on_message, w);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler,
                                                                           nullptr);
    // Still null while the fence is being compiled; fence_settled() then adds it to this window.
    if (filter)
        webkit_user_content_manager_add_filter(content, filter);

#ifdef WEBHOST_AUTOMATION
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content,
                                              "is-controlled-by-automation", TRUE, nullptr));
#else
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, nullptr));
#endif
    // The view has taken its own reference at construction, so `content` lives exactly as long as
    // the view keeps it.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(
        settings, gpu_compositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                  : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Connected before the first load, so that no navigation, commit or end of the web process
    // passes unnoticed.
    connect(view, "decide-policy", on_decide_policy, w);
    connect(view, "create", on_create, w);
    connect(view, "close", on_view_close, w);
    connect(view, "load-changed", on_load_changed, w);
    connect(view, "web-process-terminated", on_web_process_terminated, w);
    // The container takes over the view's floating reference, and destroying the window therefore
    // destroys the view as well.
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    connect(widget, "destroy", on_destroy, w);

    w->gtk = gtk;
    w->view = view;
    w->content = content;  // owned by the view from here on
    // Listed before the load is decided: fence_settled() finds waiting windows through this list.
    windows.push_back(w);
    app_impl->add(w);
    // Without the fence the page would start loading unfiltered, so the load waits. A fence that
    // failed counts as settled too, and the page then loads without it.
    if (filter_settled) {
        load(*w);
    } else {
        w->load_pending = true;
    }
    // A window that is not visible is still created and loads its page; it is just not shown.
    if (config.visible) {
        gtk_widget_show_all(widget);
        if (config.focused)
            gtk_window_present(gtk);
    }
    return {};
}

void Host::window_destroyed(const std::shared_ptr<WindowImpl>& w) {
    // Clears the pointers first, so that jobs still queued for this window find it closed. The
    // caller's own reference keeps the object alive past the erase below.
    w->closed();
    app_impl->remove(w->label());
    std::erase(windows, w);
    // Ends gtk_main(), after which Application::run() reports the exit and ends the process.
    if (windows.empty())
        gtk_main_quit();
}

// Runs once from inside the main loop. The windows come before the setup hook, so the hook can
// look them up; what it emits is held until the pages listen.
void Host::start() {
    for (const auto& config : context.windows) {
        if (!config.create)
            continue;
        if (auto created = create_window(config); !created) {
            fatal(fmt::format("cannot create the window `{}`: {}", config.label, created.error()));
        }
    }
    if (setup) {
        // Moved out so that whatever the hook captured is freed when this block ends and not kept
        // for the whole run.
        auto hook = std::move(setup);
        setup = nullptr;
        Status result;
        // An exception must not pass through the C frames of GLib's loop, so it becomes an error
        // text and ends the process like any other setup error.
        try {
            result = hook(app);
        } catch (const std::exception& e) {
            result = std::unexpected(std::string(e.what()));
        }
        if (!result)
            fatal(fmt::format("the setup hook failed: {}", result.error()));
    }
    if (on_event)
        on_event(RunEvent::ready);
}

// Joins the two with a single separator and copies the result into a std::string, so GLib's buffer
// can be freed. It creates no folder.
std::string user_folder(const char* base, const std::string& identifier) {
    gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
    std::string out(path);
    g_free(path);
    return out;
}

}  // namespace

// Defined only here, which keeps Host and the GTK types out of the public header.
struct Application::Impl {
    std::shared_ptr<Host> host;
};

// The special members stand here because unique_ptr needs the complete Impl to destroy it.
Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

const App& Application::handle() const {
    return impl_->host->app;
}

void Application::run(RunEventHandler on_event) && {
    Host& host = *impl_->host;
    host.on_event = std::move(on_event);
    // Queued now and run by gtk_main() below. The plain pointer stays valid because impl_ holds
    // the host and run() does not return.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            static_cast<Host*>(data)->start();
            return G_SOURCE_REMOVE;
        },
        &host, nullptr);
    gtk_main();
    // Reached once window_destroyed() has quit the loop; the handler runs with no window left.
    if (host.on_event)
        host.on_event(RunEvent::exit);
    // _exit below does not flush stdio, so pending output would be lost without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // Pool threads may still run; static destructors must not run under them.
    _exit(0);
}

Builder::Builder() = default;

Builder& Builder::setup(SetupHook hook) {
    // Replaces a hook set earlier. An empty function is allowed, since start() tests it before the
    // call.
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::dispatcher(CommandDispatcher dispatch) {
    dispatch_ = std::move(dispatch);
    return *this;
}

// Consumes the builder. The order matters: the context is checked before GTK is touched, the
// display is opened before GL is probed on it, and the_host is set last, so a build that fails
// leaves it null and another may be tried.
std::expected<Application, BuildError> Builder::build(Context context) && {
    if (the_host)
        return std::unexpected(BuildError{"the host is built once per process"});
    auto permissions = detail::check_context(context);
    if (!permissions)
        return std::unexpected(BuildError{permissions.error()});

    // Set before GTK starts, because GDK derives the window class from the program name.
    g_set_prgname(context.identity.identifier.c_str());
    g_set_application_name(context.identity.name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(BuildError{"cannot open the display: GTK could not be initialised"});
    }

    auto host = std::make_shared<Host>();
    host->permissions = std::move(*permissions);
    host->setup = std::move(setup_);
    host->dispatch = std::move(dispatch_);
    host->queue = std::make_shared<detail::MainQueue>(g_main_context_default());
    // The handle keeps only a weak pointer to the host; see AppHandleImpl::host_.
    host->app_impl = std::make_shared<AppHandleImpl>(host->queue, host);
    host->app = host->app_impl;
    // Needs the open display and must come before the first web view, since the probe shuts EGL
    // down again on the same display.
    const auto rendering = detail::choose_rendering(detail::gl_renderer());
    host->gpu_compositing = rendering.gpu;
    logger().info("{}", detail::rendering_line(rendering));

    const auto& identifier = context.identity.identifier;
    const auto data_dir = user_folder(g_get_user_data_dir(), identifier);
    const auto cache_dir = user_folder(g_get_user_cache_dir(), identifier);
    GObjectPtr<WebKitWebsiteDataManager> data(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    host->web_context = webkit_web_context_new_with_website_data_manager(data.p);
    // The page is served from memory: no cache of WebKit's own is wanted.
    webkit_web_context_set_cache_model(host->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The handler gets the host as a plain pointer, which is why Host must stay at one address for
    // as long as pages can make requests.
    webkit_web_context_register_uri_scheme(host->web_context, page_scheme, on_page_request,
                                           host.get(), nullptr);
    g_signal_connect(host->web_context, "download-started", G_CALLBACK(on_download_started),
                     nullptr);
#ifdef WEBHOST_AUTOMATION
    webkit_web_context_set_automation_allowed(host->web_context, TRUE);
    g_signal_connect(host->web_context, "automation-started", G_CALLBACK(on_automation_started),
                     nullptr);
#endif
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(host->web_context);
    // Makes WebKit treat the app scheme as a secure origin, and the next call lets cross-origin
    // requests to it take part in CORS; a custom scheme gets neither by itself.
    webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);

    const auto store_dir = user_folder(cache_dir.c_str(), "content-filters");
    host->filter_store = webkit_user_content_filter_store_new(store_dir.c_str());
    // The bytes are not copied, which is fine because filter_rules lives as long as the program.
    GBytes* rules = g_bytes_new_static(filter_rules.data(), filter_rules.size());
    // Compiles in the background. on_fence_saved() is called from the main loop, which starts in
    // run(), so the_host is set by then although that happens further down.
    webkit_user_content_filter_store_save(host->filter_store, filter_id, rules, nullptr,
                                          on_fence_saved, nullptr);
    g_bytes_unref(rules);

    // Moved last, because `identifier` above refers into the local context and the folders are
    // built from it.
    host->context = std::move(context);
    the_host = host.get();
    return Application(std::make_unique<Application::Impl>(Application::Impl{std::move(host)}));
}

}  // namespace platform::webhost
