#include "host/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/channel.h"

namespace {

using namespace std::chrono_literals;

const std::string kThai = "\xe0\xb8\x87\xe0\xb8\xb2\xe0\xb8\x99";  // three 3-byte characters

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
  t->join();
  EXPECT_EQ(seen.get_future().get(), "tovana-employee");
}

TEST(ThreadName, DetachedThreadCarriesAThaiName) {
  auto [tx, rx] = host::channel<std::string>();
  const std::string name = "ab" + kThai + kThai;
  ASSERT_TRUE(host::start_detached(name, [tx = std::move(tx)]() mutable { tx.send(host::current_thread_name()); }));
  host::Received<std::string> r = rx.recv_timeout(20s);
  ASSERT_EQ(r.status, host::RecvStatus::Ok);
  EXPECT_EQ(*r.value, "ab" + kThai + kThai.substr(0, 3));
}

TEST(ThreadName, MoveOnlyWorkRuns) {
  auto [tx, rx] = host::channel<int>();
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
    EXPECT_TRUE(seen.emplace(k, std::make_pair(std::this_thread::get_id(), host::current_thread_name())).second);
  });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, std::this_thread::get_id());
  for (std::size_t k : {1u, 2u}) {
    EXPECT_NE(seen[k].first, std::this_thread::get_id());
    EXPECT_EQ(seen[k].second, "tovana-test-wor");
  }
}

TEST(Workers, UsableCoresFollowTheAffinity) {
  std::size_t pinned = 0;
  std::thread t([&pinned] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0) pinned = host::usable_cores();
  });
  t.join();
  EXPECT_EQ(pinned, 1u);
  EXPECT_GE(host::usable_cores(), 1u);
}

}  // namespace
