// Temporary folders with a name prefix that remove themselves, with
// everything in them, when dropped unless they were kept.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "host/files.h"

namespace host {

// The lock file inside a folder made by TempDir::create_held. Its holder
// keeps an exclusive flock on it while the folder is in use; the system
// releases the lock when the holder ends, also by a crash.
inline constexpr const char* kInUseLock = ".in-use";

class TempDir {
 public:
  // Creates a new folder in `parent` named `prefix` followed by six random
  // letters and digits, with `mode` (reduced by the umask); an existing name
  // is never reused. The prefix must not contain "/". On failure the result is
  // empty and `ec` says why.
  static TempDir create(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec,
                        mode_t mode = 0777);

  // The same, marked as in use: the folder holds the locked kInUseLock from
  // the moment it is found under that name until the handle goes (the lock
  // is made under another name and renamed into place, so no one else can
  // take it first). The lock is released after the folder is removed.
  static TempDir create_held(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec,
                             mode_t mode = 0777);

  TempDir() = default;
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  explicit operator bool() const noexcept { return !path_.empty(); }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Gives up ownership: the folder stays on disk (no longer held). Returns its path.
  std::filesystem::path keep() noexcept;

  // Removes the folder now and reports the outcome; the handle is empty after.
  std::error_code remove();

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  UniqueFd held_;  // the locked kInUseLock of a held folder
};

// Calls `visit` for each folder directly in `parent` whose name is `prefix`
// and six letters or digits, that belongs to this user and is no link, with
// the open `parent`, the name and the open folder (checked to be the object
// that was listed).
using TempDirVisit = std::function<void(int parent_fd, const std::string& name, int folder_fd)>;
void visit_temp_dirs(const std::filesystem::path& parent, std::string_view prefix, const TempDirVisit& visit);

// Removes the folders `visit_temp_dirs` finds whose kInUseLock exists and can
// be locked at once: folders of a holder that has ended. A folder without
// the lock or with the lock held is left alone, and so is everything else.
// Returns how many were removed.
std::size_t remove_abandoned(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace host
