/*
 * Inspects and drives a window by running command-line X tools and reading the text they print.
 * window_of polls until an id appears; the other functions take that id and act or ask once, so a
 * caller expecting a change must repeat the query itself. A failed query shows as a value, such as
 * "" or -1, not as an exception.
 */
#include "x_window.hpp"

#include <cstdlib>

namespace e2e {
namespace {

// The number after `label` in `text`, or -1.
int number_after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    // atoi stops at the first character that is not a digit: "Width: 1100" followed by a newline
    // gives 1100.
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

}  // namespace

std::string window_of(pid_t pid, Seconds patience) {
    std::string id;
    eventually(
        [&] {
            const auto out =
                run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
            // Keeps the first id if several are listed. Without a newline find gives npos, and
            // substr takes the whole text.
            id = out.substr(0, out.find('\n'));
            return !id.empty();
        },
        patience);
    return id;
}

std::string window_title(const std::string& window) {
    auto out = run("xdotool getwindowname " + window);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::pair<int, int> inner_size(const std::string& window) {
    const auto info = run("xwininfo -id " + window);
    return {number_after(info, "Width: "), number_after(info, "Height: ")};
}

bool above(const std::string& window) {
    // Also false when xprop gives no answer, so false alone does not prove that the window exists.
    return run("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") !=
           std::string::npos;
}

bool as_created(const std::string& window) {
    return inner_size(window) == std::make_pair(1100, 600) && window_title(window) == "Velmora";
}

void press(const std::string& window, const std::string& keys) {
    // --sync waits for the activation; without it the keys could go to the window that had the
    // focus before.
    run("xdotool windowactivate --sync " + window + " key --clearmodifiers " + keys);
}

void double_click(const std::string& window, int x, int y) {
    run("xdotool windowactivate --sync " + window + " mousemove --window " + window + " " +
        std::to_string(x) + " " + std::to_string(y) + " click --repeat 2 --delay 80 1");
}

}  // namespace e2e
