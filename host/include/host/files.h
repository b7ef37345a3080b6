// File-system primitives that never follow a symbolic link where a link
// could redirect a write, a lock or a rename: descriptor ownership, metadata
// without following links, link checks along a path, folder chains opened one
// component at a time, exclusive renames, full syncs, capped reads and a
// link-safe recursive removal.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

namespace host {

// Conditions that the host layer detects itself (the rest are errno values of
// the system category).
enum class FileErrc {
  symlink = 1,    // a symbolic link where none is allowed
  not_regular,    // not a regular file
  not_directory,  // not a folder
  too_large,      // more bytes than the caller's limit
  bad_path,       // empty, relative where an absolute path is needed, "..", or not a plain name
  replaced,       // the name leads to another object than the one opened under it
};

const std::error_category& file_category();
std::error_code make_error_code(FileErrc error);

// Owns one open file descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// The identity of a file-system object: device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
inline FileId file_id(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

// Metadata without following a final link (lstat), relative to an open folder
// without following a final link (fstatat with AT_SYMLINK_NOFOLLOW), and of an
// open descriptor (fstat).
std::error_code stat_nofollow(const std::filesystem::path& path, struct stat& out);
std::error_code stat_at_nofollow(int dir_fd, const char* name, struct stat& out);
std::error_code stat_fd(int fd, struct stat& out);

// True when the path itself or any ancestor (lexical parents up to the root,
// or up to the first component of a relative path) is a symbolic link.
// Entries that cannot be inspected (missing, no permission) are skipped, so a
// path can be checked before the missing parts of it are created.
bool has_link_on_path(const std::filesystem::path& path);

// Opens the folder at an absolute path one component at a time, each relative
// to the folder opened before it and never following a link: a component that
// is a link gives FileErrc::symlink, one that is not a folder
// FileErrc::not_directory, a ".." component or a relative path
// FileErrc::bad_path. The result is opened for reading (usable with fchmod,
// fsync, openat and directory listing).
UniqueFd open_folder_chain(const std::filesystem::path& dir, std::error_code& ec);

// The same walk, creating every missing folder with `create_mode` (reduced by
// the umask); then, when `final_mode` is given, the last folder's permission
// bits are set to exactly that through its descriptor.
UniqueFd make_folder_chain(const std::filesystem::path& dir, mode_t create_mode, std::optional<mode_t> final_mode,
                           std::error_code& ec);

// open(2) / openat(2) with O_NOFOLLOW and O_CLOEXEC added to `flags`; a final
// link gives FileErrc::symlink.
UniqueFd open_nofollow(const std::filesystem::path& path, int flags, mode_t mode, std::error_code& ec);
UniqueFd open_at_nofollow(int dir_fd, const char* name, int flags, mode_t mode, std::error_code& ec);

// Renames only when nothing exists at the target (renameat2 with
// RENAME_NOREPLACE); an existing target gives EEXIST and changes nothing.
std::error_code rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to);
std::error_code rename_exclusive_at(int from_dir, const char* from_name, int to_dir, const char* to_name);

// Swaps two existing names in one atomic step (renameat2 with
// RENAME_EXCHANGE): each name ends up holding what the other held, and at no
// moment is either name missing. A missing name gives ENOENT and changes
// nothing.
std::error_code rename_exchange_at(int first_dir, const char* first_name, int second_dir, const char* second_name);

// Flushes a file's data and metadata to permanent storage.
std::error_code full_sync(int fd);
// Flushes a folder's entries (so that a created or renamed name is durable).
std::error_code sync_folder(const std::filesystem::path& dir);
// Flushes the file at `path` (opened without following a link) and its folder.
std::error_code full_sync_file(const std::filesystem::path& path);

// Reads the rest of `fd` into `out`, at most `max_bytes`; one byte more gives
// FileErrc::too_large. The caller's container type decides how the bytes are
// kept (a wiping container for secrets); the read buffer is wiped.
namespace detail {
// Reads up to `size` bytes (retrying on EINTR); returns the count or -1.
long read_some(int fd, void* buffer, std::size_t size);
void wipe(void* buffer, std::size_t size);
}  // namespace detail

template <class Buffer>
std::error_code read_capped(int fd, std::size_t max_bytes, Buffer& out) {
  out.clear();
  char chunk[16384];
  std::error_code result;
  for (;;) {
    const long n = detail::read_some(fd, chunk, sizeof chunk);
    if (n < 0) {
      result = std::error_code(errno, std::system_category());
      break;
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
      result = make_error_code(FileErrc::too_large);
      break;
    }
    out.insert(out.end(), chunk, chunk + n);
  }
  detail::wipe(chunk, sizeof chunk);
  if (result) {
    detail::wipe(out.data(), out.size());
    out.clear();
  }
  return result;
}

// Opens `path` read-only without following a final link and without blocking
// on a named pipe; it must be a regular file of at most `max_bytes`.
UniqueFd open_regular_nofollow(const std::filesystem::path& path, std::size_t max_bytes, std::error_code& ec);

// Reads a whole regular file opened as by open_regular_nofollow.
template <class Buffer>
std::error_code read_file_nofollow(const std::filesystem::path& path, std::size_t max_bytes, Buffer& out) {
  std::error_code ec;
  UniqueFd fd = open_regular_nofollow(path, max_bytes, ec);
  if (ec) {
    out.clear();
    return ec;
  }
  return read_capped(fd.get(), max_bytes, out);
}

// Removes a file, a link or a folder with everything in it. Links are removed
// themselves, never followed; every folder is opened relative to its parent
// without following links. A missing path counts as removed.
std::error_code remove_tree(const std::filesystem::path& path);
// The same for the entry `name` of the open folder `dir_fd`.
std::error_code remove_tree_at(int dir_fd, const char* name);
// Removes the folder `name` of the open folder `dir_fd` that the caller has
// open as `folder_fd`, with everything in it. The contents go through
// `folder_fd`, never by a path, and the emptied folder goes by its name only
// while that name still leads to it: a folder put under the name meanwhile
// is never emptied (FileErrc::replaced; the emptied folder stays where it was
// moved), except that an empty one put there in the last instant before the
// removal may go. A name that is gone counts as removed.
std::error_code remove_folder_at(int dir_fd, const char* name, int folder_fd);

}  // namespace host

template <>
struct std::is_error_code_enum<host::FileErrc> : std::true_type {};
