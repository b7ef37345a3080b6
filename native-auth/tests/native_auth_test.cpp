// The NativeAuth sign-in flow on the real clock against the stand-in sign-in
// server: polling pace, generations, deadlines, the vault lock around token
// changes, session restore and sign-out.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "native_auth/native_auth.h"
#include "signin_world.h"

namespace native_auth {
namespace {

using signin_test::World;
using standin::SigninEndpoint;
using namespace std::chrono_literals;

// The tests in this file pass these options to every World. Those that wait 5 s or count polls
// rely on the pacing staying on.
standin::SigninServer::Options options() {
  standin::SigninServer::Options o;  // the server paces polls as a real one does
  return o;
}

// Returns an optional so that a test can free the lock midway with reset(). It is empty when the
// lock cannot be taken.
std::optional<VaultLock> hold(const std::string& folder) {
  auto lock = VaultLock::at(folder);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

// The stored entry is JSON with the refresh token under "refresh"; a missing field or broken text
// throws and fails the test.
std::string refresh_token_of(const std::string& stored) {
  return nlohmann::json::parse(stored)["refresh"].get<std::string>();
}

// Polls once a second until a session or an error, at most `limit`.
Result<std::optional<ValidatedSession>> poll_until_done(NativeAuth& auth, const Pairing& pairing,
                                                        std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto polled = auth.poll_login(pairing);
    // At the time limit this returns the last poll, a success without a session, so callers have
    // to check has_value() as well. Asking every 250 ms does not send more requests, since
    // poll_login keeps to the interval itself.
    if (!polled || polled->has_value() || std::chrono::steady_clock::now() > end) return polled;
    std::this_thread::sleep_for(250ms);
  }
}

// Signs in through the whole flow; about one poll interval (5 s).
void sign_in(World& world, NativeAuth& auth) {
  auto pairing = auth.begin_login("Tovana Desktop");
  ASSERT_TRUE(pairing) << error_name(pairing.error());
  // Approved before the first poll goes out, so that poll already brings the session and the 10 s
  // below are enough.
  ASSERT_TRUE(world.signin.approve(pairing->user_code));
  auto done = poll_until_done(auth, *pairing, 10s);
  ASSERT_TRUE(done && done->has_value());
}

TEST(NativeAuthLogin, PollsAtTheIntervalAndSignsIn) {
  World world(options());
  NativeAuth auth(world.settings);
  auto pairing = auth.begin_login("Tovana Desktop");
  ASSERT_TRUE(pairing) << error_name(pairing.error());
  EXPECT_EQ(pairing->generation, 1u);
  // The pairing lives 300 s, and up to a second may have gone by before it is read.
  EXPECT_GE(pairing->expires_in, 299u);
  EXPECT_LE(pairing->expires_in, 300u);
  EXPECT_EQ(pairing->verification_uri_complete, "https://account.test/native-auth/approve?code=" + pairing->user_code);

  // Polled once a second for 11 s: the server hears at 5 s and 10 s only.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::duration> sent;
  std::size_t seen = 0;
  // Eleven seconds take in the polls at 5 s and 10 s and end well before the third at 15 s.
  while (std::chrono::steady_clock::now() - start < 11s) {
    auto polled = auth.poll_login(*pairing);
    ASSERT_TRUE(polled) << error_name(polled.error());
    EXPECT_FALSE(polled->has_value());
    // poll_login answers "still pending" whether or not it sent a request, so the server's count
    // is what shows which call did.
    if (world.signin.count(SigninEndpoint::poll) != seen) {
      seen = world.signin.count(SigninEndpoint::poll);
      sent.push_back(std::chrono::steady_clock::now() - start);
    }
    std::this_thread::sleep_for(1s);
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(sent[0], 5s);
  EXPECT_GE(sent[1], 10s);
  EXPECT_FALSE(world.stored());

  ASSERT_TRUE(world.signin.approve(pairing->user_code));
  // The next poll is due about 4 s from here, within the limit.
  auto done = poll_until_done(auth, *pairing, 10s);
  ASSERT_TRUE(done) << error_name(done.error());
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ((*done)->account.id, "emp-0001");
  EXPECT_FALSE(auth.has_pending());
  EXPECT_TRUE(world.stored());
  // The pairing is used up.
  EXPECT_EQ(auth.poll_login(*pairing).error(), Error::Cancelled);
}

TEST(NativeAuthLogin, OldPairingsAreCancelledAndSendNothing) {
  World world(options());
  NativeAuth auth(world.settings);
  auto first = auth.begin_login("Tovana Desktop");
  ASSERT_TRUE(first);
  auth.cancel_login();
  // The first pairing carries generation 1. The cancel raises the generation to 2, and a pairing
  // whose number no longer matches is refused.
  EXPECT_EQ(auth.generation(), 2u);
  EXPECT_EQ(auth.poll_login(*first).error(), Error::Cancelled);

  auto second = auth.begin_login("Tovana Desktop");
  // Starting again while a sign-in is pending replaces it, so the second pairing is void and the
  // third alone is live.
  auto third = auth.begin_login("Tovana Desktop");
  ASSERT_TRUE(second && third);
  EXPECT_NE(second->user_code, third->user_code);
  EXPECT_EQ(auth.poll_login(*second).error(), Error::Cancelled);
  // Signing out also ends a sign-in that is still pending, even though nothing is stored yet.
  ASSERT_TRUE(auth.logout());
  EXPECT_EQ(auth.poll_login(*third).error(), Error::Cancelled);
  // The three old pairings were refused by the client itself; the server heard nothing of them.
  EXPECT_EQ(world.signin.count(SigninEndpoint::poll), 0u);
  // The flag stays set after the sign-out until a new sign-in clears it.
  EXPECT_EQ(auth.try_restore_current().error(), Error::Cancelled);
  ASSERT_TRUE(auth.begin_login("Tovana Desktop"));
}

TEST(NativeAuthLogin, DeadlinePassedEndsTheSignIn) {
  World world(options());
  // Must be set before begin_login, which takes the lifetime from the server's reply.
  world.signin.set_device_expires_in(1);
  NativeAuth auth(world.settings);
  auto pairing = auth.begin_login("Tovana Desktop");
  ASSERT_TRUE(pairing);
  EXPECT_LE(pairing->expires_in, 1u);
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(auth.poll_login(*pairing).error(), Error::Expired);
  EXPECT_FALSE(auth.has_pending());
  // No poll was sent, so the client's own clock ended the sign-in and not an answer from the
  // server.
  EXPECT_EQ(world.signin.count(SigninEndpoint::poll), 0u);
}

TEST(NativeAuthLogin, NetworkFailureStaysPendingWithALongerInterval) {
  World world(options());
  NativeAuth auth(world.settings);
  auto pairing = auth.begin_login("Tovana Desktop");
  ASSERT_TRUE(pairing);
  world.signin.queue(SigninEndpoint::poll, standin::Reply{.status = 503});
  // Before 5 s have passed poll_login sends nothing, and the queued 503 would not be reached.
  std::this_thread::sleep_for(5s);
  auto polled = auth.poll_login(*pairing);
  ASSERT_TRUE(polled) << error_name(polled.error());
  EXPECT_FALSE(polled->has_value());
  ASSERT_TRUE(auth.has_pending());
  // The failure lengthens the interval from 5 s to 10 s but keeps the pairing, so a short outage
  // does not force the user to start over.
  EXPECT_EQ(auth.pending()->interval, 10u);
  EXPECT_EQ(world.signin.count(SigninEndpoint::poll), 1u);
  // Nothing more is sent within the new interval.
  EXPECT_FALSE(auth.poll_login(*pairing)->has_value());
  EXPECT_EQ(world.signin.count(SigninEndpoint::poll), 1u);
}

TEST(NativeAuthLogin, DenialEndsTheSignIn) {
  World world(options());
  NativeAuth auth(world.settings);
  auto pairing = auth.begin_login("Tovana Desktop");
  ASSERT_TRUE(pairing);
  // A denial is final: unlike a 503, it drops the pending sign-in and comes back as an error.
  ASSERT_TRUE(world.signin.deny(pairing->user_code));
  auto done = poll_until_done(auth, *pairing, 10s);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), Error::Unauthorized);
  EXPECT_FALSE(auth.has_pending());
}

TEST(NativeAuthLogin, ServerSlowDownStaysPending) {
  World world(options());
  NativeAuth auth(world.settings);
  auto pairing = auth.begin_login("Tovana Desktop");
  ASSERT_TRUE(pairing);
  world.signin.queue(SigninEndpoint::poll,
                     standin::Reply{.status = 429, .body = R"({"error":"slow_down","retry_after":20})"});
  world.signin.queue(SigninEndpoint::poll, standin::Reply{.status = 400, .body = R"({"error":"authorization_pending"})"});
  std::this_thread::sleep_for(5s);
  auto polled = auth.poll_login(*pairing);
  ASSERT_TRUE(polled && !polled->has_value());
  // The retry_after of the reply sets the new interval, 20 s, where the plain 503 above led to 10
  // s.
  EXPECT_EQ(auth.pending()->interval, 20u);
}

// Another holder of the vault lock leaves the sign-in pending; it is polled
// again at the next call.
TEST(NativeAuthLogin, BusyVaultLockKeepsTheSignInPending) {
  World world(options());
  NativeAuth auth(world.settings);
  auto pairing = auth.begin_login("Tovana Desktop");
  ASSERT_TRUE(pairing);
  ASSERT_TRUE(world.signin.approve(pairing->user_code));
  std::this_thread::sleep_for(5s);
  {
    // The lock keeps out a second taker even within the same process, which is what lets a test
    // play the other holder. It is freed at the end of this block.
    auto held = VaultLock::at(world.lock_folder());
    ASSERT_TRUE(held);
    auto polled = auth.poll_login(*pairing);
    ASSERT_TRUE(polled) << error_name(polled.error());
    EXPECT_FALSE(polled->has_value());
    EXPECT_TRUE(auth.has_pending());
    // The lock is taken before the poll is sent. The approval is therefore not spent on a reply
    // whose tokens could not be stored.
    EXPECT_EQ(world.signin.count(SigninEndpoint::poll), 0u);
  }
  // This poll goes out without another wait: the attempt that met a busy lock did not restart the
  // 5 s interval.
  auto polled = auth.poll_login(*pairing);
  ASSERT_TRUE(polled) << error_name(polled.error());
  EXPECT_TRUE(polled->has_value());
  EXPECT_TRUE(world.stored());
}

TEST(NativeAuthLogin, DeviceNameRuleAndCancelledBegin) {
  World world(options());
  NativeAuth auth(world.settings);
  EXPECT_EQ(auth.begin_login("").error(), Error::InvalidRequest);
  EXPECT_FALSE(auth.has_pending());
  world.signin.queue(SigninEndpoint::start, standin::Reply{.status = 500});
  EXPECT_EQ(auth.begin_login("Tovana Desktop").error(), Error::Unavailable);
  // One request in all belongs to the 500 above, so the empty name was refused before anything was
  // sent.
  EXPECT_EQ(world.signin.count(SigninEndpoint::start), 1u);
}

TEST(NativeAuthRestore, NothingStored) {
  World world(options());
  NativeAuth auth(world.settings);
  auto restored = auth.try_restore_current();
  ASSERT_TRUE(restored);
  // Nothing stored is a success without a session, not an error.
  EXPECT_FALSE(restored->has_value());
}

TEST(NativeAuthRestore, LongSessionWithoutTheLockShortOneRefreshedUnderIt) {
  World world(options());
  NativeAuth auth(world.settings);
  sign_in(world, auth);

  // 46 s is just over the limit and 45 s, tried further down, is refreshed.
  world.signin.set_session_expires_in(46);
  {
    auto held = VaultLock::at(world.lock_folder());
    // Holding the lock here proves that restoring a session with enough time left does not need
    // it; a restore that tried to take it would not get through.
    ASSERT_TRUE(held);
    auto restored = auth.try_restore_current();
    ASSERT_TRUE(restored) << error_name(restored.error());
    ASSERT_TRUE(restored->has_value());
    EXPECT_EQ((*restored)->valid_until - (*restored)->checked_at, 46u);
  }
  EXPECT_EQ(world.signin.rotations(), 0u);

  // 45 s left (at the first check and again under the lock): refreshed; the
  // new session reports 60 s.
  const standin::Reply short_session{
      .status = 200,
      .body = R"({"authenticated":true,"client_id":"tovana-suite-app","scope":"suite.use",)"
              R"("account":{"id":"emp-0001","name":"สมชาย ใจดี"},"expires_in":45})"};
  // Queued twice because the session is checked once without the lock and again under it, and both
  // checks have to see 45 s.
  world.signin.queue(SigninEndpoint::session, short_session);
  world.signin.queue(SigninEndpoint::session, short_session);
  // Removes the 46 s setting, so the check that follows the refresh gets the server's usual
  // lifetime.
  world.signin.set_session_expires_in(std::nullopt);
  auto refreshed = auth.try_restore_current();
  ASSERT_TRUE(refreshed) << error_name(refreshed.error());
  ASSERT_TRUE(refreshed->has_value());
  EXPECT_EQ(world.signin.rotations(), 1u);
}

TEST(NativeAuthRestore, EntryRemovedWhileWaitingForTheLock) {
  World world(options());
  NativeAuth auth(world.settings);
  sign_in(world, auth);
  // The refused access token forces a refresh, and a refresh needs the lock that this test takes
  // next.
  world.signin.expire_access_tokens();
  auto held = hold(world.lock_folder());
  ASSERT_TRUE(held);
  // Runs on another thread, since the restore blocks until this one lets go of the lock.
  auto restoring = std::async(std::launch::async, [&] { return auth.try_restore_current(); });
  // The session check has answered 401; the restore now waits for the lock.
  ASSERT_TRUE(world.server.wait_for_requests(world.server.request_count() + 1, 30s));
  // Gives the restore time to get from the server's answer to its wait for the lock.
  std::this_thread::sleep_for(100ms);
  // Clears the entry while the restore is waiting, as a sign-out by another holder of the lock
  // would.
  ASSERT_TRUE(OsVault(world.settings).clear());
  held.reset();
  auto restored = restoring.get();
  ASSERT_TRUE(restored) << error_name(restored.error());
  // Under the lock the store is read again. The restore finds the entry gone and reports no
  // session, instead of refreshing with the token it read earlier, which the unchanged rotation
  // count confirms.
  EXPECT_FALSE(restored->has_value());
  EXPECT_EQ(world.signin.rotations(), 0u);
}

TEST(NativeAuthRestore, StoreErrorsPassThrough) {
  World world(options());
  NativeAuth auth(world.settings);
  sign_in(world, auth);
  world.store->set_locked(true);
  EXPECT_EQ(auth.try_restore_current().error(), Error::VaultAccessDenied);
  // Unlocked first, so that the next error comes from the failing load and not from the lock. The
  // two causes must stay distinct: a denied access and an unusable store.
  world.store->set_locked(false);
  world.store->fail(host::MemoryCredentialStore::Operation::load, host::CredentialError::unusable);
  EXPECT_EQ(auth.try_restore_current().error(), Error::StorageUnavailable);

  // This test program is no sealed program in a bundle.
  auto own = std::make_shared<Settings>(*world.settings);
  own->service_name = [] { return macos_vault::service(); };
  NativeAuth untrusted(own);
  EXPECT_EQ(untrusted.try_restore_current().error(), Error::Untrusted);
}

TEST(NativeAuthLogout, RemovesAndRevokes) {
  World world(options());
  NativeAuth auth(world.settings);
  // Signing out with nothing stored succeeds, as there is no token to revoke.
  ASSERT_TRUE(auth.logout());  // nothing stored: no revoke
  EXPECT_EQ(world.signin.count(SigninEndpoint::revoke), 0u);

  NativeAuth second(world.settings);
  sign_in(world, second);
  // Read before the sign-out, which removes the entry.
  const std::string refresh = refresh_token_of(*world.stored());
  ASSERT_TRUE(second.logout());
  EXPECT_FALSE(world.stored());
  // Compares the whole list: exactly one token was revoked, and it is the refresh token of the
  // stored pair.
  EXPECT_EQ(world.signin.revoked(), std::vector<std::string>{refresh});
  EXPECT_FALSE(world.signin.refresh_token_valid(refresh));
  EXPECT_EQ(second.try_restore_current().error(), Error::Cancelled);
}

// Signs in and loses the reply of the next refresh, which leaves a pending
// refresh in the store.
void sign_in_and_lose_a_refresh(World& world, NativeAuth& auth) {
  sign_in(world, auth);
  // Without this the restore would find a good session and send no refresh whose reply could get
  // lost.
  world.signin.expire_access_tokens();
  world.signin.lose_next(SigninEndpoint::token, standin::Reply{.status = 503});
  // The client cannot know whether the server carried out the refresh, so it reports Unavailable
  // and leaves the pending entry in the store.
  EXPECT_EQ(auth.try_restore_current().error(), Error::Unavailable);
  host::SecretText pending;
  // Read through world.credentials rather than world.store, because one caller gives the World a
  // store of its own.
  ASSERT_EQ(world.credentials->load(signin_test::kService, kPendingRefreshAccount, pending),
            host::CredentialError::none);
}

// A refresh whose reply was lost stays pending in the store until the
// sign-out removes it with the pair.
TEST(NativeAuthLogout, RemovesThePendingRefresh) {
  World world(options());
  NativeAuth auth(world.settings);
  // An ASSERT that fails in the helper leaves only the helper; this wrapper stops the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(sign_in_and_lose_a_refresh(world, auth));

  EXPECT_TRUE(auth.logout());
  host::SecretText pending;
  EXPECT_FALSE(world.stored());
  EXPECT_EQ(world.store->load(signin_test::kService, kPendingRefreshAccount, pending),
            host::CredentialError::not_found);
}

// A store whose removal of the pending refresh entry always fails; every
// other operation goes to the memory store.
class PendingRemovalFails final : public host::CredentialStore {
 public:
  host::CredentialError store(std::string_view service, std::string_view account, std::string_view secret) override {
    return inner_.store(service, account, secret);
  }
  host::CredentialError load(std::string_view service, std::string_view account, host::SecretText& secret) override {
    return inner_.load(service, account, secret);
  }
  host::CredentialError remove(std::string_view service, std::string_view account) override {
    // Fails for this one account name, so the pair itself can still be removed and the test sees
    // how sign-out handles the difference.
    if (account == kPendingRefreshAccount) return host::CredentialError::other;
    return inner_.remove(service, account);
  }

 private:
  host::MemoryCredentialStore inner_;
};

// The pending refresh entry cannot be removed: the pair is still removed and
// its refresh token revoked, and sign-out answers with the revoke's outcome.
TEST(NativeAuthLogout, PendingRefreshThatCannotBeRemovedStillSignsOut) {
  // No revoke_reply means the server answers the revoke itself, and no expected error means that
  // the sign-out succeeds.
  struct Case {
    std::optional<standin::Reply> revoke_reply;
    std::optional<Error> expected;
  };
  const Case cases[] = {{std::nullopt, std::nullopt}, {standin::Reply{.status = 503}, Error::Unavailable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected ? error_name(*c.expected) : "revoke answered");
    // A new store for each case, because the pending entry stays behind in the old one and would
    // carry over.
    auto keyring = std::make_shared<PendingRemovalFails>();
    World world(options(), keyring);
    NativeAuth auth(world.settings);
    ASSERT_NO_FATAL_FAILURE(sign_in_and_lose_a_refresh(world, auth));
    // The reply to the refresh was lost, so the stored pair still holds the earlier refresh token,
    // and this is the one that the sign-out revokes.
    const std::string refresh = refresh_token_of(*world.stored());
    if (c.revoke_reply) world.signin.queue(SigninEndpoint::revoke, *c.revoke_reply);

    // Capturing covers the sign-out alone, so the log lines checked below cannot come from the
    // set-up. Each capture has to be ended by the matching Get call.
    testing::internal::CaptureStderr();
    const Status out = auth.logout();
    const std::string logged = testing::internal::GetCapturedStderr();

    if (c.expected) {
      ASSERT_FALSE(out);
      // The error comes from the revoke. The entry that could not be removed does not decide the
      // result; it shows up in the log instead.
      EXPECT_EQ(out.error(), *c.expected);
    } else {
      EXPECT_TRUE(out) << error_name(out.error());
      EXPECT_EQ(world.signin.revoked(), std::vector<std::string>{refresh});
    }
    EXPECT_FALSE(world.stored());
    // Sent once in both cases: a failed revoke is not repeated.
    EXPECT_EQ(world.signin.count(SigninEndpoint::revoke), 1u);
    // The leftover entry is reported, without any token or request id.
    host::SecretText pending;
    // Reads the entry back to prove that it really was left over, and to get the request id that
    // the log must not contain.
    EXPECT_EQ(keyring->load(signin_test::kService, kPendingRefreshAccount, pending), host::CredentialError::none);
    EXPECT_NE(logged.find("pending refresh"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(refresh), std::string::npos);
    const std::string pending_text(pending.data(), pending.size());
    const auto request_id = nlohmann::json::parse(pending_text)["request_id"].get<std::string>();
    EXPECT_EQ(logged.find(request_id), std::string::npos);
  }
}

TEST(NativeAuthLogout, FailedRevokeStillSignsOutHere) {
  World world(options());
  NativeAuth auth(world.settings);
  sign_in(world, auth);
  world.signin.queue(SigninEndpoint::revoke, standin::Reply{.status = 503});
  // An error here does not mean that the user is still signed in: the pair is removed even when
  // the server cannot revoke the token. Compare the last test, where the error comes with the
  // tokens still in place.
  EXPECT_EQ(auth.logout().error(), Error::Unavailable);
  EXPECT_FALSE(world.stored());
}

TEST(NativeAuthLogout, WaitsForABusyLock) {
  World world(options());
  NativeAuth auth(world.settings);
  sign_in(world, auth);
  auto held = hold(world.lock_folder());
  ASSERT_TRUE(held);
  auto out = std::async(std::launch::async, [&] { return auth.logout(); });
  // Long enough for the sign-out to reach the lock; the pair still being stored shows that nothing
  // is removed before the lock is held.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(world.stored());
  // Lets the waiting sign-out go on. Its wait outlasts a short hold, so the result is a success
  // and not an error.
  held.reset();
  EXPECT_TRUE(out.get());
  EXPECT_FALSE(world.stored());
}

TEST(NativeAuthLogout, LockHeldThroughoutKeepsTheTokens) {
  World world(options());
  NativeAuth auth(world.settings);
  sign_in(world, auth);
  // Kept until the end of the test, so the sign-out uses up its whole wait and gives up.
  auto held = VaultLock::at(world.lock_folder());
  ASSERT_TRUE(held);
  EXPECT_EQ(auth.logout().error(), Error::StorageUnavailable);
  EXPECT_TRUE(world.stored());
  // No revoke is sent without the lock. Otherwise the store would keep a pair whose refresh token
  // the server no longer accepts.
  EXPECT_EQ(world.signin.count(SigninEndpoint::revoke), 0u);
}

}  // namespace
}  // namespace native_auth
