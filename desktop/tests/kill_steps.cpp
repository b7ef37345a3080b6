#include "kill_steps.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>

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
std::vector<std::string>* g_log = nullptr;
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

}  // namespace

// Counts one step before its call; returns its number (0 when not armed).
int begin(const char* call, const char* name) {
  if (!g_armed) return 0;
  const std::lock_guard lock(g_mutex);
  g_before_action.run_at(call);
  ++g_count;
  if (g_log != nullptr) g_log->push_back(std::string(call) + " " + (name != nullptr ? name : ""));
  if (g_count == g_before) ::raise(SIGKILL);
  return g_count;
}

void end(const char* call, int step) {
  if (step == 0) return;
  const std::lock_guard lock(g_mutex);
  if (step == g_after) ::raise(SIGKILL);
  g_after_action.run_at(call);
}

void arm(int before, int after, std::vector<std::string>* log) {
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

int count() {
  const std::lock_guard lock(g_mutex);
  return g_count;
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
