/*
 * Takes an exclusive advisory flock on a regular file, created if absent. Opening only yields a
 * descriptor; try_lock then makes one attempt without blocking, and lock_wait repeats it until
 * success, a hard error, cancellation or the deadline. A lock once taken is remembered in locked_,
 * so later attempts succeed at once.
 */
#include "host/locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace host {

FileLock FileLock::open(const std::filesystem::path& path, mode_t mode, std::error_code& ec) {
  return open_at(AT_FDCWD, path.c_str(), mode, ec);
}

FileLock FileLock::open_at(int dir_fd, const char* name, mode_t mode, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  if (!stat_at_nofollow(dir_fd, name, st)) {
    if (S_ISLNK(st.st_mode)) {
      ec = make_error_code(FileErrc::symlink);
      return {};
    }
    if (!S_ISREG(st.st_mode)) {
      ec = make_error_code(FileErrc::not_regular);
      return {};
    }
  }
  // O_NONBLOCK keeps a named pipe swapped in after the check from stalling
  // the open; it has no effect on a regular file.
  UniqueFd fd = open_at_nofollow(dir_fd, name, O_RDWR | O_CREAT | O_NONBLOCK, mode, ec);
  if (ec) return {};
  // The name may have been missing or pointed elsewhere at the first check, so the type is checked
  // again on the descriptor itself.
  if ((ec = stat_fd(fd.get(), st))) return {};
  if (!S_ISREG(st.st_mode)) {
    ec = make_error_code(FileErrc::not_regular);
    return {};
  }
  return FileLock(std::move(fd));
}

std::error_code FileLock::try_lock() {
  if (!fd_) return std::make_error_code(std::errc::bad_file_descriptor);
  if (locked_) return {};
  int rc;
  do {
    rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return std::make_error_code(std::errc::resource_unavailable_try_again);
    return std::error_code(errno, std::system_category());
  }
  locked_ = true;
  return {};
}

std::error_code FileLock::lock_wait(const LockWait& wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait.timeout;
  const auto cancelled = [&] { return wait.cancel != nullptr && wait.cancel->load(); };
  if (cancelled()) return std::make_error_code(std::errc::operation_canceled);
  for (;;) {
    const std::error_code ec = try_lock();
    // Only a lock held elsewhere is worth another try; success and other errors end the wait here.
    if (ec != std::errc::resource_unavailable_try_again) return ec;
    const Clock::time_point now = Clock::now();
    // Tested after the attempt, so a zero timeout still tries once. With a 250 ms timeout and a
    // 100 ms interval, tries fall at about 0, 100, 200 and 250 ms.
    if (now >= deadline) return std::make_error_code(std::errc::timed_out);
    // sleep_for continues after an interrupted sleep for the rest of it.
    std::this_thread::sleep_for(std::min<Clock::duration>(wait.interval, deadline - now));
    if (cancelled()) return std::make_error_code(std::errc::operation_canceled);
  }
}

}  // namespace host
