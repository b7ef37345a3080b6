// Counts the mutating file-system calls that the code under test makes
// (creating, renaming and removing names: mkdir, mkdirat, open and openat
// with O_CREAT, rename, renameat, renameat2, unlink, unlinkat, rmdir) and
// kills the process with SIGKILL right before or right after a chosen one.
// The calls are wrapped at link time (-Wl,--wrap=...), so only calls made
// from the test program's own objects and static libraries are seen, not
// those inside shared libraries.
//
// A kill test runs a job in a child process and counts the steps of a run
// that is not killed, then runs the job again killed at each step in turn.
// A child never is a fork of a process with other threads: a test whose
// process runs threads (the stand-in servers) starts the test program again
// for each run, and that fresh process rebuilds the job by name from what it
// is told and runs it; a test without threads may fork.
// Every run logs its steps, so a run that took another road than the
// counted one (a download that failed on a busy machine, a retry, another
// order) is seen: its step is run again, and never taken as killed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kill_steps {

// From now on in this process: counts steps from 1 and kills the process
// right before step `before` or right after step `after` (0: never). With
// `log` (an open file descriptor), the call and the file name of each step
// are written to it as one line before the step is made, so the log of a
// killed process holds its steps up to the one it was killed at.
void arm(int before, int after, int log = -1);

// Once armed: runs `action` right before the first step made by `call`
// (for example "renameat2"), to play a change that another program makes at
// that moment. What `action` does through std::filesystem is not counted.
void before_first(const std::string& call, std::function<void()> action);
// The same right after that step.
void after_first(const std::string& call, std::function<void()> action);

// Where a child kills itself: right before step `before` or right after
// step `after` (0: never).
struct Kill {
  int before = 0;
  int after = 0;

  int step() const { return before != 0 ? before : after; }
};

// The road one run in a child took.
struct Road {
  bool killed = false;             // ended by SIGKILL
  bool finished = false;           // ran its job to the end
  bool normal = false;             // finished with the outcome the job has when nothing goes wrong
  std::string ended;               // how the child ended, in words
  std::vector<std::string> steps;  // the steps it made, as logged ("call name")
};

// A job as a child runs it: true when it ended with its normal outcome.
using Job = std::function<bool()>;

// Runs `job` in a forked child pinned to one core, armed with `kill`, its
// steps logged to the file `log` (made anew). The parent waits for the
// child. Refuses with a test failure, running nothing, while this process
// has other threads (see lone_fork.h): then use run_in_new_process.
Road run_in_child(Kill kill, const std::filesystem::path& log, const Job& job);

// Makes a job in a child from what the parent told it, before the child is
// armed (what it does is not counted): the job, or an empty one when it
// cannot be made (said on standard error).
using JobMaker = std::function<Job(const nlohmann::json& told)>;

// Registers `maker` under `name` for the test program's children; for a
// namespace-scope initializer (returns true).
bool register_job(const std::string& name, JobMaker maker);

// As run_in_child, but in a fresh process: the test program started again
// (for the running test only), which starts none of this process's threads,
// makes the job registered as `job` from `told`, pins itself to one core, is
// armed with `kill` and runs the job, its steps logged to `log`.
Road run_in_new_process(Kill kill, const std::filesystem::path& log, const std::string& job,
                        const nlohmann::json& told);

// How many runs a kill test makes for one step (and for the count) before
// it gives up on a road.
inline constexpr int kTries = 4;

// The steps of an unkilled run that ended with its normal outcome.
// `attempt(where)` prepares a fresh round, runs the job unkilled there in a
// child, checks what the run left (naming `where` in its messages) and
// returns the road. A run that ended otherwise is run again, up to
// kTries runs; when none ended normally, the test fails naming the roads
// they took, and the steps are empty.
std::vector<std::string> counted_steps(const std::function<Road(const std::string& where)>& attempt);

// Checks a kill at `kill`'s step of the `counted` road. `attempt(kill,
// where)` prepares a fresh round, runs the job there in a child armed with
// `kill`, checks what the run left and returns the road. A run that was not
// killed, or was killed after other steps than the counted
// ones, took another road and is run again, up to kTries runs; when none
// was killed on the counted road, the test fails naming the roads taken.
void kill_at(Kill kill, const std::vector<std::string>& counted,
             const std::function<Road(Kill kill, const std::string& where)>& attempt);

}  // namespace kill_steps
