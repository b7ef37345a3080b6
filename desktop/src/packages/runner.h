// The bounded runner for the system's helper tools (code signing, assessment,
// process list, opening apps). Every helper run of the packages path goes
// through `capture_output`, which turns whatever the tool does into either
// its raw output or one English message that callers pass on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packages/result.h"

namespace platform {

using packages::Result;

// A tool run: the absolute path of the program and its arguments, each
// passed as one word (no shell, no expansion). The environment and working
// folder are inherited.
struct Command {
  std::string program;
  std::vector<std::string> args;
};

// Bytes kept per output stream; one byte more marks the stream as too long.
inline constexpr std::size_t HELPER_OUTPUT_LIMIT = 1048576;

// Runs `command` with standard input on the null device and both output
// streams captured on two reader threads, waits at most `timeout_secs` for
// the tool to end and its output to arrive (killing and reaping a tool that
// overstays), and returns standard output, or with `with_stderr` standard
// output, one line feed and standard error. A failure gives one of the
// runner's messages ("OS helper ...") or the system's text for a tool that
// cannot be started. Blocking; for worker threads.
Result<std::string> capture_output(Command command, std::uint64_t timeout_secs, bool with_stderr);

}  // namespace platform
