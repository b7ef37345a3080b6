// Trusted files of the editor bridge.
#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>
#include <vector>

#include "host/files.h"
#include "host/user_id.h"
#include "host/world.h"
#include "native_auth/bridge_files.h"

namespace native_auth::local_action_fs {
namespace {

// Decides whether a record file and the folders leading to it can be relied on, and reads the file
// only then. The outer functions look up this user's id and hand it to their with_uid
// counterparts, which do the work on an id passed in. A read checks the parent folder, then the
// path, opens the file, and checks the path again before comparing the open file with the one the
// name now leads to. A failed check ends in StorageUnavailable, so callers cannot tell which one
// refused.
constexpr std::size_t kRecordBytes = 8192;
constexpr off_t kRecordFileLimit = 65536;
constexpr mode_t kGroupOrOtherWrite = 0020 | 0002;
constexpr mode_t kGroupOrOther = 0077;

// The path itself and each folder above it, longest first, down to "/";
// nothing when the path is empty, relative, holds a zero byte or a ".."
// component.
std::optional<std::vector<std::string>> levels(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Doubled slashes and "." add no level: "/a//./b" yields "/a/b", "/a", "/".
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.push_back(part);
  }
  std::vector<std::string> out;
  std::string prefix;
  out.push_back("/");
  for (const auto part : parts) {
    prefix += '/';
    prefix += part;
    out.push_back(prefix);
  }
  return std::vector<std::string>(out.rbegin(), out.rend());
}

// An unknown uid owns nothing, so without one only root's levels can pass ancestry, and verify_dir
// always refuses.
bool owned_by(const struct stat& st, std::optional<std::uint32_t> uid) { return uid && st.st_uid == *uid; }

}  // namespace

std::optional<std::uint32_t> uid() {
  // Looked up once per process; a failed lookup is kept as well.
  static const std::optional<std::uint32_t> id = host::user_id_from_tool(host::world().id_tool);
  return id;
}

Status ancestry(const std::string& path) { return with_uid::ancestry(path, uid()); }
Status verify_dir(const std::string& path) { return with_uid::verify_dir(path, uid()); }
Result<SecureBytes> read(const std::string& path, std::chrono::system_clock::time_point* written) {
  return with_uid::read(path, uid(), written);
}

namespace with_uid {

Status ancestry(const std::string& path, std::optional<std::uint32_t> uid) {
  const auto chain = levels(path);
  if (!chain) return Error::StorageUnavailable;
  for (const std::string& level : *chain) {
    struct stat st {};
    if (std::error_code ec = host::stat_nofollow(level, st)) {
      // A level that does not exist yet is no failure here; verify_dir and read refuse a missing
      // target through their own stat or open.
      if (ec == std::errc::no_such_file_or_directory) continue;
      return Error::StorageUnavailable;
    }
    if (S_ISLNK(st.st_mode)) return Error::StorageUnavailable;
    if (st.st_uid != 0 && !owned_by(st, uid)) return Error::StorageUnavailable;
    // Others may write to a folder only if it is root's and sticky: root's 01777 passes, while
    // 0777 or 0775 is refused. File modes are left to read.
    if (S_ISDIR(st.st_mode) && (st.st_mode & kGroupOrOtherWrite) != 0 &&
        ((st.st_mode & S_ISVTX) == 0 || st.st_uid != 0)) {
      return Error::StorageUnavailable;
    }
  }
  return {};
}

Status verify_dir(const std::string& path, std::optional<std::uint32_t> uid) {
  if (Status s = ancestry(path, uid); !s) return s;
  struct stat st {};
  if (host::stat_nofollow(path, st)) return Error::StorageUnavailable;
  // Stricter than ancestry: root's folder no longer passes for another user, and any group or
  // other bit refuses, as 0750 leaves 0050 under the mask.
  if (!S_ISDIR(st.st_mode) || !owned_by(st, uid) || (st.st_mode & kGroupOrOther) != 0) {
    return Error::StorageUnavailable;
  }
  return {};
}

Result<SecureBytes> read(const std::string& path, std::optional<std::uint32_t> uid,
                         std::chrono::system_clock::time_point* written) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return Error::StorageUnavailable;
  const std::string_view name = std::string_view(path).substr(slash + 1);
  if (name != "film.json" && name != "photo.json" && name != "vector.json") return Error::StorageUnavailable;
  // For "/film.json" the cut would leave an empty string, which levels refuses, hence the explicit
  // "/".
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  if (Status s = verify_dir(parent, uid); !s) return s.error();
  if (Status s = ancestry(path, uid); !s) return s.error();

  std::error_code ec;
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the S_ISREG test
  // below then refuses it.
  host::UniqueFd fd = host::open_nofollow(path, O_RDONLY | O_NONBLOCK, 0, ec);
  if (!fd) return Error::StorageUnavailable;
  // Repeated because a level may have been replaced between the first check and the open.
  if (Status s = ancestry(path, uid); !s) return s.error();

  struct stat opened {};
  if (host::stat_fd(fd.get(), opened)) return Error::StorageUnavailable;
  if (!S_ISREG(opened.st_mode) || opened.st_size > kRecordFileLimit) return Error::StorageUnavailable;
  struct stat named {};
  if (host::stat_nofollow(path, named)) return Error::StorageUnavailable;
  // Matching ids tie the descriptor to the name just checked, and a link count of 1 rules out a
  // second hard link to the file elsewhere.
  if (!owned_by(opened, uid) || host::file_id(opened) != host::file_id(named) || opened.st_nlink != 1 ||
      (opened.st_mode & kGroupOrOther) != 0) {
    return Error::StorageUnavailable;
  }
  SecureBytes bytes;
  if (host::read_capped(fd.get(), kRecordBytes, bytes)) return Error::StorageUnavailable;
  if (written != nullptr) {
    // Taken from the descriptor's stat, so the time belongs to the file that was read; `written`
    // stays untouched on failure.
    const auto since_epoch =
        std::chrono::seconds(opened.st_mtim.tv_sec) + std::chrono::nanoseconds(opened.st_mtim.tv_nsec);
    *written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  }
  return bytes;
}

}  // namespace with_uid
}  // namespace native_auth::local_action_fs
