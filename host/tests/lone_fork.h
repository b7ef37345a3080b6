// fork() for tests whose child does more than async-signal-safe calls before
// it ends or execs (allocation, file work through the library, TLS): such a
// child is sound only when the forking process has no other thread, since a
// lock that another thread held at the fork (the allocator's, the C
// library's, OpenSSL's) stays held in the child for ever. A child that only
// execs or makes system calls may use plain fork().
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace host_test {

// The threads of this process: the entries of /proc/self/task (0 when it
// cannot be read).
inline int thread_count() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

// How long lone_fork() waits for other threads to end: a thread that was
// just joined may stay listed for a moment while the kernel ends it, longer
// on a busy machine.
inline constexpr std::chrono::seconds kThreadsEnding{10};

// Forks when this process has no other thread (waiting up to `wait` for
// threads that are ending); otherwise, or when the fork fails, adds a test
// failure that says why and returns -1. `what` names the child in the message.
inline pid_t lone_fork(const std::string& what, std::chrono::steady_clock::duration wait = kThreadsEnding) {
  const auto until = std::chrono::steady_clock::now() + wait;
  int threads = thread_count();
  while (threads != 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    threads = thread_count();
  }
  if (threads != 1) {
    ADD_FAILURE() << "refused to fork " << what << ": this process has " << threads
                  << " threads, and a child forked beside other threads may make only async-signal-safe calls; "
                     "run the child's work in a process of its own";
    return -1;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) ADD_FAILURE() << "could not fork " << what << ": " << std::strerror(errno);
  return pid;
}

}  // namespace host_test
