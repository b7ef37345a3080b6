// A signed-in employee in the private sign-in world, for the tests of the
// scoped services: the browser sign-in done through the stand-in, the session
// monitor restored from the stored pair, and scoped clients made from it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "native_auth/monitor.h"
#include "native_auth/native_auth.h"
#include "native_auth/scoped.h"
#include "signin_world.h"

namespace scoped_test {

using Clock = std::chrono::steady_clock;

// Signs the stand-in's employee in; the pair is stored in the world's store.
inline ::testing::AssertionResult sign_in(signin_test::World& world) {
  native_auth::NativeAuth auth(world.settings);
  auto pairing = auth.begin_login("Tovana Desktop");
  if (!pairing) return ::testing::AssertionFailure() << "begin_login: " << native_auth::error_name(pairing.error());
  if (!world.signin.approve(pairing->user_code)) return ::testing::AssertionFailure() << "no sign-in to approve";
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    auto polled = auth.poll_login(*pairing);
    if (!polled) return ::testing::AssertionFailure() << "poll_login: " << native_auth::error_name(polled.error());
    if (polled->has_value()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ::testing::AssertionFailure() << "no session";
}

inline std::shared_ptr<native_auth::SessionMonitor> start_monitor(signin_test::World& world) {
  auto monitor = native_auth::SessionMonitor::try_restore(world.settings);
  if (!monitor) {
    ADD_FAILURE() << "try_restore: " << native_auth::error_name(monitor.error());
    return nullptr;
  }
  return *monitor;
}

// Waits up to `limit` for `done`, looking every 50 ms.
template <class Pred>
bool wait_until(Pred done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace scoped_test
