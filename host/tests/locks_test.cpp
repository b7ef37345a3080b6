/*
 * Exercises the file lock within one process and between processes. Holder forks a child that
 * takes the lock and reports over a pipe, while other_process_can_lock forks a short-lived child
 * to probe whether the lock is free. Both fork through lone_fork, which refuses when other threads
 * run, so a test must create its Holder and its probes before starting a thread or after joining
 * it. Attempts and waits return an error code, so EXPECT_FALSE on one means the lock was taken.
 */
#include "host/locks.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lone_fork.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host_test::Scratch;

// A child process that takes the lock on `path` and holds it until told to
// let go (one byte on its pipe) or until it is killed. It opens the lock
// through the library, so it is forked only while no other thread runs.
class Holder {
 public:
  // Returns only after the child has reported its attempt, so a test that sees locked() true knows
  // the lock is held already.
  explicit Holder(const fs::path& path) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
    pid_ = host_test::lone_fork("a lock holder");
    if (pid_ < 0) {
      // lone_fork has already recorded the failure; locked_ stays false, and the destructor finds
      // no child or pipe to deal with.
      for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
      return;
    }
    // The child must close its copy of release's write end, or that copy would keep the read below
    // from seeing end of file.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      std::error_code ec;
      host::FileLock lock = host::FileLock::open(path, 0600, ec);
      const char status = (!ec && !lock.try_lock()) ? 'L' : 'F';
      (void)::write(ready[1], &status, 1);
      char byte;
      (void)::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char status = 0;
    locked_ = ::read(ready[0], &status, 1) == 1 && status == 'L';
    ::close(ready[0]);
  }
  ~Holder() {
    release();
    // Ends a child that has not reacted to the release. The guard matters: after wait() pid_ is
    // -1, which kill takes to mean every process it may signal.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    wait();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool locked() const { return locked_; }
  void release() {
    if (release_ >= 0) {
      ::close(release_);  // end of file lets the child go
      // Makes a second call harmless: the destructor calls release() again, when the number could
      // belong to another file.
      release_ = -1;
    }
  }
  void wait() {
    if (pid_ > 0) {
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// Whether a separate process can take the lock on `path` right now.
bool other_process_can_lock(const fs::path& path) {
  const pid_t pid = host_test::lone_fork("a lock taker");
  // False here also means that no probe ran, but lone_fork has then added a test failure.
  if (pid < 0) return false;
  if (pid == 0) {
    // Opens the file anew: a descriptor inherited from the parent would share the parent's lock
    // and tell nothing.
    std::error_code ec;
    host::FileLock lock = host::FileLock::open(path, 0600, ec);
    ::_exit(!ec && !lock.try_lock() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, OpenCreatesWithTheModeAndKeepsContent) {
  Scratch s;
  // With no bits masked, the mode on disk shows exactly what open asked for.
  host_test::ScopedUmask umask(0);
  std::error_code ec;
  host::FileLock lock = host::FileLock::open(s / "session.lock", 0600, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(lock);
  EXPECT_FALSE(lock.locked());
  EXPECT_EQ(host_test::mode_of(s / "session.lock"), 0600u);

  host_test::write_file(s / "photo.lock", "left by someone");
  lock = host::FileLock::open(s / "photo.lock", 0666, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(host_test::read_text(s / "photo.lock"), "left by someone");
}

TEST(FileLock, RefusesAnythingButARegularFile) {
  Scratch s;
  host_test::write_file(s / "real.lock", "");
  fs::create_symlink(s / "real.lock", s / "link.lock");
  fs::create_symlink(s / "absent.lock", s / "dangling.lock");
  fs::create_directory(s / "folder.lock");
  // Nothing has the FIFO's other end open, so an open that waited for one would hang here.
  ASSERT_EQ(::mkfifo((s / "fifo.lock").c_str(), 0600), 0);
  struct Case {
    const char* name;
    host::FileErrc expected;
  };
  const Case cases[] = {
      {"link.lock", host::FileErrc::symlink},
      {"dangling.lock", host::FileErrc::symlink},
      {"folder.lock", host::FileErrc::not_regular},
      {"fifo.lock", host::FileErrc::not_regular},
  };
  std::error_code ec;
  host::UniqueFd dir = host::open_folder_chain(s.root(), ec);
  for (const Case& c : cases) {
    host::FileLock lock = host::FileLock::open(s / c.name, 0600, ec);
    EXPECT_FALSE(lock) << c.name;
    EXPECT_EQ(ec, c.expected) << c.name;
    lock = host::FileLock::open_at(dir.get(), c.name, 0600, ec);
    EXPECT_EQ(ec, c.expected) << c.name;
  }
  EXPECT_FALSE(fs::exists(s / "absent.lock"));  // nothing created behind the link
}

TEST(FileLock, TwoHoldersInOneProcessExcludeEachOther) {
  Scratch s;
  std::error_code ec;
  host::FileLock first = host::FileLock::open(s / "session.lock", 0600, ec);
  host::FileLock second = host::FileLock::open(s / "session.lock", 0600, ec);
  ASSERT_FALSE(first.try_lock());
  EXPECT_TRUE(first.locked());
  EXPECT_EQ(second.try_lock(), std::errc::resource_unavailable_try_again);
  EXPECT_FALSE(second.locked());
  first = host::FileLock();  // dropping closes the file and so releases the lock
  EXPECT_FALSE(second.try_lock());
}

TEST(FileLock, AnotherProcessHoldingTheLockMakesTheAttemptFailAtOnce) {
  Scratch s;
  Holder holder(s / "photo.lock");
  ASSERT_TRUE(holder.locked());
  std::error_code ec;
  host::FileLock lock = host::FileLock::open(s / "photo.lock", 0600, ec);
  EXPECT_EQ(lock.try_lock(), std::errc::resource_unavailable_try_again);
  holder.release();
  // Waits until the child is gone; its lock falls only when its descriptor closes, so an attempt
  // right after release() could still fail.
  holder.wait();
  EXPECT_FALSE(lock.try_lock());
  EXPECT_FALSE(other_process_can_lock(s / "photo.lock"));
  lock = host::FileLock();
  EXPECT_TRUE(other_process_can_lock(s / "photo.lock"));
}

TEST(FileLock, WaitSucceedsOnceTheHolderLetsGo) {
  Scratch s;
  Holder holder(s / "session.lock");
  ASSERT_TRUE(holder.locked());
  std::error_code ec;
  host::FileLock lock = host::FileLock::open(s / "session.lock", 0600, ec);
  // Started after the Holder has forked. The main thread leaves holder alone until the join, as
  // release() has no locking of its own.
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    holder.release();
  });
  const std::error_code result = lock.lock_wait({.interval = 25ms, .timeout = 10s, .cancel = nullptr});
  releaser.join();
  EXPECT_FALSE(result) << result.message();
  EXPECT_TRUE(lock.locked());
}

TEST(FileLock, WaitGivesUpAtTheDeadline) {
  Scratch s;
  Holder holder(s / "session.lock");
  ASSERT_TRUE(holder.locked());
  std::error_code ec;
  host::FileLock lock = host::FileLock::open(s / "session.lock", 0600, ec);
  // The holder never lets go during the wait, so the deadline is the only way out.
  EXPECT_EQ(lock.lock_wait({.interval = 10ms, .timeout = 80ms, .cancel = nullptr}), std::errc::timed_out);
  EXPECT_FALSE(lock.locked());
}

TEST(FileLock, CancelEndsTheWait) {
  Scratch s;
  Holder holder(s / "session.lock");
  ASSERT_TRUE(holder.locked());
  std::error_code ec;
  host::FileLock lock = host::FileLock::open(s / "session.lock", 0600, ec);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(60ms);
    cancel = true;
  });
  // With a 60 s deadline only the cancel can end this wait in time.
  const std::error_code result = lock.lock_wait({.interval = 25ms, .timeout = 60s, .cancel = &cancel});
  canceller.join();
  EXPECT_EQ(result, std::errc::operation_canceled);
  EXPECT_FALSE(lock.locked());
}

TEST(FileLock, CancelSetBeforehandTakesNoLock) {
  Scratch s;
  std::error_code ec;
  host::FileLock lock = host::FileLock::open(s / "session.lock", 0600, ec);
  std::atomic<bool> cancel{true};
  // The lock is free, so this result shows that cancel is looked at before an attempt succeeds;
  // the probe then confirms that nothing was taken.
  EXPECT_EQ(lock.lock_wait({.interval = 25ms, .timeout = 10s, .cancel = &cancel}), std::errc::operation_canceled);
  EXPECT_FALSE(lock.locked());
  EXPECT_TRUE(other_process_can_lock(s / "session.lock"));
}

}  // namespace
