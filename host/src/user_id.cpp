#include "host/user_id.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>
#include <vector>

#include "host/files.h"

extern char** environ;

namespace host {
namespace {

constexpr std::size_t kOutputLimit = 4096;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Waits for `pid` to end after it was killed; an interrupted wait is repeated.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The child's file actions and attributes, released when dropped.
class Spawn {
 public:
  Spawn() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~Spawn() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;

  bool prepare(int out_fd) {
    if (!ok_ || !attr_ok_) return false;
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    return ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
           ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
           ::posix_spawnattr_setsigmask(&attr_, &none) == 0 && ::posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
           ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool ok_ = false;
  bool attr_ok_ = false;
};

}  // namespace

std::optional<std::uint32_t> parse_user_id(std::string_view output) {
  // Any byte outside ASCII fails the number below, so output that is not
  // valid UTF-8 never gives an id.
  while (!output.empty() && is_space(output.front())) output.remove_prefix(1);
  while (!output.empty() && is_space(output.back())) output.remove_suffix(1);
  if (!output.empty() && output.front() == '+') output.remove_prefix(1);
  if (output.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : output) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> user_id_from_tool(const std::string& tool, std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  Spawn spawn;
  if (!spawn.prepare(write_end.get())) return std::nullopt;
  std::string program = tool;
  std::string flag = "-u";
  std::vector<char*> argv{program.data(), flag.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), spawn.actions(), spawn.attr(), argv.data(), environ) != 0) {
    return std::nullopt;
  }
  write_end.reset();

  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      ::kill(pid, SIGKILL);
      reap(pid);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() - started >= limit) {
      ::kill(pid, SIGKILL);
      reap(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;

  // The tool has ended: take what is in the pipe without waiting, so that a
  // process it left behind holding the pipe cannot stall us.
  if (::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) return std::nullopt;
  std::string output;
  char chunk[1024];
  while (output.size() <= kOutputLimit) {
    const long n = detail::read_some(read_end.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return std::nullopt;
    }
    if (n == 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
  }
  if (output.size() > kOutputLimit) return std::nullopt;
  return parse_user_id(output);
}

}  // namespace host
