/*
 * Starts a child program with its output on given descriptors and collects its exit status.
 * spawn_program fills a SpawnSetup and hands back a pid, which the caller then passes to reap,
 * kill_and_reap or wait_until. Once one of these returns, the pid is spent and must not be used
 * again, since the system may reuse it.
 */
#include "host/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace host {
namespace {

// The child's file actions and attributes, released when dropped.
class SpawnSetup {
 public:
  // A constructor cannot return the two results, so they are kept: prepare reports them, and the
  // destructor destroys just what was initialised.
  SpawnSetup() {
    actions_rc_ = ::posix_spawn_file_actions_init(&actions_);
    attr_rc_ = ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    if (actions_rc_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_rc_ == 0) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int prepare(int out_fd, int err_fd) {
    if (actions_rc_ != 0) return actions_rc_;
    if (attr_rc_ != 0) return attr_rc_;
    if (int rc = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return rc;
    // The child runs these actions in the order added, so an err_fd of 1 means the new output. The
    // copies made by dup2 lose close-on-exec, so the caller may pass O_CLOEXEC descriptors.
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO)) return rc;
    if (err_fd == kNullDevice) {
      if (int rc = ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0)) return rc;
    } else if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO)) {
      return rc;
    }
    // Blocked and ignored signals survive exec. Without this reset a child could start with
    // SIGPIPE ignored and keep running after its reader is gone.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return rc;
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  int actions_rc_ = 0;
  int attr_rc_ = 0;
};

}  // namespace

int spawn_program(const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd,
                  pid_t& pid) {
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  // argv points into words, so words must be complete before this and outlive the posix_spawn
  // call.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (int rc = setup.prepare(out_fd, err_fd)) return rc;
  return ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void kill_and_reap(pid_t pid) {
  (void)::kill(pid, SIGKILL);
  reap(pid);
}

// The child is checked before the clock, so one that has already ended is not reported as timed
// out. The deadline can be overrun by about one poll: at 10 ms, a 25 ms limit is noticed near 30
// ms.
ChildWait wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds poll) {
  ChildWait result;
  for (;;) {
    const pid_t r = ::waitpid(pid, &result.status, WNOHANG);
    if (r == pid) return result;
    if (r < 0) {
      if (errno == EINTR) continue;
      result.outcome = ChildWait::Outcome::failed;
      // Saved before kill_and_reap, whose calls may overwrite errno.
      result.error = errno;
      kill_and_reap(pid);
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.outcome = ChildWait::Outcome::timed_out;
      kill_and_reap(pid);
      return result;
    }
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace host
