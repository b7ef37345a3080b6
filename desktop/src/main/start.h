// Opens the hub's window and runs it until Quit.
#pragma once

#include <string_view>

#include "window/window.h"

namespace start {

// The hub window's title, class, sizes and icon.
window::Options window_options();

// Runs the window with the given pending launch (a catalog id or empty).
// Returns the process exit status: 0 after a normal end, 1 when the window
// could not run (the error is printed on standard error).
int run_window(std::string_view pending_launch);

}  // namespace start
