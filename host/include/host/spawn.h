// Starting helper programs, and waiting for them with a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace host {

// The `err_fd` of `spawn_program` that sends standard error to the null
// device.
inline constexpr int kNullDevice = -1;

// Starts `program` (a path, not searched) with `args` after argv[0] and the
// inherited environment and working folder: standard input from the null
// device, standard output on `out_fd`, standard error on `err_fd` (or the
// null device), no blocked signals and the default broken-pipe action (the
// hub itself ignores SIGPIPE). Returns 0 with the child's id in `pid`, or the
// error number of the failure.
int spawn_program(const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd,
                  pid_t& pid);

// Collects the exit status of `pid`, retrying a wait that a signal
// interrupted.
void reap(pid_t pid);

// Kills `pid` and collects its exit status.
void kill_and_reap(pid_t pid);

// How a bounded wait for a child ended.
struct ChildWait {
  enum class Outcome { ended, timed_out, failed };
  Outcome outcome = Outcome::ended;
  int status = 0;  // the wait status, when ended
  int error = 0;   // the error number, when the wait failed
};

// Checks every `poll` whether `pid` has ended. A child still running at
// `deadline`, or one whose wait fails, is killed and reaped.
ChildWait wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds poll);

}  // namespace host
