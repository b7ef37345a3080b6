// Exclusive advisory locks (flock) on lock files. A lock belongs to the open
// file, so two holders in one process exclude each other as two processes
// do; closing the file (dropping the FileLock) releases the lock. The content
// of a lock file is never read or written.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "host/files.h"

namespace host {

// How long and how often a busy lock is tried again.
struct LockWait {
  std::chrono::milliseconds interval{25};
  std::chrono::milliseconds timeout{10000};
  // Read before every attempt and after every pause; may be null.
  const std::atomic<bool>* cancel = nullptr;
};

class FileLock {
 public:
  // Opens the lock file for reading and writing, creating it with `mode`
  // (reduced by the umask) when missing, never truncating it and never
  // following a final link. Something other than a regular file at the name
  // gives FileErrc::symlink or FileErrc::not_regular. The file is not locked
  // yet. On failure the result is empty and `ec` says why.
  static FileLock open(const std::filesystem::path& path, mode_t mode, std::error_code& ec);
  static FileLock open_at(int dir_fd, const char* name, mode_t mode, std::error_code& ec);

  FileLock() = default;

  explicit operator bool() const noexcept { return static_cast<bool>(fd_); }
  bool locked() const noexcept { return locked_; }
  int fd() const noexcept { return fd_.get(); }

  // One exclusive, non-blocking attempt. A lock held elsewhere gives
  // std::errc::resource_unavailable_try_again (EWOULDBLOCK).
  std::error_code try_lock();

  // Tries at once and then after every `interval` until `timeout` has passed
  // since the call (measured on the monotonic clock; the last pause is cut to
  // the time left). The cancel flag is checked before the first attempt and
  // after every pause: std::errc::operation_canceled. Still busy at the end:
  // std::errc::timed_out. Any other failure of flock ends the wait with it.
  std::error_code lock_wait(const LockWait& wait);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  bool locked_ = false;
};

}  // namespace host
