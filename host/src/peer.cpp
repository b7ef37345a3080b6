#include "host/peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"

namespace host {
namespace {

// The socket tables of a busy machine stay well below this.
constexpr std::size_t kTableLimit = 64 * 1024 * 1024;
constexpr std::string_view kListen = "0A";

struct Listener {
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
};

bool hex_u32(std::string_view text, std::uint32_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// Whether a local address from the table ("%08X" of each 32-bit word of the
// address as it lies in memory) accepts connections to 127.0.0.1; nothing
// when it is not an address.
std::optional<bool> accepts_loopback(std::string_view address) {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  if (address.size() == 8) {
    std::uint32_t word = 0;
    if (!hex_u32(address, word)) return std::nullopt;
    return word == loopback || word == 0;
  }
  if (address.size() == 32) {
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!hex_u32(address.substr(i * 8, 8), words[i])) return std::nullopt;
    }
    const bool any = words == std::array<std::uint32_t, 4>{0, 0, 0, 0};
    const bool mapped = words == std::array<std::uint32_t, 4>{0, 0, htonl(0xffff), loopback};
    return any || mapped;
  }
  return std::nullopt;
}

// Reads one socket table; false when it cannot be read. A missing optional
// table (no IPv6 in this kernel) holds nothing.
bool read_table(const std::filesystem::path& path, bool optional, std::uint16_t port, std::vector<Listener>& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return optional && errno == ENOENT;
  std::string text;
  if (read_capped(fd.get(), kTableLimit, text)) return false;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      return false;
    }
    if (state != kListen) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos) return false;
    std::uint32_t local_port = 0;
    if (!hex_u32(std::string_view(local).substr(colon + 1), local_port)) return false;
    const std::optional<bool> loopback = accepts_loopback(std::string_view(local).substr(0, colon));
    if (!loopback) return false;
    if (local_port != port || !*loopback) continue;
    Listener listener;
    const auto [u_end, u_ec] = std::from_chars(uid.data(), uid.data() + uid.size(), listener.uid);
    const auto [i_end, i_ec] = std::from_chars(inode.data(), inode.data() + inode.size(), listener.inode);
    if (u_ec != std::errc() || i_ec != std::errc() || u_end != uid.data() + uid.size() ||
        i_end != inode.data() + inode.size()) {
      return false;
    }
    out.push_back(listener);
  }
  return true;
}

// The socket inodes that `pid` holds open; false when its descriptors cannot
// be listed (no such process included).
bool held_sockets(const std::filesystem::path& proc, pid_t pid, std::set<std::uint64_t>& out) {
  const std::filesystem::path folder = proc / std::to_string(pid) / "fd";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  constexpr std::string_view kPrefix = "socket:[";
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[128];
    const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
    std::string_view link(target, static_cast<std::size_t>(n));
    if (!link.starts_with(kPrefix) || !link.ends_with("]")) continue;
    link = link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1);
    std::uint64_t inode = 0;
    const auto [end, ec] = std::from_chars(link.data(), link.data() + link.size(), inode);
    if (ec == std::errc() && end == link.data() + link.size()) out.insert(inode);
  }
  ::closedir(dir);
  return true;
}

}  // namespace

ListenerCheck check_loopback_listener(std::uint16_t port, std::uint32_t uid, pid_t pid,
                                      const std::filesystem::path& proc) {
  std::vector<Listener> listeners;
  if (!read_table(proc / "net/tcp", false, port, listeners) ||
      !read_table(proc / "net/tcp6", true, port, listeners)) {
    return ListenerCheck::unreadable;
  }
  if (listeners.empty()) return ListenerCheck::none;
  for (const Listener& l : listeners) {
    if (l.uid != uid) return ListenerCheck::other_user;
  }
  std::set<std::uint64_t> held;
  if (pid <= 0 || !held_sockets(proc, pid, held)) return ListenerCheck::other_process;
  for (const Listener& l : listeners) {
    if (!held.contains(l.inode)) return ListenerCheck::other_process;
  }
  return ListenerCheck::trusted;
}

}  // namespace host
