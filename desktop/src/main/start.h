// Opens the hub's window and runs it until Quit.
#pragma once

#include <string_view>

#include "window/window.h"

namespace start {

// The hub window's title, class, sizes and icon; it takes the font atlas
// that prepare() started.
window::Options window_options();

// Starts building the fonts and decoding the pictures on threads of their
// own, so that they are ready soon after the window opens.
void prepare();

// Runs the window with the given pending launch (a catalog id or empty).
// Returns the process exit status: 0 after a normal end, 1 when the window
// could not run (the error is printed on standard error).
int run_window(std::string_view pending_launch);

}  // namespace start
