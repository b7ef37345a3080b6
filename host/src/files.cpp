#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/secure.h"

namespace host {
namespace {

namespace fs = std::filesystem;

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "host.files"; }
  std::string message(int value) const override {
    switch (static_cast<FileErrc>(value)) {
      case FileErrc::symlink:
        return "Symbolic link not allowed";
      case FileErrc::not_regular:
        return "Not a regular file";
      case FileErrc::not_directory:
        return "Not a directory";
      case FileErrc::too_large:
        return "File exceeds its size limit";
      case FileErrc::bad_path:
        return "Invalid path";
      case FileErrc::replaced:
        return "Replaced by another file meanwhile";
    }
    return "Unknown file error";
  }
};

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Explains a failed no-follow open of `name` in `dir_fd`: a link in its place
// becomes FileErrc::symlink, a non-folder where a folder was expected
// FileErrc::not_directory; anything else keeps its errno.
std::error_code explain_open_failure(int err, int dir_fd, const char* name, bool want_directory) {
  if (err == ELOOP || err == ENOTDIR || err == EMLINK) {
    struct stat st {};
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return make_error_code(FileErrc::symlink);
      if (want_directory && !S_ISDIR(st.st_mode)) return make_error_code(FileErrc::not_directory);
    }
  }
  return std::error_code(err, std::system_category());
}

// The components of an absolute path below the root; "." and empty
// components are dropped, ".." refuses the path.
bool components_of(const fs::path& dir, std::vector<std::string>& out) {
  if (dir.empty() || !dir.is_absolute()) return false;
  for (const fs::path& part : dir.relative_path()) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return false;
    out.push_back(name);
  }
  return true;
}

UniqueFd walk_folders(const fs::path& dir, bool create, mode_t create_mode, std::error_code& ec) {
  ec.clear();
  std::vector<std::string> parts;
  if (!components_of(dir, parts)) {
    ec = make_error_code(FileErrc::bad_path);
    return {};
  }
  // Intermediate folders are opened with O_PATH: only search permission is
  // needed to walk through them. The last one is opened for reading so that
  // the caller can change its mode, sync it or list it.
  constexpr int kWalk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  constexpr int kLast = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd current(::open("/", parts.empty() ? kLast : kWalk));
  if (!current) {
    ec = last_error();
    return {};
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    const int flags = i + 1 == parts.size() ? kLast : kWalk;
    int fd = ::openat(current.get(), name, flags);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.get(), name, create_mode) != 0 && errno != EEXIST) {
        ec = last_error();
        return {};
      }
      fd = ::openat(current.get(), name, flags);
    }
    if (fd < 0) {
      ec = explain_open_failure(errno, current.get(), name, true);
      return {};
    }
    current.reset(fd);
  }
  return current;
}

}  // namespace

const std::error_category& file_category() {
  static const FileCategory category;
  return category;
}

std::error_code make_error_code(FileErrc error) { return std::error_code(static_cast<int>(error), file_category()); }

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::error_code stat_nofollow(const fs::path& path, struct stat& out) {
  if (::lstat(path.c_str(), &out) != 0) return last_error();
  return {};
}

std::error_code stat_at_nofollow(int dir_fd, const char* name, struct stat& out) {
  if (::fstatat(dir_fd, name, &out, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return {};
}

std::error_code stat_fd(int fd, struct stat& out) {
  if (::fstat(fd, &out) != 0) return last_error();
  return {};
}

bool has_link_on_path(const fs::path& path) {
  fs::path current = path;
  while (!current.empty()) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
    fs::path parent = current.parent_path();
    if (parent == current) break;  // the root
    current = std::move(parent);
  }
  return false;
}

UniqueFd open_folder_chain(const fs::path& dir, std::error_code& ec) { return walk_folders(dir, false, 0, ec); }

UniqueFd make_folder_chain(const fs::path& dir, mode_t create_mode, std::optional<mode_t> final_mode,
                           std::error_code& ec) {
  UniqueFd fd = walk_folders(dir, true, create_mode, ec);
  if (fd && final_mode && ::fchmod(fd.get(), *final_mode) != 0) {
    ec = last_error();
    return {};
  }
  return fd;
}

UniqueFd open_nofollow(const fs::path& path, int flags, mode_t mode, std::error_code& ec) {
  return open_at_nofollow(AT_FDCWD, path.c_str(), flags, mode, ec);
}

UniqueFd open_at_nofollow(int dir_fd, const char* name, int flags, mode_t mode, std::error_code& ec) {
  ec.clear();
  const int fd = ::openat(dir_fd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    ec = explain_open_failure(errno, dir_fd, name, (flags & O_DIRECTORY) != 0);
    return {};
  }
  return UniqueFd(fd);
}

std::error_code rename_exclusive(const fs::path& from, const fs::path& to) {
  return rename_exclusive_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

std::error_code rename_exclusive_at(int from_dir, const char* from_name, int to_dir, const char* to_name) {
  if (::renameat2(from_dir, from_name, to_dir, to_name, RENAME_NOREPLACE) != 0) return last_error();
  return {};
}

std::error_code rename_exchange_at(int first_dir, const char* first_name, int second_dir, const char* second_name) {
  if (::renameat2(first_dir, first_name, second_dir, second_name, RENAME_EXCHANGE) != 0) return last_error();
  return {};
}

std::error_code full_sync(int fd) {
  if (::fsync(fd) != 0) return last_error();
  return {};
}

std::error_code sync_folder(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  return full_sync(fd.get());
}

std::error_code full_sync_file(const fs::path& path) {
  std::error_code ec;
  UniqueFd fd = open_nofollow(path, O_RDONLY, 0, ec);
  if (ec) return ec;
  if ((ec = full_sync(fd.get()))) return ec;
  fd.reset();
  const fs::path parent = path.parent_path();
  return sync_folder(parent.empty() ? fs::path(".") : parent);
}

UniqueFd open_regular_nofollow(const fs::path& path, std::size_t max_bytes, std::error_code& ec) {
  UniqueFd fd = open_nofollow(path, O_RDONLY | O_NONBLOCK, 0, ec);
  if (ec) return {};
  struct stat st {};
  if ((ec = stat_fd(fd.get(), st))) return {};
  if (!S_ISREG(st.st_mode)) {
    ec = make_error_code(FileErrc::not_regular);
    return {};
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ec = make_error_code(FileErrc::too_large);
    return {};
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

namespace detail {

long read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

void wipe(void* buffer, std::size_t size) { wipe_bytes(buffer, size); }

}  // namespace detail

namespace {

// Deep enough for any tree the system writes; a deeper one is refused rather
// than holding one descriptor per level without bound.
constexpr int kMaxRemoveDepth = 256;

void keep_first(std::error_code& first, std::error_code next) {
  if (!first && next) first = next;
}

std::error_code remove_at(int dir_fd, const char* name, int depth);

// Removes everything in the open folder `folder_fd`, at `depth` below the
// top of the removal, relative to its descriptor: no entry is reached by a
// path, so moving the folder or a folder above it changes nothing.
std::error_code empty_folder(int folder_fd, int depth) {
  std::error_code first;
  std::vector<std::string> names;
  {
    const int list_fd = ::dup(folder_fd);
    if (list_fd < 0) return last_error();
    DIR* listing = ::fdopendir(list_fd);
    if (listing == nullptr) {
      const std::error_code ec = last_error();
      ::close(list_fd);
      return ec;
    }
    ::rewinddir(listing);  // the duplicate shares the caller's position
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string entry_name = entry->d_name;
      if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
      errno = 0;
    }
    if (errno != 0) keep_first(first, last_error());
    ::closedir(listing);
  }
  for (const std::string& entry_name : names) keep_first(first, remove_at(folder_fd, entry_name.c_str(), depth + 1));
  return first;
}

// Empties the open folder `folder_fd`, then removes it by its name `name` in
// `dir_fd` only while that name still leads to it. A folder that takes the
// name meanwhile is never emptied; only one that takes it between the check
// and the removal is at risk, and only when it is empty itself (a full one
// makes the removal fail). A name that is gone counts as removed.
std::error_code remove_folder(int dir_fd, const char* name, int folder_fd, int depth) {
  std::error_code first = empty_folder(folder_fd, depth);
  struct stat opened {};
  struct stat named {};
  if (::fstat(folder_fd, &opened) != 0) {
    keep_first(first, last_error());
  } else if (::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) keep_first(first, last_error());
  } else if (!(file_id(opened) == file_id(named))) {
    keep_first(first, make_error_code(FileErrc::replaced));
  } else if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    keep_first(first, last_error());
  }
  return first;
}

std::error_code remove_at(int dir_fd, const char* name, int depth) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? std::error_code() : last_error();
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return last_error();
    return {};
  }
  if (depth >= kMaxRemoveDepth) return std::error_code(ELOOP, std::system_category());
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP || errno == ENOTDIR) {  // replaced by a link or a file meanwhile
      if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return last_error();
      return {};
    }
    return last_error();
  }
  const UniqueFd folder(fd);
  return remove_folder(dir_fd, name, folder.get(), depth);
}

// A plain name of an entry: not empty, ".", ".." nor with a "/".
bool is_entry_name(const char* name) {
  const std::string_view n = name;
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

}  // namespace

std::error_code remove_tree(const fs::path& path) {
  fs::path target = path;
  if (!target.empty() && !target.has_filename()) target = target.parent_path();  // "a/b/" names "a/b"
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == ".." || target == target.root_path()) {
    return make_error_code(FileErrc::bad_path);
  }
  const fs::path parent = target.parent_path();
  UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno == ENOENT ? std::error_code() : last_error();
  return remove_at(dir.get(), name.c_str(), 0);
}

std::error_code remove_tree_at(int dir_fd, const char* name) {
  if (!is_entry_name(name)) return make_error_code(FileErrc::bad_path);
  return remove_at(dir_fd, name, 0);
}

std::error_code remove_folder_at(int dir_fd, const char* name, int folder_fd) {
  if (!is_entry_name(name)) return make_error_code(FileErrc::bad_path);
  return remove_folder(dir_fd, name, folder_fd, 0);
}

}  // namespace host
