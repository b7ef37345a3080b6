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

TempDir TempDir::create(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec,
                        mode_t mode) {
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
    if (::mkdir(candidate.c_str(), mode) == 0) return TempDir(std::move(candidate));
    if (errno != EEXIST) {
      ec = std::error_code(errno, std::system_category());
      return {};
    }
  }
  ec = std::make_error_code(std::errc::file_exists);
  return {};
}

TempDir TempDir::create_held(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec,
                             mode_t mode) {
  TempDir folder = create(parent, prefix, ec, mode);
  if (ec) return {};
  UniqueFd dir = open_nofollow(folder.path(), O_RDONLY | O_DIRECTORY, 0, ec);
  if (ec) return {};
  const int fd = ::openat(dir.get(), kInUseNew, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ec = std::error_code(errno, std::system_category());
    return {};
  }
  UniqueFd lock(fd);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 || ::renameat(dir.get(), kInUseNew, dir.get(), kInUseLock) != 0) {
    ec = std::error_code(errno, std::system_category());
    return {};
  }
  folder.held_ = std::move(lock);
  return folder;
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)remove_tree(path_);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), held_(std::move(other.held_)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) (void)remove_tree(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
    held_ = std::move(other.held_);
  }
  return *this;
}

std::filesystem::path TempDir::keep() noexcept {
  std::filesystem::path kept = std::move(path_);
  path_.clear();
  held_.reset();
  return kept;
}

std::error_code TempDir::remove() {
  if (path_.empty()) return {};
  const std::error_code ec = remove_tree(path_);
  path_.clear();
  held_.reset();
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

std::size_t remove_abandoned(const std::filesystem::path& parent, std::string_view prefix) {
  std::size_t removed = 0;
  visit_temp_dirs(parent, prefix, [&](int parent_fd, const std::string& name, int folder_fd) {
    UniqueFd lock(::openat(folder_fd, kInUseLock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!lock) return;
    struct stat st {};
    if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;  // its job still runs
    // Removed while the lock is held; no job takes an existing folder up again.
    if (!remove_tree_at(parent_fd, name.c_str())) ++removed;
  });
  return removed;
}

}  // namespace host
