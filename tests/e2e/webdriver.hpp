#pragma once
// A WebKitWebDriver process attached to a running program's inspector server, and one
// WebDriver session on it: the small part of the W3C WebDriver protocol (HTTP and JSON on
// loopback) that the window tests use to look into the page and act on it.
#include "probe_process.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

using Json = nlohmann::json;

// An answer of the driver that carries a WebDriver error ("no such element", ...), or no
// answer at all.
struct WebDriverError : std::runtime_error {
    WebDriverError(std::string error_code, const std::string& message)
        : std::runtime_error(error_code + ": " + message), code(std::move(error_code)) {}
    std::string code;
};

// A loopback port that was free a moment ago.
std::uint16_t free_port();

class WebDriver {
  public:
    // Starts the driver for the program whose inspector server listens on `target_port` of
    // 127.0.0.1 (the program's environment had WEBKIT_INSPECTOR_SERVER) and opens a session,
    // waiting up to `patience` for the program to take it.
    WebDriver(std::uint16_t target_port, Seconds patience);
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;
    // Ends the session (if the program still runs) and stops the driver.
    ~WebDriver();

    // Runs `script` as the body of a function in the page and gives its return value.
    Json execute(const std::string& script, const Json& args = Json::array());
    // The reference of the first element that matches the CSS selector, if any.
    std::optional<std::string> find(const std::string& css);
    // A pointer click in the middle of the element.
    void click(const std::string& element);

  private:
    Json call(const std::string& method, const std::string& path, const Json& body = nullptr);

    std::uint16_t port_ = 0;
    std::unique_ptr<ProbeProcess> process_;
    std::string session_;
};

}  // namespace e2e
