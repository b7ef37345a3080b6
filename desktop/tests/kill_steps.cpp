#include "kill_steps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>

#include "lone_fork.h"

extern char** environ;

namespace kill_steps {
namespace {

// Jobs may make their steps from several threads at once. Only an armed
// process takes the lock, so a fork never inherits it held by a thread of the
// unarmed parent.
std::recursive_mutex g_mutex;
std::atomic<bool> g_armed = false;
int g_count = 0;
int g_before = 0;
int g_after = 0;
int g_log = -1;
// What to run before or after the first step made by a call.
struct Action {
  std::string call;
  std::function<void()> run;

  void run_at(const char* made_by) {
    if (!run || call != made_by) return;
    const std::function<void()> once = std::move(run);
    run = nullptr;
    const int saved = errno;  // the wrapped call's
    once();
    errno = saved;
  }
};
Action g_before_action;
Action g_after_action;

// Writes all of `text` to `fd`; false when it cannot.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes "call name" as one line to the log. A plain write, not a step: it
// reaches the file before a kill right after it.
void log_step(const char* call, const char* name) {
  const int saved = errno;  // the wrapped call's
  (void)write_all(g_log, std::string(call) + " " + (name != nullptr ? name : "") + "\n");
  errno = saved;
}

}  // namespace

// Counts one step before its call; returns its number (0 when not armed).
int begin(const char* call, const char* name) {
  if (!g_armed) return 0;
  const std::lock_guard lock(g_mutex);
  g_before_action.run_at(call);
  ++g_count;
  if (g_log >= 0) log_step(call, name);
  if (g_count == g_before) ::raise(SIGKILL);
  return g_count;
}

void end(const char* call, int step) {
  if (step == 0) return;
  const std::lock_guard lock(g_mutex);
  if (step == g_after) ::raise(SIGKILL);
  g_after_action.run_at(call);
}

void arm(int before, int after, int log) {
  const std::lock_guard lock(g_mutex);
  g_armed = true;
  g_count = 0;
  g_before = before;
  g_after = after;
  g_log = log;
}

void before_first(const std::string& call, std::function<void()> action) {
  const std::lock_guard lock(g_mutex);
  g_before_action = Action{call, std::move(action)};
}

void after_first(const std::string& call, std::function<void()> action) {
  const std::lock_guard lock(g_mutex);
  g_after_action = Action{call, std::move(action)};
}

namespace {

// The exit statuses of a child that ran its job to the end.
constexpr int kNormalOutcome = 10;
constexpr int kOtherOutcome = 11;
// Those of a fresh child that could not run its job.
constexpr int kNoSuchJob = 12;
constexpr int kNotMade = 13;
constexpr int kNotAlone = 14;

// The variable that tells a fresh child where its request is.
constexpr const char* kRequestVariable = "TOVANA_KILL_STEPS_REQUEST";

std::map<std::string, JobMaker>& jobs() {
  static std::map<std::string, JobMaker> registered;
  return registered;
}

// On one core the jobs that spread their work over the usable cores work in
// one thread, so every run makes its steps in the same order and the counted
// steps of an unkilled run name those of a killed one.
void keep_to_one_core() {
  cpu_set_t one;
  CPU_ZERO(&one);
  if (::sched_getaffinity(0, sizeof one, &one) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &one)) {
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      (void)::sched_setaffinity(0, sizeof one, &one);
      return;
    }
  }
}

std::string ended(int status) {
  if (WIFSIGNALED(status)) {
    return WTERMSIG(status) == SIGKILL ? "killed" : "ended by signal " + std::to_string(WTERMSIG(status));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == kNormalOutcome) return "ended with its normal outcome";
    if (WEXITSTATUS(status) == kOtherOutcome) return "ended with another outcome";
    if (WEXITSTATUS(status) == kNoSuchJob) return "found no job of its name";
    if (WEXITSTATUS(status) == kNotMade) return "could not make its job";
    if (WEXITSTATUS(status) == kNotAlone) return "started with other threads";
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  return "wait status " + std::to_string(status);
}

// A step as it compares between runs: the call and the last component of
// the name, with the random six characters that end the name of a fresh
// temporary folder ("tovana-package-Ga1dRU") left out, and the folders
// above it (each round has its own) left out.
std::string shape(std::string_view step) {
  const std::size_t space = step.find(' ');
  if (space == std::string_view::npos) return std::string(step);
  std::string_view name = step.substr(space + 1);
  if (const std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos && slash + 1 < name.size()) {
    name = name.substr(slash + 1);
  }
  std::string out = std::string(step.substr(0, space + 1)) + std::string(name);
  if (name.size() > 7 && name[name.size() - 7] == '-' &&
      std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
    out.replace(out.size() - 6, 6, "XXXXXX");
  }
  return out;
}

// The first step (from 0) at which `steps` part from `counted` within their
// first `n` steps; n when they do not.
std::size_t parting(const std::vector<std::string>& steps, const std::vector<std::string>& counted, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= steps.size() || i >= counted.size() || shape(steps[i]) != shape(counted[i])) return i;
  }
  return n;
}

// Up to a few steps of `steps` from `from` (numbered from 1), for a message.
std::string some(const std::vector<std::string>& steps, std::size_t from) {
  constexpr std::size_t kShown = 8;
  std::string text;
  for (std::size_t i = from; i < steps.size() && i < from + kShown; ++i) {
    text += (text.empty() ? "" : ", ") + std::to_string(i + 1) + " " + steps[i];
  }
  if (steps.size() > from + kShown) text += ", ...";
  return text.empty() ? "none" : text;
}

// What a run's road was: how it ended, and its steps from where they part
// from the counted ones (`at`, from 0; see parting()).
std::string describe(const Road& road, std::size_t at) {
  return road.ended + " after " + std::to_string(road.steps.size()) + " steps, from step " + std::to_string(at + 1) +
         " on [" + some(road.steps, at) + "]";
}

// A child that crashed or stopped on its own (not by SIGKILL, not at the
// end of its job) is a fault of its own, never another road.
bool went_wrong(const Road& road) { return !road.killed && !road.finished; }

std::string run_name(const std::string& where, int run) {
  return run == 1 ? where : where + ", run " + std::to_string(run);
}

}  // namespace

namespace {

// Waits for the child `pid` (none when -1: not run) and reads the road it
// took from its `log`.
Road road_of(pid_t pid, const std::filesystem::path& log) {
  Road road;
  if (pid < 0) {
    road.ended = "not run";
    return road;
  }
  int status = 0;
  pid_t waited = -1;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  EXPECT_EQ(waited, pid);
  road.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  road.finished = WIFEXITED(status) && (WEXITSTATUS(status) == kNormalOutcome || WEXITSTATUS(status) == kOtherOutcome);
  road.normal = WIFEXITED(status) && WEXITSTATUS(status) == kNormalOutcome;
  road.ended = ended(status);
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) road.steps.push_back(line);
  return road;
}

// Runs a job armed as asked, in the child; returns the child's exit status.
int run_armed(Kill kill, int log, const Job& job) {
  keep_to_one_core();
  arm(kill.before, kill.after, log);
  const bool normal = job();
  arm(0, 0);
  return normal ? kNormalOutcome : kOtherOutcome;
}

// In a fresh child: makes the requested job and runs it armed.
int run_request(const char* path) {
  // The child of run_in_new_process starts no thread before this.
  if (host_test::thread_count() != 1) return kNotAlone;
  nlohmann::json request;
  try {
    std::ifstream in(path);
    request = nlohmann::json::parse(in);
    const auto maker = jobs().find(request.at("job").get<std::string>());
    if (maker == jobs().end()) return kNoSuchJob;
    const int log = ::open(request.at("log").get<std::string>().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const Job job = maker->second(request.at("told"));
    if (log < 0 || !job) return kNotMade;
    return run_armed(Kill{.before = request.at("before").get<int>(), .after = request.at("after").get<int>()}, log,
                     job);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", path, e.what());
    return kNotMade;
  }
}

// Runs before any test of the program: in a child that run_in_new_process
// started, runs the requested job and ends the process, so that no test
// runs there (nor the set-up of any test suite, which starts the servers).
class ChildRunner : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* request = std::getenv(kRequestVariable)) ::_exit(run_request(request));
  }
};

[[maybe_unused]] ::testing::Environment* const child_runner = ::testing::AddGlobalTestEnvironment(new ChildRunner);

// The file `path` made anew with `content`, for this user only; false (and
// a test failure) when it cannot be.
bool fresh_file(const std::filesystem::path& path, std::string_view content = {}) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  if (fd < 0) return false;
  const bool written = write_all(fd, content);
  EXPECT_TRUE(written) << path << ": " << std::strerror(errno);
  ::close(fd);
  return written;
}

}  // namespace

Road run_in_child(Kill kill, const std::filesystem::path& log, const Job& job) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << log << ": " << std::strerror(errno);
  const pid_t pid = host_test::lone_fork("a killed job");
  if (pid == 0) ::_exit(run_armed(kill, fd, job));
  if (fd >= 0) ::close(fd);
  return road_of(pid, log);
}

bool register_job(const std::string& name, JobMaker maker) {
  jobs()[name] = std::move(maker);
  return true;
}

Road run_in_new_process(Kill kill, const std::filesystem::path& log, const std::string& job,
                        const nlohmann::json& told) {
  // The request beside the log, readable by this user only: what a job is
  // told may hold a session.
  const std::filesystem::path request = log.string() + ".request";
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  EXPECT_NE(test, nullptr) << "a fresh child runs the job for the running test";
  if (!fresh_file(log) || !fresh_file(request, nlohmann::json{{"job", job},
                                                              {"before", kill.before},
                                                              {"after", kill.after},
                                                              {"log", log.string()},
                                                              {"told", told}}
                                                   .dump()) ||
      test == nullptr) {
    return road_of(-1, log);
  }
  // The program again, for the running test only (with no test to run, a
  // test program sets up nothing), with the request in its environment.
  const std::string filter =
      "--gtest_filter=" + std::string(test->test_suite_name()) + "." + std::string(test->name());
  std::error_code ec;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  const std::string variable = std::string(kRequestVariable) + "=" + request.string();
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(std::string(kRequestVariable) + "=")) envp.push_back(*e);
  }
  envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  // The program's own lines (gtest's) go nowhere; the job's messages and a
  // sanitizer's report go to standard error.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "could not start " << program << ": " << std::strerror(spawned);
  return road_of(spawned == 0 ? pid : -1, log);
}

std::vector<std::string> counted_steps(const std::function<Road(const std::string& where)>& attempt) {
  std::string roads;
  for (int run = 1; run <= kTries; ++run) {
    const std::string where = run_name("unkilled", run);
    Road road = attempt(where);
    if (went_wrong(road)) {
      ADD_FAILURE() << where << ": the child " << describe(road, 0);
      return {};
    }
    if (road.normal) return std::move(road.steps);
    std::printf("[  ROAD    ] %s: %s; run again\n", where.c_str(), describe(road, 0).c_str());
    std::fflush(stdout);
    roads += "\n  run " + std::to_string(run) + ": " + describe(road, 0);
  }
  ADD_FAILURE() << "no unkilled run of " << kTries << " ended with its normal outcome, so no steps are counted:"
                << roads;
  return {};
}

void kill_at(Kill kill, const std::vector<std::string>& counted,
             const std::function<Road(Kill kill, const std::string& where)>& attempt) {
  const std::size_t at = static_cast<std::size_t>(kill.step());
  if (at == 0 || at > counted.size()) {
    ADD_FAILURE() << "no counted step " << at << " of " << counted.size();
    return;
  }
  const std::string where = std::string(kill.before != 0 ? "before" : "after") + " step " + std::to_string(at) +
                            " (" + counted[at - 1] + ")";
  std::string roads;
  std::size_t first_parting = at;
  for (int run = 1; run <= kTries; ++run) {
    const Road road = attempt(kill, run_name(where, run));
    const std::size_t parts = parting(road.steps, counted, std::max(road.steps.size(), counted.size()));
    if (went_wrong(road)) {
      ADD_FAILURE() << run_name(where, run) << ": the child " << describe(road, parts) << "; the counted run made ["
                    << some(counted, parts) << "]";
      return;
    }
    // Killed on the counted road: its steps up to the kill are the counted
    // ones (the log of a kill before a step holds that step too).
    if (road.killed && road.steps.size() >= at && parts >= at) return;
    std::printf("[  ROAD    ] %s: %s where the counted run made [%s]; run again\n", run_name(where, run).c_str(),
                describe(road, parts).c_str(), some(counted, parts).c_str());
    std::fflush(stdout);
    roads += "\n  run " + std::to_string(run) + ": " + describe(road, parts);
    first_parting = std::min(first_parting, parts);
  }
  ADD_FAILURE() << where << ": no run of " << kTries << " was killed there on the counted road, so the step is "
                << "unchecked. From step " << first_parting + 1 << " on the counted run made ["
                << some(counted, first_parting) << "]; the runs:" << roads;
}

}  // namespace kill_steps

namespace {

// One call: counted as a step when `counts`, then made.
template <class Call>
int step(bool counts, const char* call, const char* name, Call&& real) {
  const int n = counts ? kill_steps::begin(call, name) : 0;
  const int r = real();
  kill_steps::end(call, n);
  return r;
}

}  // namespace

// The mode argument of open and openat is there only with O_CREAT or
// O_TMPFILE.
#define TAKE_MODE(flags, mode)                   \
  if (((flags) & (O_CREAT | O_TMPFILE)) != 0) {  \
    va_list args;                                \
    va_start(args, flags);                       \
    mode = static_cast<mode_t>(va_arg(args, int)); \
    va_end(args);                                \
  }

extern "C" {

int __real_mkdir(const char* path, mode_t mode);
int __real_mkdirat(int dir, const char* path, mode_t mode);
int __real_open(const char* path, int flags, ...);
int __real_openat(int dir, const char* path, int flags, ...);
int __real_rename(const char* from, const char* to);
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int __real_unlink(const char* path);
int __real_unlinkat(int dir, const char* path, int flags);
int __real_rmdir(const char* path);

int __wrap_mkdir(const char* path, mode_t mode) {
  return step(true, "mkdir", path, [&] { return __real_mkdir(path, mode); });
}
int __wrap_mkdirat(int dir, const char* path, mode_t mode) {
  return step(true, "mkdirat", path, [&] { return __real_mkdirat(dir, path, mode); });
}
// Only opens that may create a name are steps.
int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode)
  return step((flags & O_CREAT) != 0, "open", path, [&] { return __real_open(path, flags, mode); });
}
int __wrap_openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode)
  return step((flags & O_CREAT) != 0, "openat", path, [&] { return __real_openat(dir, path, flags, mode); });
}
int __wrap_rename(const char* from, const char* to) {
  return step(true, "rename", from, [&] { return __real_rename(from, to); });
}
int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
  return step(true, "renameat", from, [&] { return __real_renameat(from_dir, from, to_dir, to); });
}
int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return step(true, "renameat2", from, [&] { return __real_renameat2(from_dir, from, to_dir, to, flags); });
}
int __wrap_unlink(const char* path) {
  return step(true, "unlink", path, [&] { return __real_unlink(path); });
}
int __wrap_unlinkat(int dir, const char* path, int flags) {
  return step(true, "unlinkat", path, [&] { return __real_unlinkat(dir, path, flags); });
}
int __wrap_rmdir(const char* path) {
  return step(true, "rmdir", path, [&] { return __real_rmdir(path); });
}

}  // extern "C"
