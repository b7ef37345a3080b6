/*
 * Runs real threads through the host thread functions and checks the names, results and exceptions
 * that come back. Each thread reports through a promise, a channel or variables captured by
 * reference, and the test reads the report after a join or a bounded receive. The worker tests
 * need run_workers to return only after its workers have ended, since they then read the shared
 * records without a lock.
 */
#include "host/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/channel.h"

namespace {

using namespace std::chrono_literals;

const std::string kThai = "\xe0\xb8\x87\xe0\xb8\xb2\xe0\xb8\x99";  // three 3-byte characters

// The limit counts bytes, but the cut backs up to a character boundary: "ab" plus six three-byte
// characters is 20 bytes, and 15 falls inside the character at 14..16, so 14 bytes remain. An
// embedded NUL ends the name early.
TEST(ThreadName, CutTo15BytesOnACharacterBoundary) {
  struct Case {
    std::string name;
    std::string cut;
  } cases[] = {
      {"tovana-employee-access", "tovana-employee"},
      {"tovana-my-cloud", "tovana-my-cloud"},  // exactly 15
      {"", ""},
      {kThai + kThai, kThai + kThai.substr(0, 6)},              // 18 bytes: five whole characters
      {"ab" + kThai + kThai, "ab" + kThai + kThai.substr(0, 3)},  // a character at bytes 14..16
      {"abcdefghijklm\xf0\x9f\x98\x80", "abcdefghijklm"},          // a 4-byte character at 13..16
      {"abcdefghijk\xf0\x9f\x98\x80x", "abcdefghijk\xf0\x9f\x98\x80"},
      {std::string("ab\0cd", 5), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::thread_name_cut(c.name), c.cut);
    EXPECT_LE(host::thread_name_cut(c.name).size(), 15u);
  }
}

TEST(ThreadName, JoinableThreadCarriesItsName) {
  std::promise<std::string> seen;
  auto t = host::start_thread("tovana-employee-access", [&seen] { seen.set_value(host::current_thread_name()); });
  ASSERT_TRUE(t);
  // The join ends the thread's use of seen, which it holds by reference, and leaves the future
  // ready.
  t->join();
  EXPECT_EQ(seen.get_future().get(), "tovana-employee");
}

TEST(ThreadName, DetachedThreadCarriesAThaiName) {
  auto [tx, rx] = host::channel<std::string>();
  const std::string name = "ab" + kThai + kThai;
  ASSERT_TRUE(host::start_detached(name, [tx = std::move(tx)]() mutable { tx.send(host::current_thread_name()); }));
  // A detached thread cannot be joined, so the channel is the only way to wait for it; the limit
  // keeps a lost thread from hanging the test.
  host::Received<std::string> r = rx.recv_timeout(20s);
  ASSERT_EQ(r.status, host::RecvStatus::Ok);
  EXPECT_EQ(*r.value, "ab" + kThai + kThai.substr(0, 3));
}

TEST(ThreadName, MoveOnlyWorkRuns) {
  auto [tx, rx] = host::channel<int>();
  // The unique_ptr makes this closure uncopyable, so it compiles only if start_thread moves its
  // work along.
  auto t = host::start_thread("worker", [tx = std::move(tx), n = std::make_unique<int>(5)]() mutable { tx.send(*n); });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(rx.try_recv().value, 5);
}

TEST(Workers, EachRunsOnceTheFirstOnTheCaller) {
  std::mutex m;
  std::map<std::size_t, std::pair<std::thread::id, std::string>> seen;
  host::run_workers("tovana-test-workers", 3, [&](std::size_t k) {
    std::lock_guard lock(m);
    // A second run of the same index would find its key taken, and emplace would report false.
    EXPECT_TRUE(seen.emplace(k, std::make_pair(std::this_thread::get_id(), host::current_thread_name())).second);
  });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, std::this_thread::get_id());
  for (std::size_t k : {1u, 2u}) {
    EXPECT_NE(seen[k].first, std::this_thread::get_id());
    EXPECT_EQ(seen[k].second, "tovana-test-wor");
  }
}

// A worker's exception, on a helper or on the calling thread, reaches the
// caller only after every worker has ended; the others run to their end, and
// of several the lowest worker's comes back.
TEST(Workers, AnExceptionReachesTheCallerAfterEveryWorkerEnded) {
  const struct {
    std::set<std::size_t> throwers;
    bool bad_alloc;  // else std::runtime_error("worker <k>")
    std::string reported;
  } cases[] = {
      {{0}, false, "worker 0"},
      {{2}, false, "worker 2"},
      {{2}, true, "std::bad_alloc"},
      {{1, 3}, false, "worker 1"},
      {{0, 2}, false, "worker 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    std::atomic<std::size_t> thrown{0};
    std::array<std::atomic<bool>, 4> finished{};
    try {
      host::run_workers("tovana-test-throw", 4, [&](std::size_t k) {
        if (c.throwers.contains(k)) {
          // Counted before the throw, because the other workers watch this number to learn that
          // every thrower has got this far.
          ++thrown;
          if (c.bad_alloc) throw std::bad_alloc();
          throw std::runtime_error("worker " + std::to_string(k));
        }
        // The others end only after every throw, so a caller that did not
        // wait for them would find them unfinished.
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (thrown < c.throwers.size() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        std::this_thread::yield();
        finished[k] = true;
      });
      ADD_FAILURE() << "no exception reached the caller";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.reported);
    }
    // For throwers {1, 3}, workers 0 and 2 must be marked finished and 1 and 3 must not.
    for (std::size_t k = 0; k < finished.size(); ++k) {
      EXPECT_EQ(finished[k].load(), !c.throwers.contains(k)) << k;
    }
  }
}

TEST(Workers, UsableCoresFollowTheAffinity) {
  std::size_t pinned = 0;
  std::thread t([&pinned] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    // Only this extra thread is pinned, so the test's own thread keeps its cores. If pinning
    // fails, pinned stays 0 and the check after the join fails.
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0) pinned = host::usable_cores();
  });
  t.join();
  EXPECT_EQ(pinned, 1u);
  EXPECT_GE(host::usable_cores(), 1u);
}

}  // namespace
