#include "packages/runner.h"

#include <fcntl.h>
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
#include "host/spawn.h"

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

  // Standard input from the null device, output and error into the pipes.
  pid_t pid = -1;
  if (int rc = host::spawn_program(command.program, command.args, out_write.get(), err_write.get(), pid)) {
    return fail(host::io_error_text(rc));
  }
  // Only the tool may hold the write ends, so the readers see the end of
  // each stream when the tool (and anything it left running) closes them.
  out_write.reset();
  err_write.reset();

  auto [tx, rx] = host::channel<StreamResult>();
  if (!start_reader(out_read, true, tx)) {
    host::kill_and_reap(pid);
    return fail("Cannot start helper output reader");
  }
  if (!start_reader(err_read, false, tx)) {
    host::kill_and_reap(pid);
    return fail("Cannot start helper output reader");
  }
  { auto dropped = std::move(tx); }

  const Clock::time_point start = Clock::now();
  const host::ChildWait waited = host::wait_until(pid, start + timeout, kPollInterval);
  if (waited.outcome == host::ChildWait::Outcome::failed) return fail(host::io_error_text(waited.error));
  if (waited.outcome == host::ChildWait::Outcome::timed_out) {
    return fail("OS helper timed out; refresh before retrying the operation");
  }
  const int status = waited.status;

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
