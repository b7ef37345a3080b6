/*
 * Runs the shared credential store tests against the in-memory store, then checks what this store
 * adds for use in tests: failures injected per operation, call counts and a lock switch.
 * MemoryBackend connects the store to the shared suite. The tests below it each build a store of
 * their own and drive it directly.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "credential_store_suite.h"
#include "host/credential_store.h"

namespace {

using host::CredentialError;
using Op = host::MemoryCredentialStore::Operation;

struct MemoryBackend {
  host::MemoryCredentialStore memory;
  host::CredentialStore& store() { return memory; }
  void lock() { memory.set_locked(true); }
  // Needs no entry named probe: a locked store answers access_denied before it would report
  // not_found.
  bool still_locked() {
    host::SecretText ignored;
    return memory.load("probe", "probe", ignored) == CredentialError::access_denied;
  }
};

}  // namespace

namespace credential_suite {
// Stands in the suite's namespace because the macro looks up the suite by its unqualified name.
INSTANTIATE_TYPED_TEST_SUITE_P(Memory, CredentialStoreContract, MemoryBackend);
}

namespace {

TEST(MemoryCredentialStore, InjectedFailuresHitOnlyTheirOperation) {
  host::MemoryCredentialStore store;
  ASSERT_EQ(store.store("s", "a", "v"), CredentialError::none);
  const CredentialError kinds[] = {CredentialError::access_denied, CredentialError::unusable, CredentialError::other};
  for (CredentialError kind : kinds) {
    store.fail(Op::load, kind);
    host::SecretText loaded = "stale";
    EXPECT_EQ(store.load("s", "a", loaded), kind);
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(store.store("s", "a", "v2"), CredentialError::none);
    // An injected failure lasts until it is set back to none, so it has to be cleared before the
    // load that should succeed.
    store.fail(Op::load, CredentialError::none);
    EXPECT_EQ(store.load("s", "a", loaded), CredentialError::none);
    EXPECT_EQ(loaded, "v2");
    store.fail(Op::remove, kind);
    // The refused remove must leave the entry in place, which the load of "v2" after the loop
    // confirms for the last round.
    EXPECT_EQ(store.remove("s", "a"), kind);
    store.fail(Op::remove, CredentialError::none);
  }
  store.fail(Op::store, CredentialError::unusable);
  EXPECT_EQ(store.store("s", "a", "lost"), CredentialError::unusable);
  host::SecretText loaded;
  ASSERT_EQ(store.load("s", "a", loaded), CredentialError::none);
  EXPECT_EQ(loaded, "v2");  // a failed store changes nothing
}

TEST(MemoryCredentialStore, CountsCallsIncludingFailedOnes) {
  host::MemoryCredentialStore store;
  store.set_locked(true);
  host::SecretText loaded;
  (void)store.load("s", "a", loaded);
  (void)store.load("s", "a", loaded);
  (void)store.store("s", "a", "v");
  EXPECT_EQ(store.calls(Op::load), 2u);
  EXPECT_EQ(store.calls(Op::store), 1u);
  EXPECT_EQ(store.calls(Op::remove), 0u);
  store.set_locked(false);
  // The store call made under the lock was counted but wrote nothing, so the entry is missing once
  // unlocked.
  EXPECT_EQ(store.load("s", "a", loaded), CredentialError::not_found);
}

TEST(MemoryCredentialStore, SafeFromManyThreads) {
  host::MemoryCredentialStore store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Threads share the store but not an account, so each final value is certain: the last of 500
    // writes, "499".
    threads.emplace_back([&store, t] {
      const std::string account = "a" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        (void)store.store("s", account, std::to_string(i));
        host::SecretText loaded;
        (void)store.load("s", account, loaded);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    host::SecretText loaded;
    ASSERT_EQ(store.load("s", "a" + std::to_string(t), loaded), CredentialError::none);
    EXPECT_EQ(loaded, "499");
  }
}

}  // namespace
