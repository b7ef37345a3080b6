#include "host/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/secure.h"

namespace host {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kSuffixLength = 6;
constexpr int kAttempts = 64;

std::string random_suffix() {
  std::string suffix;
  for (int i = 0; i < kSuffixLength; ++i) {
    suffix += kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  }
  return suffix;
}

constexpr const char* kInUseNew = ".in-use-new";

bool is_suffix(std::string_view text) {
  if (text.size() != static_cast<std::size_t>(kSuffixLength)) return false;
  for (char c : text) {
    if (kAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

TempDir TempDir::make(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec, mode_t mode,
                      bool lock) {
  ec.clear();
  if (parent.empty() || prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos) {
    ec = make_error_code(FileErrc::bad_path);
    return {};
  }
  if (!sodium_ready()) {
    ec = std::make_error_code(std::errc::io_error);
    return {};
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path candidate = parent / (std::string(prefix) + random_suffix());
    if (::mkdir(candidate.c_str(), mode) != 0) {
      if (errno == EEXIST) continue;
      ec = std::error_code(errno, std::system_category());
      return {};
    }
    TempDir made(std::move(candidate));
    if (!lock) return made;
    // Between the creation and the lock a cleaner may take the new folder
    // for a killed holder's; then it is the cleaner's to remove, and this
    // run makes another one.
    UniqueFd dir(::open(made.path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
      const int err = errno;
      if (err == ENOENT) {
        made.path_.clear();
        continue;
      }
      // The new folder cannot be handed out, so it goes. It is empty unless
      // someone put something in it meanwhile, and rmdir needs no descriptor
      // (the failure may be that there are none left); otherwise the whole
      // tree goes with `made`.
      if (::rmdir(made.path_.c_str()) == 0) made.path_.clear();
      ec = std::error_code(err, std::system_category());
      return {};
    }
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) {
        made.path_.clear();
        continue;
      }
      ec = std::error_code(err, std::system_category());
      return {};  // the folder goes with `made`
    }
    // Taken, removed and the lock let go before this run's lock: the name
    // no longer leads to this folder.
    struct stat opened {};
    struct stat named {};
    if (::fstat(dir.get(), &opened) != 0 || ::lstat(made.path_.c_str(), &named) != 0 ||
        !(file_id(opened) == file_id(named))) {
      made.path_.clear();
      continue;
    }
    made.locked_ = std::move(dir);
    return made;
  }
  ec = std::make_error_code(std::errc::file_exists);
  return {};
}

TempDir TempDir::create(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec,
                        mode_t mode) {
  return make(parent, prefix, ec, mode, false);
}

TempDir TempDir::create_locked(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec,
                               mode_t mode) {
  return make(parent, prefix, ec, mode, true);
}

TempDir TempDir::create_held(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec,
                             mode_t mode) {
  TempDir folder = create_locked(parent, prefix, ec, mode);
  if (ec) return {};
  const int fd = ::openat(folder.locked_.get(), kInUseNew, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ec = std::error_code(errno, std::system_category());
    return {};
  }
  UniqueFd lock(fd);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 ||
      ::renameat(folder.locked_.get(), kInUseNew, folder.locked_.get(), kInUseLock) != 0) {
    ec = std::error_code(errno, std::system_category());
    return {};
  }
  folder.held_ = std::move(lock);
  return folder;
}

// The locks go only after the folder: until it is gone, no cleaner takes it.
void TempDir::release() noexcept { (void)remove(); }

TempDir::~TempDir() { release(); }

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_)), locked_(std::move(other.locked_)), held_(std::move(other.held_)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
    locked_ = std::move(other.locked_);
    held_ = std::move(other.held_);
  }
  return *this;
}

std::filesystem::path TempDir::keep() noexcept {
  std::filesystem::path kept = std::move(path_);
  path_.clear();
  held_.reset();
  locked_.reset();
  return kept;
}

std::error_code TempDir::remove() {
  const std::error_code ec = path_.empty() ? std::error_code() : remove_tree(path_);
  path_.clear();
  held_.reset();
  locked_.reset();
  return ec;
}

void visit_temp_dirs(const std::filesystem::path& parent, std::string_view prefix, const TempDirVisit& visit) {
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  std::vector<std::string> names;
  {
    const int list_fd = ::dup(dir.get());
    if (list_fd < 0) return;
    DIR* listing = ::fdopendir(list_fd);
    if (listing == nullptr) {
      ::close(list_fd);
      return;
    }
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name.starts_with(prefix) && is_suffix(name.substr(prefix.size()))) names.emplace_back(name);
    }
    ::closedir(listing);
  }
  const uid_t me = ::geteuid();
  for (const std::string& name : names) {
    struct stat listed {};
    if (::fstatat(dir.get(), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(listed.st_mode) || listed.st_uid != me) continue;
    UniqueFd folder(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) continue;
    struct stat opened {};
    if (::fstat(folder.get(), &opened) != 0 || !(file_id(opened) == file_id(listed)) || opened.st_uid != me) continue;
    visit(dir.get(), name, folder.get());
  }
}

std::size_t remove_unheld(const std::filesystem::path& parent, std::string_view prefix, const TempDirTest& removable) {
  std::size_t removed = 0;
  visit_temp_dirs(parent, prefix, [&](int parent_fd, const std::string& name, int folder_fd) {
    if (::flock(folder_fd, LOCK_EX | LOCK_NB) != 0) return;  // its holder lives
    if (!removable(folder_fd)) return;
    // Only if the name still leads to the folder locked: one put in its
    // place since it was opened is not known to be free.
    struct stat locked {};
    struct stat named {};
    if (::fstat(folder_fd, &locked) != 0 || ::fstatat(parent_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(file_id(locked) == file_id(named)))
      return;
    // Removed while its lock is held; no holder takes an existing folder up
    // again. The contents go through the folder locked and the folder itself
    // only while its name still leads to it, so one swapped in under the name
    // from here on is never emptied.
    if (!remove_folder_at(parent_fd, name.c_str(), folder_fd)) ++removed;
  });
  return removed;
}

std::size_t remove_abandoned(const std::filesystem::path& parent, std::string_view prefix) {
  return remove_unheld(parent, prefix, [](int folder_fd) {
    // A holder that locks only this file (an older build) may still run.
    UniqueFd lock(::openat(folder_fd, kInUseLock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!lock) return errno == ENOENT;
    struct stat st {};
    return ::fstat(lock.get(), &st) == 0 && S_ISREG(st.st_mode) && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
  });
}

}  // namespace host
