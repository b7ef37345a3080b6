#include "host/user_id.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "host/files.h"
#include "host/spawn.h"

namespace host {
namespace {

constexpr std::size_t kOutputLimit = 4096;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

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

  pid_t pid = 0;
  if (spawn_program(tool, {"-u"}, write_end.get(), kNullDevice, pid) != 0) return std::nullopt;
  write_end.reset();

  const ChildWait waited = wait_until(pid, std::chrono::steady_clock::now() + limit, kPollInterval);
  if (waited.outcome != ChildWait::Outcome::ended) return std::nullopt;
  if (!WIFEXITED(waited.status) || WEXITSTATUS(waited.status) != 0) return std::nullopt;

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
