#pragma once
// The real application in a real window, driven as a user would drive it: started with a
// command line of the test's choosing, its page read and clicked through a WebDriver session,
// its keys pressed through the X server, against a fake gateway that the test scripts.
//
// The program is `velmora_automation`: `velmora` built with WebDriver automation in its
// web-view host. Its command line is exactly the user's; only WEBKIT_INSPECTOR_SERVER in its
// environment lets the driver in.
#include "fake_gateway.hpp"
#include "probe_process.hpp"
#include "webdriver.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Slow under the sanitizers; only reached when something is wrong.
inline constexpr Seconds app_patience{60};

class DrivenApp {
  public:
    // Starts the application with `args` after the program name and opens a WebDriver session
    // on its window "main" (throws WebDriverError when none opens).
    explicit DrivenApp(const std::vector<std::string>& args);

    ProbeProcess& process() { return *process_; }
    WebDriver& page() { return *page_; }
    // The X window "main".
    const std::string& window() const { return window_; }
    std::string title() const;
    // Presses keys (xdotool names) on the window.
    void press(const std::string& keys) const;

    // The rendered text of the first element that matches `css`, "" when there is none.
    std::string text(const std::string& css);
    // The class attribute of the first element that matches `css`, "" when there is none.
    std::string classes(const std::string& css);
    // A property of the first element that matches `css` ("value", "disabled", ...) as text
    // (JSON for what is not a string), "" when there is no such element.
    std::string property(const std::string& css, const std::string& name);
    // Each row of the table body `css` as "class: cell|cell|...", a cell as its text and, when
    // it has one, its class in brackets.
    std::vector<std::string> rows(const std::string& css);
    // Clicks the first element that matches `css`; false when there is none.
    bool click(const std::string& css);
    // Double-clicks the middle of the first element that matches `css` through the X server,
    // as a user's mouse does; false when there is none.
    bool double_click(const std::string& css);

    // The exit code, once the process has ended (nothing if it did not in time).
    std::optional<int> wait_exit(Seconds timeout = app_patience);
    // Standard error and the last output lines, for failure messages.
    std::string diagnostics() const;

  private:
    std::unique_ptr<ProbeProcess> process_;
    std::string window_;
    std::unique_ptr<WebDriver> page_;
};

// Tests of the driven application: skipped without the X server of scripts/test-e2e.sh; a
// fake gateway that knows ABAT's contract details and answers other requests only as a test
// scripts them.
class DrivenAppTest : public ::testing::Test {
  protected:
    DrivenAppTest();
    void SetUp() override;

    // Starts the application with these arguments (throws, failing the test, when it cannot
    // be driven).
    DrivenApp& start(const std::vector<std::string>& args);
    // The options that point the application at the fake gateway.
    std::vector<std::string> at_gateway() const;

    // True once `condition` holds; WebDriver errors (the page not ready) count as not yet.
    template <class Condition>
    bool eventually_holds(Condition condition, Seconds timeout = app_patience) {
        return eventually(
            [&] {
                try {
                    return condition();
                } catch (const WebDriverError&) {
                    return false;
                }
            },
            timeout);
    }

    // What the toolbar shows: status text, dot class, button text and button class.
    std::vector<std::string> toolbar();
    static std::vector<std::string> connected_look(const std::string& symbol);
    static std::vector<std::string> disconnected_look();
    // True once the toolbar shows `look`.
    bool shows(const std::vector<std::string>& look);

    // The first request with this message id on `connection` (1, 2, ...), once it arrived.
    std::optional<test_support::Received> request_on(const std::string& message_id, int connection);

    // The request ids of the market-depth and the tick-by-tick request on `connection`, once
    // they arrived (-1 when they did not).
    std::int32_t depth_request(int connection);
    std::int32_t trades_request(int connection);

    test_support::FakeGateway gateway_;
    std::unique_ptr<DrivenApp> app_;
};

}  // namespace e2e
