// The host in a real window under an X server with a window manager (scripts/test-e2e.sh
// provides both): the probe's page checks the host from inside, this driver checks the
// window from outside with xdotool, xwininfo and xprop.
#include "probe_process.hpp"
#include "x_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace e2e {
namespace {

// Slow under the sanitizers; only reached when something is wrong.
constexpr Seconds patience{60};

// Fixture for the tests that need a display. SetUp runs before each test body, and a skip there
// keeps the body from running, so without the variable these tests count as skipped, not failed.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("VELMORA_E2E_DISPLAY"))
            GTEST_SKIP() << "needs the X server of scripts/test-e2e.sh";
    }

    // The X window of the probe, once it is mapped.
    std::string window_of(const ProbeProcess& probe) {
        // The qualification is needed: inside the class the plain name finds this member, which
        // hides the free function and takes other arguments.
        return e2e::window_of(probe.pid(), patience);
    }
};

// Gives the line without its newline, so it compares directly with a name. A file that can't be
// opened gives "", which can happen under /proc when a thread ends between listing and reading.
std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Polls, because size and title may settle only after the window is mapped. On failure the message
// measures again, so the values it prints can be newer than the ones that failed.
void expect_as_created(const std::string& window) {
    EXPECT_TRUE(eventually([&] { return as_created(window); }, Seconds{5}))
        << inner_size(window).first << "x" << inner_size(window).second << " "
        << window_title(window);
}

TEST_F(WindowTest, ThePagePassesItsChecksInsideTheHostAndClosingEndsWithZero) {
    ProbeProcess probe({"--scenario", "page"});
    const auto setup = probe.wait_for("SETUP", patience);
    ASSERT_TRUE(setup) << probe.error_output();
    EXPECT_EQ(*setup, "SETUP thread=main window=main kept_first=true");
    // Output is read only after DONE, so that a check still running is not taken for a missing
    // one.
    ASSERT_TRUE(probe.wait_for("DONE", patience)) << probe.error_output();

    // "CHECK name ok" or "CHECK name fail detail", by name.
    std::map<std::string, std::string> results;
    for (const auto& line : probe.output()) {
        if (!line.starts_with("CHECK "))
            continue;
        // 6 is the length of "CHECK ". For "CHECK round-trip ok" the next space is at 16, so the
        // name is the 10 characters from 6 and the result is what follows from 17, "ok". A line
        // without a second space gives an empty result, and a repeated name keeps its last result.
        const auto name_end = line.find(' ', 6);
        results[line.substr(6, name_end - 6)] =
            name_end == std::string::npos ? "" : line.substr(name_end + 1);
    }
    for (const char* check :
         {"api-before-page-script", "style-sheet-applied", "inline-script-blocked", "round-trip",
          "late-answers-from-the-pool", "state-registered-by-the-setup-hook",
          "event-reaches-listener", "unlistened-handler-gets-nothing", "invalid-emission-refused",
          "command-differing-in-case-rejected", "unanswered-command-rejected",
          "arguments-must-be-an-object", "host-app-queries", "not-granted-host-operation-refused",
          "unknown-host-operation-rejected", "network-unreachable", "navigation-refused",
          "download-refused"}) {
        // For a name the page never reported, operator[] inserts an empty string, so a missing
        // check fails here just like one with "fail". Reported checks that are not in the list are
        // ignored.
        EXPECT_EQ(results[check], "ok") << check;
    }
    const auto lines = probe.output();
    // The text searched for stops before the port number, so it matches whatever port was used.
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
        return l.find("webhost: refused navigation to http://127.0.0.1:") != std::string::npos;
    })) << "the host itself refused the navigation";
    for (const char* refusal :
         {"webhost: refused to download app://localhost/data.bin",
          "webhost: cancelled the download of app://localhost/data.bin?link"}) {
        EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) {
            return l.find(refusal) != std::string::npos;
        })) << refusal;
    }
    // The driver has sent the probe nothing, so the exit must come from the probe's own side.
    EXPECT_EQ(probe.wait_exit(patience), 0) << probe.error_output();
}

TEST_F(WindowTest, TheWindowHasItsAttributesAndFollowsTheWindowOperations) {
    ProbeProcess probe({"--scenario", "window"});
    ASSERT_TRUE(probe.wait_for("STEP shown", patience)) << probe.error_output();
    const auto window = window_of(probe);
    ASSERT_FALSE(window.empty());

    expect_as_created(window);
    EXPECT_FALSE(above(window));
    const auto hints = run("xprop -id " + window + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 700 by 300"), std::string::npos) << hints;
    // Here npos is the wanted outcome: a minimum size is set, but no maximum.
    EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
    EXPECT_TRUE(
        eventually([&] { return run("xdotool getactivewindow") == window + "\n"; }, Seconds{5}))
        << "focused when shown";
    // Asks for less than the minimum in both directions. 300x150 must end up as 700x300, which
    // shows that the hint is enforced and not merely set.
    run("xdotool windowsize " + window + " 300 150");
    EXPECT_TRUE(
        eventually([&] { return inner_size(window) == std::make_pair(700, 300); }, Seconds{5}))
        << inner_size(window).first << "x" << inner_size(window).second;

    // What must hold after one step. Each row gives both title and above state, so an operation
    // that changes one and disturbs the other is caught: "host-above" must still show the title
    // set by "pool-title".
    struct Step {
        const char* name;
        const char* title;
        bool above;
    };
    const Step steps[] = {
        {"host-title", "Probe host title", false}, {"pool-title", "Probe pool title", false},
        {"host-above", "Probe pool title", true},  {"pool-not-above", "Probe pool title", false},
        {"pool-above", "Probe pool title", true},
    };
    for (const auto& s : steps) {
        // Each "continue" releases one step, and its STEP line is awaited before anything is
        // measured. Leaving out a send would make the next wait run into its time limit.
        probe.send("continue");
        ASSERT_TRUE(probe.wait_for(std::string("STEP ") + s.name, patience))
            << s.name << probe.error_output();
        // The window manager applies a change on its own time, so the state is polled even though
        // the step has been announced.
        EXPECT_TRUE(
            eventually([&] { return window_title(window) == s.title && above(window) == s.above; },
                       Seconds{5}))
            << s.name << ": title " << window_title(window) << ", above " << above(window);
    }
    // One more than the five steps in the table: this one lets the probe finish.
    probe.send("continue");
    EXPECT_EQ(probe.wait_exit(patience), 0) << probe.error_output();
    // The process has ended, so a wait of zero is enough to look through what it printed.
    EXPECT_FALSE(probe.wait_for("CHECK", Seconds{0})) << "the page reported a failed step";
}

TEST_F(WindowTest, TheRealPageOpensInTheMainWindowAndACloseFromThePoolEndsWithZero) {
    ProbeProcess probe({"--page", "real"});
    ASSERT_TRUE(probe.wait_for("SETUP", patience)) << probe.error_output();
    const auto window = window_of(probe);
    ASSERT_FALSE(window.empty());
    expect_as_created(window);
    // Sent only once the window has been found and checked, so that the close meets a window that
    // is really open.
    probe.send("close");
    EXPECT_EQ(probe.wait_exit(patience), 0) << probe.error_output();
    // Read after the exit, so refusals printed while closing count too.
    for (const auto& line : probe.output())
        EXPECT_EQ(line.find("refused"), std::string::npos) << line;
}

TEST_F(WindowTest, VelmoraOpensItsWindowAndEndsWithZeroWhenTheWindowManagerClosesIt) {
    // Runs the application itself instead of the probe. It announces no steps, so waiting for its
    // window is what tells that it is up.
    ProbeProcess velmora({}, VELMORA_PATH);
    const auto window = window_of(velmora);
    ASSERT_FALSE(window.empty()) << velmora.error_output();
    expect_as_created(window);
    // The main thread's name is the process's name: it stays the executable's, and the pool's
    // threads carry their own.
    const auto task = "/proc/" + std::to_string(velmora.pid());
    EXPECT_EQ(first_line(task + "/comm"), "velmora");
    // Counts the threads by name. Each directory under /proc/<pid>/task is one thread, and the
    // count is taken anew on each call because threads come and go.
    const auto thread_names = [&] {
        std::map<std::string, int> names;
        for (const auto& t : std::filesystem::directory_iterator(task + "/task"))
            ++names[first_line(t.path() / "comm")];
        return names;
    };
    // The pool starts with the first task, once the page has loaded.
    EXPECT_TRUE(eventually([&] { return thread_names()["async-pool"] >= 2; }, patience))
        << testing::PrintToString(thread_names());
    // Looked at once the pool is up, so a name given to a thread during the start would show.
    EXPECT_EQ(thread_names().count("main"), 0u) << testing::PrintToString(thread_names());
    // openbox closes the focused window on Alt+F4, as a user would.
    run("xdotool windowactivate --sync " + window + " key alt+F4");
    EXPECT_EQ(velmora.wait_exit(patience), 0) << velmora.error_output();
    const auto lines = velmora.output();
    // front() needs at least one line, so an empty output has to stop the test here.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("Starting Velmora desktop application"), std::string::npos)
        << lines.front();
}

// A plain TEST, not TEST_F: the fixture would skip it exactly where no display is available.
TEST(Velmora, WithoutADisplayEndsWith101AfterTheStartLine) {
    ProbeProcess velmora({}, VELMORA_PATH, false);
    EXPECT_EQ(velmora.wait_exit(patience), 101);
    // Compares the whole error output, so even one additional warning fails the test.
    EXPECT_EQ(velmora.error_output(),
              "error while running the application: cannot open the display: GTK could not be "
              "initialised\n");
    // Makes sure a line has arrived before front() is used below.
    ASSERT_TRUE(velmora.wait_for("", patience));
    EXPECT_NE(velmora.output().front().find("Starting Velmora desktop application"),
              std::string::npos);
}

TEST_F(WindowTest, ASetupHookErrorEndsTheProcessWith101) {
    ProbeProcess probe({"--setup-fails"});
    EXPECT_EQ(probe.wait_exit(patience), 101);
    // Searches instead of comparing the whole text, so other messages may stand around this one.
    EXPECT_NE(
        probe.error_output().find(
            "error while running the application: the setup hook failed: probe setup refused"),
        std::string::npos)
        << probe.error_output();
}

}  // namespace
}  // namespace e2e
