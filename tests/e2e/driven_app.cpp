/*
 * Launches the application as a child process, finds its X window by process id and attaches a
 * WebDriver session. Page reads and single clicks then go through that session, while keys and
 * double clicks go to the X window. The fixture scripts the fake gateway, starts the application
 * on request, and polls the page or the gateway's received messages until an expectation holds or
 * time runs out. A test must call start before any helper that reads the toolbar, since those
 * dereference app_.
 */
#include "driven_app.hpp"

#include "x_window.hpp"

#include <cstdlib>

namespace e2e {
namespace {

namespace gw = test_support::gateway;

std::string last_lines(const std::vector<std::string>& lines, std::size_t count) {
    std::string out;
    // With 25 lines and a count of 20 this starts at index 5; the size test keeps the unsigned
    // subtraction from wrapping when there are fewer lines than asked for.
    for (auto i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out;
}

// Index 2 needs at least three fields, otherwise the result is -1; text that is not a number makes
// std::stoi throw instead.
std::int32_t field_number(const std::optional<test_support::Received>& request, std::size_t field) {
    if (!request || request->fields.size() <= field)
        return -1;
    return std::stoi(request->fields[field]);
}

}  // namespace

DrivenApp::DrivenApp(const std::vector<std::string>& args) {
    // Picked before the launch because both sides need it: the process gets it through its
    // environment, the WebDriver session connects to it.
    const auto inspector = free_port();
    process_ = std::make_unique<ProbeProcess>(
        args, VELMORA_AUTOMATION_PATH, true,
        std::vector<std::string>{"WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(inspector)});
    window_ = window_of(process_->pid(), app_patience);
    // diagnostics() can be used here since process_ is already set; the throw also destroys
    // process_, although ~DrivenApp does not run.
    if (window_.empty())
        throw WebDriverError("no window", diagnostics());
    page_ = std::make_unique<WebDriver>(inspector, app_patience);
}

std::string DrivenApp::title() const {
    return window_title(window_);
}

void DrivenApp::press(const std::string& keys) const {
    // Unqualified, the name would find this one-argument member instead of the free function.
    e2e::press(window_, keys);
}

std::string DrivenApp::text(const std::string& css) {
    // The driver's own element text counts an element that clips its overflow as not shown,
    // and gives "" for the status text and the company line; innerText is what is drawn.
    return property(css, "innerText");
}

std::string DrivenApp::classes(const std::string& css) {
    return property(css, "className");
}

std::string DrivenApp::property(const std::string& css, const std::string& name) {
    // The selector and the name travel as script arguments, so quotes in them need no escaping.
    const auto value = page_->execute(
        "const e = document.querySelector(arguments[0]); return e ? e[arguments[1]] : '';",
        {css, name});
    // A false "disabled" comes back as the text "false".
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::vector<std::string> DrivenApp::rows(const std::string& css) {
    // A row of class "bid" with a plain cell 1.5 and a cell 200 of class "x" gives "bid:
    // 1.5|200[x]".
    constexpr const char* script = R"(
        const cell = (c) => c.textContent + (c.className ? "[" + c.className + "]" : "");
        return [...document.querySelectorAll(arguments[0] + " > tr")].map(
            (r) => (r.className ? r.className + ": " : "") + [...r.cells].map(cell).join("|"));
    )";
    return page_->execute(script, {css}).get<std::vector<std::string>>();
}

bool DrivenApp::click(const std::string& css) {
    const auto element = page_->find(css);
    if (element)
        page_->click(*element);
    return element.has_value();
}

bool DrivenApp::double_click(const std::string& css) {
    const auto middle = page_->execute(R"(
        const e = document.querySelector(arguments[0]);
        if (!e) return null;
        const r = e.getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
    )",
                                       {css});
    if (middle.is_null())
        return false;
    e2e::double_click(window_, middle[0].get<int>(), middle[1].get<int>());
    return true;
}

std::optional<int> DrivenApp::wait_exit(Seconds timeout) {
    return process_->wait_exit(timeout);
}

std::string DrivenApp::diagnostics() const {
    return "standard error:\n" + process_->error_output() + "last output lines:\n" +
           last_lines(process_->output(), 20);
}

DrivenAppTest::DrivenAppTest() {
    const gw::Company abat{"ABAT", "AMERICAN BATTERY TECHNOLOGY CO", "Industrial",
                           "Environmental Control", "Recycling"};
    const auto v = gateway_.server_version();
    // Scripted in the constructor, so the answer is in place before a test can start the
    // application.
    gateway_.on_contract_details("ABAT", {test_support::Send{gw::contract_data(v, "$id", abat)},
                                          test_support::Send{gw::contract_data_end("$id")}});
}

void DrivenAppTest::SetUp() {
    if (!std::getenv("VELMORA_E2E_DISPLAY"))
        GTEST_SKIP() << "needs the X server of scripts/test-e2e.sh";
}

DrivenApp& DrivenAppTest::start(const std::vector<std::string>& args) {
    // The new application is built before the old one is destroyed, and references from an earlier
    // start then dangle.
    app_ = std::make_unique<DrivenApp>(args);
    return *app_;
}

std::vector<std::string> DrivenAppTest::at_gateway() const {
    return {"--port", std::to_string(gateway_.port())};
}

// The order must match connected_look and disconnected_look, which are compared element by
// element.
std::vector<std::string> DrivenAppTest::toolbar() {
    return {app_->text("#status-text"), app_->classes("#status-dot"), app_->text("#connect-btn"),
            app_->classes("#connect-btn")};
}

std::vector<std::string> DrivenAppTest::connected_look(const std::string& symbol) {
    return {symbol, "connected", "Disconnect", "connected"};
}

std::vector<std::string> DrivenAppTest::disconnected_look() {
    return {"Disconnected", "disconnected", "Connect", ""};
}

bool DrivenAppTest::shows(const std::vector<std::string>& look) {
    return eventually_holds([&] { return toolbar() == look; });
}

std::optional<test_support::Received> DrivenAppTest::request_on(const std::string& message_id,
                                                                int connection) {
    // Stays empty when the wait times out, which field_number turns into -1.
    std::optional<test_support::Received> found;
    eventually(
        [&] {
            for (const auto& r : gateway_.received(message_id)) {
                if (r.connection == connection) {
                    found = r;
                    return true;
                }
            }
            return false;
        },
        app_patience);
    return found;
}

// The id is read at index 2 here, but at index 1 in the tick-by-tick request.
std::int32_t DrivenAppTest::depth_request(int connection) {
    return field_number(request_on("10", connection), 2);
}

std::int32_t DrivenAppTest::trades_request(int connection) {
    return field_number(request_on("97", connection), 1);
}

}  // namespace e2e
