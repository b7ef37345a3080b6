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

// Locked folders: a folder made by TempDir::create_locked (or create_held)
// carries an exclusive flock on the folder itself from right after its
// creation until after its removal, whatever it holds meanwhile. So a
// folder of such a name form whose own lock is free belongs to no live
// holder: one that a killed holder was making, using or removing, with any
// part of its contents. Nothing made under these names is ever taken up
// again once its holder lets go.

class TempDir {
 public:
  // Creates a new folder in `parent` named `prefix` followed by six random
  // letters and digits, with `mode` (reduced by the umask); an existing name
  // is never reused. The prefix must not contain "/". On failure the result is
  // empty and `ec` says why.
  static TempDir create(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec,
                        mode_t mode = 0777);

  // The same, locked: the folder's own lock is taken right after it is made
  // and held until the handle goes (after the folder is removed) or is kept.
  // A name that a cleaner took between the creation and the lock is left to
  // it, and another name is made. A folder that is made but cannot be
  // opened or locked is removed again.
  static TempDir create_locked(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec,
                               mode_t mode = 0777);

  // Locked, and also marked as in use for older cleaners that look only at
  // the lock file: the folder holds the locked kInUseLock from the moment it
  // is found under that name until the handle goes (the lock file is made
  // under another name and renamed into place, so no one else can take it
  // first). Both locks are released after the folder is removed.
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
  static TempDir make(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec, mode_t mode,
                      bool lock);
  void release() noexcept;

  std::filesystem::path path_;
  UniqueFd locked_;  // the folder itself, locked, of a locked folder
  UniqueFd held_;    // the locked kInUseLock of a held folder
};

// Calls `visit` for each folder directly in `parent` whose name is `prefix`
// and six letters or digits, that belongs to this user and is no link, with
// the open `parent`, the name and the open folder (checked to be the object
// that was listed).
using TempDirVisit = std::function<void(int parent_fd, const std::string& name, int folder_fd)>;
void visit_temp_dirs(const std::filesystem::path& parent, std::string_view prefix, const TempDirVisit& visit);

// Removes the folders `visit_temp_dirs` finds whose own lock can be taken at
// once (no live holder of a locked folder) and for which `removable`, given
// the open folder, says yes; each is removed while its lock is held, and
// only while its name still leads to the folder locked: its contents through
// that folder's descriptor, never by name, so a folder swapped in under the
// name is never emptied. Folders whose lock is held are left alone, and so
// is everything else. Returns how many were removed.
using TempDirTest = std::function<bool(int folder_fd)>;
std::size_t remove_unheld(const std::filesystem::path& parent, std::string_view prefix, const TempDirTest& removable);

// Removes the folders of a holder that has ended among those
// `visit_temp_dirs` finds: the folder's own lock is free and its kInUseLock,
// if there is one, is a regular file whose lock is free too. A folder whose
// lock or lock file is held is left alone, and so is everything else.
// Returns how many were removed.
std::size_t remove_abandoned(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace host
