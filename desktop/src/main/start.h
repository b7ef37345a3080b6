// Opens the hub's window and runs it until Quit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "window/window.h"

namespace start {

// What the process does before anything else: the memory that libcurl and
// OpenSSL free is wiped from then on, and the process is made not dumpable
// (no core file, no reading of its memory by other processes of the user).
// True when both took effect; the hub runs on either way.
bool protect_process();

// Removes the download folders of this user in `temp` ("tovana-package-"
// and "tovana-font-download-" and six letters or digits) whose job has
// ended without removing them (a crash or a kill); folders a running job
// holds stay. Returns how many were removed.
std::size_t remove_abandoned_downloads(const std::filesystem::path& temp);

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
