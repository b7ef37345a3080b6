// The vault lock: one exclusive flock on "session.lock" in the per-user lock
// folder, shared by every suite program. The folder is walked one component
// at a time without following links and set to 0700 through its descriptor.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "host/files.h"
#include "native_auth/vault.h"

namespace native_auth {

namespace vault {

// Takes the exclusive session lock. open_at prepares the folder and opens the lock file without
// locking it; try_at then makes one attempt, while acquire_wait_at keeps trying until the lock is
// free, time runs out or the cancel flag is set. The resulting VaultLock takes over the open file,
// and the lock with it.
Result<std::string> lock_directory(const Settings& settings) {
  std::string home;
  // A home in the settings wins over the environment even when it is empty, which then ends as
  // StorageUnavailable.
  if (settings.home) {
    home = *settings.home;
  } else if (const char* env = std::getenv("HOME")) {
    home = env;
  }
  if (home.empty()) return Error::StorageUnavailable;
  return (std::filesystem::path(home) / "Library/Application Support/Tovana/NativeAuth").string();
}

}  // namespace vault

Result<host::FileLock> VaultLock::open_at(const std::string& folder) {
  // A relative folder would depend on the working directory, so programs could end up locking
  // different files.
  if (folder.empty() || folder.front() != '/') return Error::StorageUnavailable;
  if (host::has_link_on_path(folder)) return Error::StorageUnavailable;
  std::error_code ec;
  host::UniqueFd dir = host::make_folder_chain(folder, 0777, 0700, ec);
  if (ec || !dir) return Error::StorageUnavailable;
  host::FileLock lock = host::FileLock::open_at(dir.get(), "session.lock", 0600, ec);
  if (ec || !lock) return Error::StorageUnavailable;
  struct stat st {};
  if (host::stat_fd(lock.fd(), st) || !S_ISREG(st.st_mode)) return Error::StorageUnavailable;
  return lock;
}

Result<std::optional<VaultLock>> VaultLock::try_at(const std::string& folder) {
  auto file = open_at(folder);
  if (!file) return file.error();
  const std::error_code ec = file->try_lock();
  // POSIX lets the two codes differ, so both are tested. A busy lock is an empty optional, not an
  // error.
  if (ec == std::errc::resource_unavailable_try_again || ec == std::errc::operation_would_block)
    return std::optional<VaultLock>{};
  if (ec) return Error::StorageUnavailable;
  return std::optional<VaultLock>(VaultLock(std::move(*file)));
}

Result<VaultLock> VaultLock::at(const std::string& folder) {
  auto attempt = try_at(folder);
  if (!attempt) return attempt.error();
  // This form has no way to say "busy", so a lock held elsewhere is reported as
  // StorageUnavailable.
  if (!attempt->has_value()) return Error::StorageUnavailable;
  return std::move(**attempt);
}

Result<VaultLock> VaultLock::acquire_wait_at(const std::string& folder, const std::atomic<bool>& cancel) {
  // Tested before open_at, so a flag that is already set leaves no new folder or file behind.
  if (cancel.load()) return Error::Cancelled;
  auto file = open_at(folder);
  if (!file) return file.error();
  host::LockWait wait;
  wait.interval = std::chrono::milliseconds(25);
  // With a try every 25 ms this allows about 400 attempts.
  wait.timeout = std::chrono::seconds(10);
  wait.cancel = &cancel;
  const std::error_code ec = file->lock_wait(wait);
  if (ec == std::errc::operation_canceled) return Error::Cancelled;
  if (ec) return Error::StorageUnavailable;
  return VaultLock(std::move(*file));
}

Result<VaultLock> VaultLock::acquire_wait(const Settings& settings, const std::atomic<bool>& cancel) {
  auto folder = vault::lock_directory(settings);
  if (!folder) return folder.error();
  return acquire_wait_at(*folder, cancel);
}

}  // namespace native_auth
