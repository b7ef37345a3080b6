#include "packages/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "host/channel.h"
#include "host/files.h"
#include "host/io_error.h"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using packages::fail;

constexpr auto kPollInterval = std::chrono::milliseconds(25);
// Time-outs beyond this are treated as this (keeps the clock arithmetic
// clear of overflow; far beyond any real wait).
constexpr std::uint64_t kMaxTimeoutSecs = std::uint64_t{10} * 365 * 24 * 3600;

// What one reader thread reports: which stream, and its bytes or the error
// that stopped the read.
struct StreamResult {
  bool is_stdout = true;
  std::error_code error;
  std::string bytes;
};

// Reads the pipe to its end, but never more than the limit plus one byte,
// then closes it (a tool still writing gets a broken pipe instead of
// blocking) and sends the result. A send refused because the runner has
// returned drops the result.
void read_stream(host::UniqueFd pipe, bool is_stdout, host::Sender<StreamResult> tx) {
  StreamResult result;
  result.is_stdout = is_stdout;
  constexpr std::size_t kMax = HELPER_OUTPUT_LIMIT + 1;
  constexpr std::size_t kChunk = 65536;
  while (result.bytes.size() < kMax) {
    const std::size_t have = result.bytes.size();
    const std::size_t want = std::min(kChunk, kMax - have);
    result.bytes.resize(have + want);
    const ssize_t n = ::read(pipe.get(), result.bytes.data() + have, want);
    if (n < 0) {
      result.bytes.resize(have);
      if (errno == EINTR) continue;
      result.error = std::error_code(errno, std::system_category());
      break;
    }
    result.bytes.resize(have + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  pipe.reset();
  (void)tx.send(std::move(result));
}

// Starts a detached reader; false when no thread could be started.
bool start_reader(host::UniqueFd& pipe, bool is_stdout, const host::Sender<StreamResult>& tx) {
  try {
    std::thread(read_stream, std::move(pipe), is_stdout, tx).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Kills the tool and collects its exit status, retrying a wait that a
// signal interrupted.
void kill_and_reap(pid_t pid) {
  (void)::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input from the null device, output and error into the pipes;
  // the tool starts with no blocked signals and the default broken-pipe
  // action (the hub itself ignores SIGPIPE).
  int prepare(int out_fd, int err_fd) {
    if (!ok_ || !attr_ok_) return ENOMEM;
    if (int rc = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO)) return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO)) return rc;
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
  bool ok_ = false;
  bool attr_ok_ = false;
};

std::string refusal(int status) {
  std::string code = WIFEXITED(status) ? "Some(" + std::to_string(WEXITSTATUS(status)) + ")" : "None";
  return "OS helper refused the operation (exit " + code + ")";
}

}  // namespace

Result<std::string> capture_output(Command command, std::uint64_t timeout_secs, bool with_stderr) {
  const auto timeout = std::chrono::seconds(std::min(timeout_secs, kMaxTimeoutSecs));

  // Both pipes close on exec in the hub, so a tool started at the same time
  // by another thread never inherits them; the child's copies on 1 and 2 are
  // made by dup2, which clears that flag.
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(host::io_error_text(errno));
  host::UniqueFd out_read(out_pipe[0]);
  host::UniqueFd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(host::io_error_text(errno));
  host::UniqueFd err_read(err_pipe[0]);
  host::UniqueFd err_write(err_pipe[1]);

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(command.program.data());
  for (std::string& arg : command.args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  {
    SpawnSetup setup;
    if (int rc = setup.prepare(out_write.get(), err_write.get())) return fail(host::io_error_text(rc));
    if (int rc = ::posix_spawn(&pid, command.program.c_str(), setup.actions(), setup.attr(), argv.data(), environ)) {
      return fail(host::io_error_text(rc));
    }
  }
  // Only the tool may hold the write ends, so the readers see the end of
  // each stream when the tool (and anything it left running) closes them.
  out_write.reset();
  err_write.reset();

  auto [tx, rx] = host::channel<StreamResult>();
  if (!start_reader(out_read, true, tx)) {
    kill_and_reap(pid);
    return fail("Cannot start helper output reader");
  }
  if (!start_reader(err_read, false, tx)) {
    kill_and_reap(pid);
    return fail("Cannot start helper output reader");
  }
  { auto dropped = std::move(tx); }

  const Clock::time_point start = Clock::now();
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      kill_and_reap(pid);
      return fail(host::io_error_text(err));
    }
    if (Clock::now() - start >= timeout) {
      kill_and_reap(pid);
      return fail("OS helper timed out; refresh before retrying the operation");
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  std::optional<std::string> out;
  std::optional<std::string> err;
  for (int i = 0; i < 2; ++i) {
    const Clock::duration elapsed = Clock::now() - start;
    if (elapsed > timeout) return fail("OS helper output timed out");
    host::Received<StreamResult> received = rx.recv_timeout(timeout - elapsed);
    if (!received) return fail("OS helper output timed out");
    StreamResult& result = *received.value;
    if (result.error) return fail(host::io_error_text(result.error));
    if (result.bytes.size() > HELPER_OUTPUT_LIMIT) return fail("OS helper output exceeded its limit");
    (result.is_stdout ? out : err) = std::move(result.bytes);
  }

  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(refusal(status));
  if (!out) return fail("OS helper returned no output");
  if (with_stderr) {
    out->push_back('\n');
    if (err) out->append(*err);
  }
  return std::move(*out);
}

}  // namespace platform
