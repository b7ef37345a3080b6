// The session monitor against the stand-in sign-in server: creation, the
// re-check every 10 s, admissions voided by a failed re-check, by another
// account and by the release of the monitor.
#include <gtest/gtest.h>

#include <thread>

#include "native_auth/monitor.h"
#include "native_auth/native_auth.h"
#include "signin_world.h"
#include "thread_names.h"

namespace native_auth {
namespace {

using signin_test::World;
using standin::SigninEndpoint;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Leaves a stored token pair behind for SessionMonitor to restore; the NativeAuth itself ends with
// this function. An ASSERT here returns from the helper and not from the test, so callers check
// the monitor they get afterwards.
void sign_in(World& world) {
  NativeAuth auth(world.settings);
  auto pairing = auth.begin_login("Tovana Desktop");
  ASSERT_TRUE(pairing);
  ASSERT_TRUE(world.signin.approve(pairing->user_code));
  // The first real poll is due about 5 s after the start, so 10 s leaves room for it.
  const auto end = Clock::now() + 10s;
  while (Clock::now() < end) {
    auto polled = auth.poll_login(*pairing);
    ASSERT_TRUE(polled) << error_name(polled.error());
    if (polled->has_value()) return;
    std::this_thread::sleep_for(250ms);
  }
  FAIL() << "no session";
}

// Gives null both when the restore fails and when nothing is stored, so callers assert the pointer
// before using it.
std::shared_ptr<SessionMonitor> start_monitor(World& world) {
  auto monitor = SessionMonitor::try_restore(world.settings);
  EXPECT_TRUE(monitor) << error_name(monitor.error());
  return monitor ? *monitor : nullptr;
}

// Waits until the monitor's status satisfies `done`, at most `limit`.
template <class Pred>
bool wait_status(const SessionMonitor& monitor, Pred done, std::chrono::seconds limit) {
  // Looks at the status every 100 ms, so a state that lasts for less can go unseen.
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done(monitor.status())) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

using thread_names::threads_named;

TEST(MonitorStatusOf, CappedAtSixtySecondsAndNeverPastTheSession) {
  // With the epoch 100 s back, the present is second 100 on the session's scale. A session valid
  // until 130 thus has 30 s left.
  const auto epoch = Clock::now() - 100s;
  ValidatedSession session{Account{"e", "n"}, 100, 130};
  auto status = monitor::status(epoch, session);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->authorized());
  EXPECT_EQ(status->state_byte(), 255);
  const auto left = status->valid_until - Clock::now();
  // The time left is read after the status was made, so it can be a little under 30 s but not over
  // it.
  EXPECT_GT(left, 28s);
  EXPECT_LE(left, 30s);
  // Now 900 s would be left, and the cap cuts that to 60. The clock is read before the call, so
  // the difference can come out slightly above 60.
  session.valid_until = 1000;
  const auto asked = Clock::now();
  EXPECT_LE(monitor::status(epoch, session)->valid_until - asked, 61s);
  EXPECT_GE(monitor::status(epoch, session)->valid_until - asked, 59s);
  // Valid until second 100, which has already been reached: the result is an error and not a
  // status with no time left.
  session.valid_until = 100;
  EXPECT_EQ(monitor::status(epoch, session).error(), Error::Expired);
}

TEST(Monitor, NothingStoredGivesNoMonitor) {
  World world;
  // Compared with a count taken beforehand, so a thread still ending from elsewhere does not
  // disturb the result.
  const int before = threads_named("tovana-session-");
  auto monitor = SessionMonitor::try_restore(world.settings);
  ASSERT_TRUE(monitor);
  // Having nothing stored is a success that holds a null pointer, which a caller must tell apart
  // from an error.
  EXPECT_EQ(*monitor, nullptr);
  EXPECT_EQ(threads_named("tovana-session-"), before);
}

TEST(Monitor, RestoreErrorsPassThrough) {
  World world;
  sign_in(world);
  // A locked store is an error, not a missing session, so a signed-in user is not taken for a
  // signed-out one.
  world.store->set_locked(true);
  EXPECT_EQ(SessionMonitor::try_restore(world.settings).error(), Error::VaultAccessDenied);
}

TEST(Monitor, AuthorizedAtCreationAndReleasedAtOnce) {
  World world;
  sign_in(world);
  auto monitor = start_monitor(world);
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(monitor->authorized());
  const MonitorStatus status = monitor->status();
  EXPECT_EQ(status.account, (Account{"emp-0001", "สมชาย ใจดี"}));
  EXPECT_TRUE(status.authorized());
  auto admission = monitor->admit();
  ASSERT_TRUE(admission);
  EXPECT_TRUE(admission->still_allowed());
  // An admission carries the counter value at the time it was given; a failed re-check moves the
  // counter on.
  EXPECT_EQ(admission->admission(), monitor->admissions().load());
  // The thread names itself once it runs.
  const auto started = Clock::now();
  while (threads_named("tovana-session-") != 1 && Clock::now() - started < 30s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads_named("tovana-session-"), 1);

  // Releasing the last reference voids every admission at once, and the
  // thread ends within its current wait.
  const auto released = Clock::now();
  monitor.reset();
  // The admission outlives the monitor and can still be asked; it must then answer no.
  EXPECT_FALSE(admission->still_allowed());
  while (threads_named("tovana-session-") != 0 && Clock::now() - released < 5s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads_named("tovana-session-"), 0);
  // Its wait between checks is 10 s; ending within 5 s shows the release
  // woke it, with room for a loaded machine.
  EXPECT_LT(Clock::now() - released, 5s);
}

TEST(Monitor, SessionRefusedVoidsAdmissions) {
  World world;
  sign_in(world);
  auto monitor = start_monitor(world);
  ASSERT_TRUE(monitor);
  auto admission = monitor->admit();
  ASSERT_TRUE(admission);
  // Read after the monitor has started, so the measured time falls slightly short of the real
  // wait; the 9 s bound below allows for that.
  const auto created = Clock::now();

  // The server refuses the session and its refresh token from now on.
  world.signin.expire_access_tokens();
  // Both kinds must expire: with a live refresh token the monitor could fetch a new pair and stay
  // authorized.
  world.signin.expire_refresh_tokens();
  ASSERT_TRUE(wait_status(*monitor, [](const MonitorStatus& s) { return !s.authorized(); }, 60s));
  EXPECT_GE(Clock::now() - created, 9s);  // the first re-check comes after 10 s
  const MonitorStatus status = monitor->status();
  EXPECT_EQ(status.state, Error::Expired);
  // The status keeps its account after the failure, so a caller can still tell whose session
  // ended.
  EXPECT_EQ(status.account->id, "emp-0001");
  EXPECT_FALSE(monitor->authorized());
  EXPECT_FALSE(monitor->admit());
  EXPECT_FALSE(admission->still_allowed());
  EXPECT_FALSE(world.stored());  // the refused pair was removed
}

TEST(Monitor, AnotherAccountIsUnauthorized) {
  World world;
  sign_in(world);
  auto monitor = start_monitor(world);
  ASSERT_TRUE(monitor);
  auto admission = monitor->admit();
  ASSERT_TRUE(admission);
  // The tokens stay valid and the server answers normally, but for emp-0002. The monitor compares
  // this with the account it started with and keeps that one in its status.
  world.signin.set_session_account(standin::SigninAccount{"emp-0002", "Another"});
  ASSERT_TRUE(wait_status(*monitor, [](const MonitorStatus& s) { return !s.authorized(); }, 15s));
  EXPECT_EQ(monitor->status().state, Error::Unauthorized);
  EXPECT_EQ(monitor->status().account->id, "emp-0001");
  EXPECT_FALSE(admission->still_allowed());
}

TEST(Monitor, EarlierAdmissionsStayVoidAfterARecovery) {
  World world;
  sign_in(world);
  auto monitor = start_monitor(world);
  ASSERT_TRUE(monitor);
  auto before = monitor->admit();
  ASSERT_TRUE(before);
  const std::uint64_t counter = monitor->admissions().load();
  // Just one reply is queued: the next re-check fails, and the one after it is answered normally
  // and brings the recovery.
  world.signin.queue(SigninEndpoint::session, standin::Reply{.status = 503});
  ASSERT_TRUE(wait_status(*monitor, [](const MonitorStatus& s) { return !s.authorized(); }, 15s));
  EXPECT_EQ(monitor->status().state, Error::Unavailable);
  EXPECT_GT(monitor->admissions().load(), counter);
  ASSERT_TRUE(wait_status(*monitor, [](const MonitorStatus& s) { return s.authorized(); }, 15s));
  EXPECT_TRUE(monitor->authorized());
  // Being authorized again does not move the counter back. If the admission was given at 1 and the
  // failure raised the counter to 2, the old admission stays void and a new one carries the
  // present value.
  EXPECT_FALSE(before->still_allowed());
  auto after = monitor->admit();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->still_allowed());
}

}  // namespace
}  // namespace native_auth
