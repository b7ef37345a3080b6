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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define HOST_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HOST_TEST_THREAD_SANITIZER 1
#endif
#endif

namespace host_test {

// The ids of this process's threads: the entries of /proc/self/task (none
// when it cannot be read).
inline std::vector<pid_t> thread_ids() {
  std::vector<pid_t> ids;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return ids;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
  }
  ::closedir(tasks);
  return ids;
}

#ifdef HOST_TEST_THREAD_SANITIZER
// ThreadSanitizer's runtime starts a thread of its own together with the
// program's first thread, and that thread lives as long as the process. It
// makes only system calls and takes none of the program's locks, and the
// runtime holds its own state still across fork() and starts the thread
// again in the child: it is no reason to refuse a fork. Which thread it is
// is learnt before main(), while the program has no thread yet: one thread
// is started and joined, and the one other thread left is the runtime's.
// No id (0) when the program had a thread already, or more than one was
// left: then every thread counts.
struct RuntimeThread {
  pid_t process = 0;
  pid_t thread = 0;
};

inline RuntimeThread learn_runtime_thread() {
  RuntimeThread runtime{::getpid(), 0};
  if (thread_ids().size() != 1) return runtime;
  pid_t started = 0;
  std::thread([&started] { started = ::gettid(); }).join();
  for (const pid_t id : thread_ids()) {
    // The joined thread may still be listed while the kernel ends it.
    if (id == runtime.process || id == started) continue;
    if (runtime.thread != 0) return RuntimeThread{runtime.process, 0};
    runtime.thread = id;
  }
  return runtime;
}

inline const RuntimeThread runtime_thread = learn_runtime_thread();
#endif

// The program's threads in this process (0 when they cannot be read); under
// ThreadSanitizer its runtime's own thread is left out.
inline int thread_count() {
  const std::vector<pid_t> ids = thread_ids();
  int count = static_cast<int>(ids.size());
#ifdef HOST_TEST_THREAD_SANITIZER
  // A forked child has a runtime thread of its own, with another id.
  if (runtime_thread.thread != 0 && ::getpid() == runtime_thread.process &&
      std::find(ids.begin(), ids.end(), runtime_thread.thread) != ids.end()) {
    --count;
  }
#endif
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
