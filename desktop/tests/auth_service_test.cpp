// The hub's sign-in service thread against the stand-in sign-in server: the
// first report, a whole sign-in from the begin command to the signed-in state
// with the tokens stored, restore at the next start, sign-out with the tokens
// removed and revoked, cancel and stale generations, failures and their Thai
// texts; and opening the approval page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/service.h"
#include "auth/texts.h"
#include "native_auth/native_auth.h"
#include "recording_opener.h"
#include "signin_world.h"
#include "thread_names.h"

namespace auth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using native_auth::Error;
using signin_test::Opener;
using signin_test::World;
using standin::SigninEndpoint;

standin::SigninServer::Options paced() { return standin::SigninServer::Options{}; }

// The thread's first report is not awaited here. Each test takes it with next() or try_recv before
// judging what a command produced, because reports arrive in order.
Service start(const World& world) {
  auto service = Service::start(native_auth::NativeAuth(world.settings));
  EXPECT_TRUE(service);
  return std::move(*service);
}

// The next current state within `limit`.
State next(Service& service, std::chrono::milliseconds limit = 15s) {
  // wait_current passes over reports of older generations and comes back empty once `limit` runs
  // out. Checking then stands in for the state: no test here expects it, so the caller's own
  // comparison fails too and nothing dereferences an empty result.
  auto state = service.wait_current(limit);
  EXPECT_TRUE(state) << "no state";
  return state ? *state : State{State::Checking{}};
}

// Failed carries just the text, so two errors with the same text, such as InvalidRequest and
// InvalidReply, give equal states here.
State failed(Error e) { return State{State::Failed{std::string(error_text(e))}}; }

using thread_names::threads_named;

TEST(AuthService, NothingStoredReportsSignedOutWithGenerationZero) {
  World world(paced());
  Service service = start(world);
  // Polls try_recv because wait_current hands back the state without its generation. Both returns
  // must have the type std::optional<Report> for the lambda's return type to be deduced.
  auto report = [&] {
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
      if (auto r = service.try_recv()) return r;
      std::this_thread::sleep_for(20ms);
    }
    return std::optional<Report>{};
  }();
  ASSERT_TRUE(report);
  // Generation 0 belongs to what the service reports on its own at start; the first command sent
  // moves it to 1.
  EXPECT_EQ(report->first, 0u);
  EXPECT_EQ(report->second, State{State::SignedOut{}});
}

// From the begin command to the signed-in state, then the next start, then
// the sign-out: the tokens stored, restored, removed and revoked.
TEST(AuthService, SignInRestoreAndSignOut) {
  World world(paced());
  std::string refresh;
  {
    Service service = start(world);
    EXPECT_EQ(next(service), State{State::SignedOut{}});
    service.send(Command::BeginLogin);
    // The generation is raised by send itself on the calling thread, so it reads 1 at once,
    // whether or not the service thread has taken the command yet.
    EXPECT_EQ(service.generation(), 1u);
    State pending = next(service);
    ASSERT_TRUE(pending.is<State::Pending>());
    // p points into `pending`, which therefore must not be reassigned while p is in use; the
    // signed-in state below is compared as a temporary for that reason.
    const auto& p = *pending.get<State::Pending>();
    EXPECT_EQ(p.verification_uri_complete, "https://account.test/native-auth/approve?code=" + p.user_code);
    // Approval happens only on the server. The service learns of it by asking again, so the
    // following next() waits for that and needs no further command.
    ASSERT_TRUE(world.signin.approve(p.user_code));
    EXPECT_EQ(next(service), (State{State::SignedIn{native_auth::Account{"emp-0001", "สมชาย ใจดี"}}}));
    ASSERT_TRUE(world.stored());
    // Read while the pair is still stored: after the sign-out the entry is gone, and this copy is
    // all there is to compare the revoked token with.
    refresh = nlohmann::json::parse(*world.stored())["refresh"].get<std::string>();
  }
  {
    // The first service has been destroyed at the end of its block, so this one can know the
    // account only from the store that `world` keeps across the blocks.
    Service service = start(world);
    EXPECT_EQ(next(service), (State{State::SignedIn{native_auth::Account{"emp-0001", "สมชาย ใจดี"}}}));
    // Still the one start request from the first block: restoring used the stored pair and asked
    // for no new pairing.
    EXPECT_EQ(world.signin.count(SigninEndpoint::start), 1u);
    service.send(Command::Logout);
    // The checks below do not wait, so the service has to remove the pair and revoke its token
    // before it reports SignedOut; reporting earlier would make them race.
    EXPECT_EQ(next(service), State{State::SignedOut{}});
    EXPECT_FALSE(world.stored());
    EXPECT_EQ(world.signin.revoked(), std::vector<std::string>{refresh});
  }
  {
    Service service = start(world);
    EXPECT_EQ(next(service), State{State::SignedOut{}});
  }
}

// A refresh reply lost during a job's session check (the server rotated the
// pair, the reply never arrived) signs nobody out: the next check and the
// restore at the next start repeat that refresh and keep the session; a
// rotated token sent again is still refused.
TEST(AuthService, LostRefreshReplyKeepsTheSession) {
  World world(paced());
  {
    Service service = start(world);
    EXPECT_EQ(next(service), State{State::SignedOut{}});
    service.send(Command::BeginLogin);
    State pending = next(service);
    ASSERT_TRUE(pending.is<State::Pending>());
    ASSERT_TRUE(world.signin.approve(pending.get<State::Pending>()->user_code));
    ASSERT_TRUE(next(service).is<State::SignedIn>());
  }
  // A copy of the pair from before any rotation, kept so that it can be put back at the end as an
  // outdated one.
  const std::string signed_in_pair = *world.stored();
  // With the access token expired, the next check cannot succeed without a refresh, and that
  // refresh is the request whose reply gets lost.
  world.signin.expire_access_tokens();
  world.signin.lose_next(SigninEndpoint::token,
                         standin::Reply{.status = 503, .headers = {}, .body = ""});
  {
    native_auth::NativeAuth job(world.settings);
    auto checked = job.try_restore_current();
    ASSERT_FALSE(checked);
    // Unavailable leaves the stored pair in place, whereas Unauthorized would remove it; the
    // repeat below depends on the pair still being there.
    EXPECT_EQ(checked.error(), Error::Unavailable);
  }
  // The server did rotate although the client saw a 503, so client and server now disagree about
  // which pair is current.
  ASSERT_EQ(world.signin.rotations(), 1u);
  {
    native_auth::NativeAuth job(world.settings);
    // Sends the same refresh token a second time. The server answers with the pair it already
    // made, so the rotation count stays at 1.
    auto checked = job.try_restore_current();
    ASSERT_TRUE(checked) << native_auth::error_name(checked.error());
    // Two levels: the outer result says the check met no error, the inner one that somebody is
    // signed in. An empty inner value would mean signed out.
    EXPECT_TRUE(checked->has_value());
  }
  // Forces one more refresh at the next start, this time with the pair recovered by the repeat.
  world.signin.expire_access_tokens();
  {
    Service service = start(world);
    EXPECT_EQ(next(service), (State{State::SignedIn{native_auth::Account{"emp-0001", "สมชาย ใจดี"}}}));
  }
  // One rotation for the lost refresh, none for its repeat, one for the start above: 2 rotations
  // from 3 requests. Equal first and second requests show that the repeat was exact.
  EXPECT_EQ(world.signin.rotations(), 2u);
  auto requests = world.signin.refresh_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1], requests[0]);

  // The first pair written back and sent again: refused, and the pair goes.
  ASSERT_EQ(world.store->store(signin_test::kService, "tovana-suite-app", signed_in_pair), host::CredentialError::none);
  // Without this the old pair's access token might still be accepted, and the outdated refresh
  // token would never be sent.
  world.signin.expire_access_tokens();
  {
    Service service = start(world);
    // The refusal is reported once as a failure. It also removes the pair, so the start after it
    // finds nothing stored and reports plain SignedOut.
    EXPECT_EQ(next(service), failed(Error::Unauthorized));
  }
  EXPECT_FALSE(world.stored());
  {
    Service service = start(world);
    EXPECT_EQ(next(service), State{State::SignedOut{}});
  }
}

TEST(AuthService, CancelRightAfterBeginDropsTheOlderReports) {
  World world(paced());
  Service service = start(world);
  EXPECT_EQ(next(service), State{State::SignedOut{}});
  service.send(Command::BeginLogin);
  service.send(Command::Cancel);
  // Both commands are counted before any report is read: begin is generation 1 and cancel is 2, so
  // only the answer to the cancel is current.
  EXPECT_EQ(service.generation(), 2u);
  EXPECT_EQ(next(service), State{State::SignedOut{}});
  // Whatever the begin produced carried generation 1 and was dropped; nothing
  // current follows.
  EXPECT_FALSE(service.wait_current(1500ms));
}

TEST(AuthService, SecondBeginReplacesTheFirstPairing) {
  World world(paced());
  Service service = start(world);
  EXPECT_EQ(next(service), State{State::SignedOut{}});
  service.send(Command::BeginLogin);
  State first = next(service);
  ASSERT_TRUE(first.is<State::Pending>());
  service.send(Command::BeginLogin);
  State second = next(service);
  ASSERT_TRUE(second.is<State::Pending>());
  EXPECT_NE(first.get<State::Pending>()->user_code, second.get<State::Pending>()->user_code);

  // Approving the first sign-in signs nobody in: its pairing is gone.
  ASSERT_TRUE(world.signin.approve(first.get<State::Pending>()->user_code));
  // Silence is the expected result, so the wait has to be long enough for the service to ask the
  // server again; a very short one would pass without proving anything.
  EXPECT_FALSE(service.wait_current(7s));
  EXPECT_FALSE(world.stored());
  // The second pairing must have survived the approval of the first, and its own approval still
  // completes the sign-in.
  ASSERT_TRUE(world.signin.approve(second.get<State::Pending>()->user_code));
  EXPECT_TRUE(next(service).is<State::SignedIn>());
}

TEST(AuthService, ExpiredSignInReportsItsText) {
  World world(paced());
  // Has to come before the begin, since a pairing gets its lifetime when it is started.
  world.signin.set_device_expires_in(1);
  Service service = start(world);
  EXPECT_EQ(next(service), State{State::SignedOut{}});
  service.send(Command::BeginLogin);
  EXPECT_TRUE(next(service).is<State::Pending>());
  EXPECT_EQ(next(service, 5s), failed(Error::Expired));
  // The wording is pinned literally because failed() builds its expectation from error_text and
  // would follow any change to it.
  EXPECT_EQ(failed(Error::Expired).get<State::Failed>()->message,
            "การเข้าสู่ระบบหมดอายุแล้ว กดเข้าสู่ระบบด้วย LINE เพื่อรับรหัสเชื่อมต่อใหม่");
}

TEST(AuthService, FailedBeginWhileSignedInReportsTheAccountAgain) {
  World world(paced());
  Service service = start(world);
  EXPECT_EQ(next(service), State{State::SignedOut{}});
  // The queued reply serves a single start request. The begin after it reaches the server's normal
  // handling and gets a pairing.
  world.signin.queue(SigninEndpoint::start, standin::Reply{.status = 503});
  service.send(Command::BeginLogin);
  EXPECT_EQ(next(service), failed(Error::Unavailable));

  service.send(Command::BeginLogin);
  State pending = next(service);
  ASSERT_TRUE(pending.is<State::Pending>());
  ASSERT_TRUE(world.signin.approve(pending.get<State::Pending>()->user_code));
  // Kept whole, so the later reports can be compared with the same account and not merely with the
  // kind of state.
  State signed_in = next(service);
  ASSERT_TRUE(signed_in.is<State::SignedIn>());

  world.signin.queue(SigninEndpoint::start, standin::Reply{.status = 503});
  service.send(Command::BeginLogin);
  // The same 503 that gave a failure text while signed out now gives the account: a failed begin
  // does not end or hide an existing session.
  EXPECT_EQ(next(service), signed_in);
  service.send(Command::Cancel);
  // A cancel with no pairing under way is answered as well, with the state that holds.
  EXPECT_EQ(next(service), signed_in);
}

TEST(AuthService, SignOutWhileTheLockStaysBusyReportsStorageText) {
  World world(paced());
  Service service = start(world);
  EXPECT_EQ(next(service), State{State::SignedOut{}});
  service.send(Command::BeginLogin);
  State pending = next(service);
  ASSERT_TRUE(world.signin.approve(pending.get<State::Pending>()->user_code));
  ASSERT_TRUE(next(service).is<State::SignedIn>());

  // Taken only after the sign-in is complete, because storing the pair needs this lock too. It is
  // held until the test ends and, being declared last, is released before the service is
  // destroyed.
  auto held = native_auth::VaultLock::at(world.lock_folder());
  ASSERT_TRUE(held);
  service.send(Command::Logout);
  // The limit must outlast the service's own wait for the lock, after which it gives up with the
  // storage text.
  EXPECT_EQ(next(service, 15s), failed(Error::StorageUnavailable));
  // A sign-out that could not get the lock leaves the pair untouched, so the session can be
  // restored or signed out later.
  EXPECT_TRUE(world.stored());
}

TEST(AuthService, StartFailureReportsItsText) {
  World world(paced());
  // Locked before the start, since the first report comes from reading the store. A store that
  // cannot be read must not pass for an empty one, which would report SignedOut.
  world.store->set_locked(true);
  Service service = start(world);
  EXPECT_EQ(next(service), failed(Error::VaultAccessDenied));
}

// While signed in, the session is re-read every 30 s without a report; a
// refused refresh token removes the stored pair.
TEST(AuthService, RereadsTheSessionQuietly) {
  World world(paced());
  Service service = start(world);
  EXPECT_EQ(next(service), State{State::SignedOut{}});
  service.send(Command::BeginLogin);
  State pending = next(service);
  ASSERT_TRUE(world.signin.approve(pending.get<State::Pending>()->user_code));
  ASSERT_TRUE(next(service).is<State::SignedIn>());
  // Counted after SignedIn has arrived, so session requests made by the sign-in itself do not
  // satisfy the comparison below.
  const std::size_t checks = world.signin.count(SigninEndpoint::session);
  // Both kinds are expired: the access token so that the re-read has to refresh, the refresh token
  // so that this refresh is refused.
  world.signin.expire_access_tokens();
  world.signin.expire_refresh_tokens();
  // One 30 s interval plus 5 s of slack; the loop ends early once the pair is gone.
  const auto end = Clock::now() + 35s;
  while (Clock::now() < end && world.stored()) std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(world.stored());
  EXPECT_GT(world.signin.count(SigninEndpoint::session), checks);
  // Removing the pair produced no report either, so a reader of the service still has SignedIn as
  // its last state.
  EXPECT_FALSE(service.try_recv());
}

TEST(AuthService, DroppingTheServiceEndsTheThread) {
  World world(paced());
  {
    Service service = start(world);
    EXPECT_EQ(next(service), State{State::SignedOut{}});
    // The loop waits for exactly one thread, so a thread still ending from an earlier test also
    // has time to go. The name's 15 characters are the most Linux keeps for a thread.
    const auto started = Clock::now();
    while (threads_named("tovana-employee") != 1 && Clock::now() - started < 30s) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(threads_named("tovana-employee"), 1);
  }
  // Taken after the destructor has returned, so the 5 s cover only the time until the thread
  // disappears from the listing.
  const auto dropped = Clock::now();
  while (threads_named("tovana-employee") != 0 && Clock::now() - dropped < 5s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads_named("tovana-employee"), 0);
}

// --- Opening the approval page.

TEST(OpenPairing, OpensExactlyTheCheckedAddress) {
  Opener opener;
  // The opener receives the address as parsed, not as given: the host is lowercased and the
  // default port 443 dropped, which is also why this spelling matches "account.test".
  auto failure = open_pairing("https://ACCOUNT.test:443/native-auth/approve?code=ABCD-1234", "account.test",
                              opener.script);
  EXPECT_FALSE(failure) << *failure;
  EXPECT_EQ(opener.opened(5s), "https://account.test/native-auth/approve?code=ABCD-1234");
}

TEST(OpenPairing, OpensWithTheQueryUnexamined) {
  Opener opener;
  // The surrounding space and tab are stripped in parsing, while the query passes through
  // unchanged, even with a second parameter.
  EXPECT_FALSE(open_pairing(" https://account.test/native-auth/approve?code=x&y=z\t", "account.test", opener.script));
  EXPECT_EQ(opener.opened(5s), "https://account.test/native-auth/approve?code=x&y=z");
}

TEST(OpenPairing, RefusesOtherAddressesAndStartsNothing) {
  Opener opener;
  // The first eight entries each change one part of an acceptable address: scheme, host, port,
  // user name, password, fragment, path, and a trailing slash. The last has no host at all.
  const char* refused[] = {
      "http://account.test/native-auth/approve?code=ABCD-1234",
      "https://signin.test/native-auth/approve?code=ABCD-1234",
      "https://account.test:8443/native-auth/approve?code=ABCD-1234",
      "https://user@account.test/native-auth/approve?code=ABCD-1234",
      "https://:secret@account.test/native-auth/approve?code=ABCD-1234",
      "https://account.test/native-auth/approve?code=ABCD-1234#x",
      "https://account.test/native-auth/other?code=ABCD-1234",
      "https://account.test/native-auth/approve/?code=ABCD-1234",
      "javascript:alert(1)",
  };
  for (const char* address : refused) {
    auto failure = open_pairing(address, "account.test", opener.script);
    ASSERT_TRUE(failure) << address;
    EXPECT_EQ(*failure, kCannotOpenLink) << address;
  }
  // Text that does not parse as an address fails before the comparison with the expected host and
  // returns the parser's message instead of kCannotOpenLink; port 99999 is above the maximum of
  // 65535.
  EXPECT_EQ(open_pairing("no address", "account.test", opener.script), "relative URL without a base");
  EXPECT_EQ(open_pairing("https://account.test:99999/native-auth/approve", "account.test", opener.script),
            "invalid port number");
  // One wait at the end covers every refusal above, since they all share this opener.
  EXPECT_FALSE(opener.opened(300ms));
}

TEST(OpenPairing, OpenerThatCannotStart) {
  auto failure = open_pairing("https://account.test/native-auth/approve?code=ABCD-1234", "account.test",
                              "/nonexistent/opener");
  ASSERT_TRUE(failure);
  // A failure to start comes back from open_pairing itself. Only the fixed part of the message is
  // matched, leaving the system's wording and error number open.
  EXPECT_NE(failure->find("(os error "), std::string::npos) << *failure;
}

TEST(ErrorTexts, TwelveCodes) {
  EXPECT_EQ(error_text(Error::InvalidRequest), error_text(Error::InvalidReply));
  EXPECT_EQ(error_text(Error::AuthorizationPending), error_text(Error::SlowDown));
  EXPECT_EQ(error_text(Error::Cancelled), "ยกเลิกการเข้าสู่ระบบแล้ว");
  // The two literals are joined without a separator, so the space ending the first one belongs to
  // the expected text.
  EXPECT_EQ(error_text(Error::VaultAccessDenied),
            "macOS ยังไม่อนุญาตให้แอปเข้าถึงข้อมูลเข้าสู่ระบบ กรุณาปิดแล้วเปิดแอปรุ่นล่าสุดอีกครั้ง "
            "หากยังเกิดขึ้นให้ส่งข้อความนี้ให้ผู้ดูแล");
  EXPECT_EQ(error_text(Error::Unsupported), "เครื่องนี้ยังไม่รองรับการจัดเก็บข้อมูลเข้าสู่ระบบอย่างปลอดภัย");
}

}  // namespace
}  // namespace auth
