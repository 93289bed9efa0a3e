#pragma once
// Building and running the host. Implemented by the WebKitGTK backend (target
// platform_webhost); no GTK type appears here.
//
// Every call in this header is made on the main thread, which then runs the event loop.
#include "platform/webhost/app.hpp"
#include "platform/webhost/context.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace platform::webhost {

struct BuildError {
    std::string message;
};

enum class RunEvent {
    ready,  // once: the windows were created and the setup hook has run
    exit,   // the last window is gone; the process ends with 0 right after
};
using RunEventHandler = std::function<void(RunEvent)>;

class Application {
  public:
    Application(Application&&) noexcept;
    Application& operator=(Application&&) noexcept;
    ~Application();

    const App& handle() const;

    // Runs the event loop on the calling (main) thread and never returns. When the loop first
    // reports ready, the host creates every window marked for creation, then calls the setup
    // hook once; a window that cannot be created or a setup error ends the process with 101
    // after a message on standard error. When the last window is gone the process ends with 0.
    [[noreturn]] void run(RunEventHandler on_event) &&;

    struct Impl;
    explicit Application(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

class Builder {
  public:
    // Defaults: a setup hook that does nothing and a dispatcher that knows no command.
    Builder();

    Builder& setup(SetupHook hook);
    Builder& dispatcher(CommandDispatcher dispatch);

    // Checks the context, opens the display and prepares the page scheme and the host's own
    // operations. Creates no window.
    std::expected<Application, BuildError> build(Context context) &&;

  private:
    SetupHook setup_;
    CommandDispatcher dispatch_;
};

}  // namespace platform::webhost
