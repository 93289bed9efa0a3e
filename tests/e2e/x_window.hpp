#pragma once
// A program's X window as the window tests see it from outside, through xdotool, xwininfo and
// xprop (scripts/test-e2e.sh provides the X server and the window manager).
#include "probe_process.hpp"

#include <string>
#include <utility>

namespace e2e {

// The id of the first visible window of the process `pid`, once it is mapped ("" if none
// came within `patience`).
std::string window_of(pid_t pid, Seconds patience);
std::string window_title(const std::string& window);
std::pair<int, int> inner_size(const std::string& window);
bool above(const std::string& window);
// The window "main" as it is created: 1100x600 inside, titled "Velmora".
bool as_created(const std::string& window);
// Activates the window and presses `keys` (xdotool names: "plus", "ctrl+w") on it, through
// the X server as a user's key presses.
void press(const std::string& window, const std::string& keys);
// Activates the window and double-clicks the left button at (x, y) of its inside.
void double_click(const std::string& window, int x, int y);

}  // namespace e2e
