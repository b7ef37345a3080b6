// The scoped service client against the stand-in sign-in server, grants and
// services over real TLS: a grant per kind and calls with it, renewal, grant
// failures, a 401 dropping the grant, a sign-out, cancellation, and two
// threads sharing one client.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "scoped_world.h"

namespace native_auth::scoped {
namespace {

using scoped_test::wait_until;
using signin_test::World;
using standin::GrantAnswer;
using standin::GrantKind;
using standin::Reply;
using std::chrono::seconds;

constexpr std::string_view kCloudCall = "/cloud/tovana/v1/list";
// Both paths serve as the route, the call's target and the key for counting in the log, so the
// three cannot drift apart.
constexpr std::string_view kTurnCall = "/api/native-assistant/v2/turn";

// Uses the system clock because a grant's expires_at is in Unix milliseconds; a steady clock has
// no such origin.
std::uint64_t unix_ms_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

class ScopedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services answer a call that carries a live capability of their
    // kind with the account's id, anything else with 401.
    for (auto [kind, path, method] : {std::tuple{GrantKind::cloud, kCloudCall, "GET"},
                                      std::tuple{GrantKind::assistant, kTurnCall, "POST"}}) {
      // kind is captured by copy because the handler outlives this loop step; world is reached
      // through this, as the fixture lives longer than the calls.
      world.server.add(standin::Route{method, std::string(path), [this, kind](const standin::Received& r) {
                                        auto account = world.grants.authorize(kind, r);
                                        if (!account) return Reply{.status = 401, .body = R"({"error":"invalid_token"})"};
                                        // Answering with the account id lets a test see whose
                                        // capability the service accepted, not merely that it
                                        // accepted one.
                                        return Reply{.status = 200, .body = account->id};
                                      }});
    }
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without a
    // session and its monitor.
    ASSERT_TRUE(scoped_test::sign_in(world));
    monitor = scoped_test::start_monitor(world);
    ASSERT_TRUE(monitor);
  }

  // Making a client requests no grant; the first call does. EXPECT is used because a fatal ASSERT
  // returns no value and so cannot stand in a function that returns a client.
  ScopedClient client(std::uint8_t kind) {
    auto made = ScopedClient::create(monitor, kind, world.settings);
    EXPECT_TRUE(made) << error_name(made.error());
    return std::move(made).value();
  }

  // Sends the one call that suits the client's kind: GET without a body for cloud, POST with "{}"
  // otherwise. An HTTP status such as 401 from the service comes back as a reply; an error means
  // that the call yielded no reply.
  static Result<ScopedReply> call(const ScopedClient& c) {
    return c.kind() == kCloud ? c.request(Method::Get, kCloudCall, {}, ContentKind::Json, std::nullopt)
                              : c.request(Method::Post, kTurnCall, "{}", ContentKind::Json, std::nullopt);
  }

  // Counts over the whole log, including earlier calls of the same test, so a test that repeats
  // calls compares with a count taken beforehand.
  std::size_t requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : world.server.requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  // Opens the store anew each time and so sees a token rotated in the meantime. A failed load and
  // an empty store both give an empty string.
  std::string stored_access() const {
    auto stored = OsVault(world.settings).load();
    return stored && stored->has_value() ? std::string((*stored)->access.view()) : std::string();
  }

  // Declared before monitor so that it is destroyed after it: the fixture lets go of the monitor
  // while the world is still there.
  World world;
  std::shared_ptr<SessionMonitor> monitor;
};

TEST_F(ScopedClientTest, AGrantPerKindAndCallsWithIt) {
  // Both kinds run in the same world, so the second pass also finds the first one's requests in
  // the log; the checks below therefore select by path.
  for (auto [kind, grant_kind, service_path] : {std::tuple{kCloud, GrantKind::cloud, kCloudCall},
                                                std::tuple{kAssistant, GrantKind::assistant, kTurnCall}}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ScopedClient c = client(kind);
    EXPECT_EQ(c.account().id, "emp-0001");
    for (int i = 0; i < 3; ++i) {
      auto reply = call(c);
      ASSERT_TRUE(reply) << error_name(reply.error());
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->text(), "emp-0001");
    }
    // One grant request, with the access token, for three calls with the capability.
    ASSERT_EQ(world.grants.count(grant_kind), 1u);
    const std::string capability = world.grants.granted(grant_kind).at(0);
    const std::string access = stored_access();
    ASSERT_FALSE(access.empty());
    // Without this flag the grant checks would pass unnoticed if no request had that path.
    bool grant_seen = false;
    for (const auto& r : world.server.requests()) {
      if (r.path == standin::GrantServer::path(grant_kind)) {
        grant_seen = true;
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.body, "{}");
        EXPECT_EQ(r.header("authorization"), "Bearer " + access);
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.header("user-agent"), "Tovana-Scoped-Services/1");
        EXPECT_EQ(r.header("host"), "services.test");
      } else if (r.path == service_path) {
        EXPECT_EQ(r.header("authorization"), "Bearer " + capability);
      }
      // The capability goes to the services only, the access token never to a service call.
      if (r.path.starts_with("/native-auth/")) {
        EXPECT_EQ(r.body.find(capability), std::string::npos);
        EXPECT_NE(r.header("authorization"), "Bearer " + capability);
      }
    }
    EXPECT_TRUE(grant_seen);
    // Exactly three: no service call was repeated behind the caller's back.
    EXPECT_EQ(requests_to(service_path), 3u);
  }
}

TEST_F(ScopedClientTest, TheGrantIsFetchedAgainWhenItNearsItsEnd) {
  // Each grant runs out 3 s after it is issued; the end of the first one is
  // kept, so the wait below does not depend on how long the calls take.
  auto first_end = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The program runs on the server's side, not on the test's thread, hence the shared atomic.
  world.grants.program(GrantKind::assistant, [first_end](GrantAnswer a) {
    a.expires_at = unix_ms_now() + 3000;
    std::uint64_t none = 0;
    // Writes only while first_end is still 0, so the end of a later grant cannot replace it.
    first_end->compare_exchange_strong(none, a.expires_at);
    return standin::GrantServer::ok(a);
  });
  ScopedClient c = client(kAssistant);
  ASSERT_TRUE(call(c));
  ASSERT_TRUE(call(c));
  ASSERT_EQ(world.grants.count(GrantKind::assistant), 1u);  // reused within its time

  // Past the first grant's end, the next call fetches again.
  while (unix_ms_now() <= first_end->load() + 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto reply = call(c);
  ASSERT_TRUE(reply) << error_name(reply.error());
  EXPECT_EQ(reply->status, 200);
  ASSERT_EQ(world.grants.count(GrantKind::assistant), 2u);
  const auto granted = world.grants.granted(GrantKind::assistant);
  // The last request logged is the service call, which must carry the second capability and not
  // the expired one.
  EXPECT_EQ(world.server.requests().back().header("authorization"), "Bearer " + granted.at(1));
}

TEST_F(ScopedClientTest, GrantFailuresReachTheirErrorAndLeaveTheClientUsable) {
  struct Case {
    const char* name;
    // Takes the answer the grant server would have given and returns the reply to send instead.
    standin::GrantServer::Program reply;
    Error expected;
  };
  auto status = [](int code, std::string body) {
    return [code, body](GrantAnswer) { return Reply{.status = code, .body = body}; };
  };
  // Alters one field of an otherwise valid answer, so that field alone explains the refusal.
  auto changed = [](std::function<void(GrantAnswer&)> change) {
    return [change](GrantAnswer a) {
      change(a);
      return standin::GrantServer::ok(a);
    };
  };
  // The size of an error body is judged before its status: a 500 gives Unavailable at 16,384 bytes
  // but InvalidReply at 16,385. Only 200 counts as success, so 201 with a valid answer is refused.
  // A well-formed grant that is expired, runs an hour ahead or names another account gives
  // Unauthorized, while a capability of the wrong form gives InvalidReply.
  const Case cases[] = {
      {"500", status(500, "{}"), Error::Unavailable},
      {"503 without body", status(503, ""), Error::Unavailable},
      {"401", status(401, R"({"error":"invalid_token"})"), Error::Unauthorized},
      {"403", status(403, "{}"), Error::Unauthorized},
      {"404", status(404, "{}"), Error::InvalidReply},
      {"429 slow_down", status(429, R"({"error":"slow_down"})"), Error::SlowDown},
      {"400 expired_token", status(400, R"({"error":"expired_token"})"), Error::Expired},
      {"500 of 16,384 bytes", status(500, std::string(16384, ' ')), Error::Unavailable},
      {"500 of 16,385 bytes", status(500, std::string(16385, ' ')), Error::InvalidReply},
      {"201 with an answer", [](GrantAnswer a) { return Reply{.status = 201, .body = a.json()}; }, Error::InvalidReply},
      {"malformed body", status(200, R"({"capability":)"), Error::InvalidReply},
      {"oversize body", status(200, std::string(2097153, ' ')), Error::InvalidReply},
      {"already expired", changed([](GrantAnswer& a) { a.expires_at = unix_ms_now() - 1000; }), Error::Unauthorized},
      {"far future", changed([](GrantAnswer& a) { a.expires_at = unix_ms_now() + 3600000; }), Error::Unauthorized},
      {"another account", changed([](GrantAnswer& a) { a.account = {"emp-0002", "อื่น"}; }), Error::Unauthorized},
      {"capability of the wrong form", changed([](GrantAnswer& a) { a.capability[1] = 'c'; }), Error::InvalidReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case, since the previous one ended with a successful call and would
    // still hold a grant.
    ScopedClient scoped = client(kAssistant);
    world.grants.program(GrantKind::assistant, c.reply);
    const std::size_t calls = requests_to(kTurnCall);
    auto failed = call(scoped);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.expected) << error_name(failed.error());
    EXPECT_EQ(requests_to(kTurnCall), calls);  // no service call without a grant
    // The same client asks again. The programmed answer served one request, so this one gets a
    // normal grant.
    auto next = call(scoped);
    ASSERT_TRUE(next) << error_name(next.error());
    EXPECT_EQ(next->status, 200);
  }
}

TEST_F(ScopedClientTest, AFailedRenewalIsTriedAgainAtTheNextCall) {
  world.grants.program(GrantKind::cloud, [](GrantAnswer a) {
    a.expires_at = unix_ms_now() + 1000;
    return standin::GrantServer::ok(a);
  });
  ScopedClient c = client(kCloud);
  ASSERT_TRUE(call(c));
  const std::string first = world.grants.granted(GrantKind::cloud).at(0);
  // After the first grant's end, an answer for another account is refused;
  // the next call asks again.
  world.grants.program(GrantKind::cloud, [](GrantAnswer a) {
    a.account = {"emp-0002", "อื่น"};
    return standin::GrantServer::ok(a);
  });
  // Calls within the first second reuse the grant and succeed; the first failure is the renewal
  // that met the wrong account. The count of 2 shows that it asked once and did not retry within
  // the call.
  ASSERT_TRUE(wait_until([&] { return !call(c).ok(); }, seconds(20)));
  EXPECT_EQ(world.grants.count(GrantKind::cloud), 2u);
  auto reply = call(c);
  ASSERT_TRUE(reply) << error_name(reply.error());
  // The failed renewal left nothing behind that would block or replace this third request.
  EXPECT_EQ(world.grants.count(GrantKind::cloud), 3u);
}

TEST_F(ScopedClientTest, A401ToACallDropsTheGrant) {
  ScopedClient c = client(kCloud);
  ASSERT_TRUE(call(c));
  // Happens on the server alone; the client still believes in its grant and sends it.
  world.grants.revoke_capabilities();  // the service now answers 401
  auto refused = call(c);
  // The 401 is handed to the caller as a reply, and the count stays at 1: the client does not
  // fetch a grant and repeat the call by itself.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(world.grants.count(GrantKind::cloud), 1u);
  auto again = call(c);  // fetches a new grant first
  ASSERT_TRUE(again) << error_name(again.error());
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(world.grants.count(GrantKind::cloud), 2u);
}

TEST_F(ScopedClientTest, ASignOutFailsEveryLaterCallBeforeAnythingIsSent) {
  ScopedClient c = client(kAssistant);
  ASSERT_TRUE(call(c));
  // A second object on the same settings shares the stored session, so the client under test is
  // not told of the sign-out directly.
  NativeAuth other(world.settings);
  ASSERT_TRUE(other.logout());
  // The monitor finds the session gone at its next check and moves the counter.
  ASSERT_TRUE(wait_until([&] { return monitor->admissions().load() != c.admissions(); }, seconds(40)));
  const std::size_t before = world.server.request_count();
  // Repeated to show that a refused call does not bring the client back to life.
  for (int i = 0; i < 2; ++i) {
    auto reply = call(c);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), Error::Unauthorized);
  }
  EXPECT_EQ(world.server.request_count(), before);
  // The signed-out monitor cannot be used to make a replacement client either.
  EXPECT_EQ(ScopedClient::create(monitor, kAssistant, world.settings).error(), Error::Unauthorized);
}

TEST_F(ScopedClientTest, CancelEndsARunningCallAtOnceAndEveryLaterOne) {
  ScopedClient c = client(kAssistant);
  Cancellation cancellation = c.cancellation();
  // Fetches the grant now, so that the next call stalls in the service request and not in the
  // grant request.
  ASSERT_TRUE(call(c));
  auto gate = std::make_shared<standin::Gate>();
  world.server.reply("POST", std::string(kTurnCall), Reply{.body = "late", .stall = standin::Stall{gate}});
  std::optional<Result<ScopedReply>> running;
  std::thread worker([&] { running = call(c); });
  // Cancelling before the server holds the request would test a call that had not been sent yet.
  ASSERT_TRUE(world.server.wait_for_stalled(1, seconds(20)));
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancellation.cancel();
  worker.join();
  // The gate is still shut here, so the call can have returned only through the cancellation, not
  // through the late reply.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, seconds(10));
  gate->open();
  // Read only after join, which orders the worker's write before this read.
  ASSERT_TRUE(running);
  ASSERT_FALSE(*running);
  EXPECT_EQ(running->error(), Error::Cancelled);
  EXPECT_TRUE(c.closed());

  const std::size_t before = world.server.request_count();
  // Cancelling closes the client for good: later calls fail with the same error and add nothing to
  // the log.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call(c).error(), Error::Cancelled);
  EXPECT_EQ(c.admission().error(), Error::Cancelled);
  EXPECT_EQ(world.server.request_count(), before);
}

TEST_F(ScopedClientTest, CancelBeforeTheFirstCallSendsNothingAndOutlivesTheClient) {
  // Declared outside the block so that the handle survives the client.
  std::optional<Cancellation> kept;
  {
    ScopedClient c = client(kCloud);
    kept = c.cancellation();
    kept->cancel();
    // A second cancel is allowed and changes nothing.
    kept->cancel();
    EXPECT_EQ(call(c).error(), Error::Cancelled);
  }
  kept->cancel();  // the client is gone: no effect, no fault
  EXPECT_TRUE(kept->cancelled());
  // Not even a grant was requested, so the cancellation is checked before the grant step.
  EXPECT_EQ(world.grants.count(GrantKind::cloud), 0u);
  EXPECT_EQ(requests_to(kCloudCall), 0u);
}

TEST_F(ScopedClientTest, CancelDuringAStalledGrantRequest) {
  ScopedClient c = client(kCloud);
  auto gate = std::make_shared<standin::Gate>();
  world.grants.program(GrantKind::cloud, [gate](GrantAnswer a) {
    // The held answer is a valid one, so Cancelled cannot come from a bad grant.
    Reply r = standin::GrantServer::ok(a);
    r.stall = standin::Stall{gate};
    return r;
  });
  std::optional<Result<ScopedReply>> running;
  std::thread worker([&] { running = call(c); });
  ASSERT_TRUE(world.server.wait_for_stalled(1, seconds(20)));
  c.cancellation().cancel();
  worker.join();
  gate->open();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->error(), Error::Cancelled);
  // The call stops at the grant step and does not go on to the service.
  EXPECT_EQ(requests_to(kCloudCall), 0u);
}

TEST_F(ScopedClientTest, TwoThreadsSharingOneClientNeverOverlap) {
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  // Takes the place of the cloud route from SetUp and measures how many handlers run at once.
  world.server.add(standin::Route{"GET", std::string(kCloudCall), [&](const standin::Received& r) {
                                    const int now = ++in_flight;
                                    int seen = most.load();
                                    // Raises most to now unless it is already as high. A failed
                                    // exchange reloads seen: with now at 2, another thread's 3
                                    // ends the loop and is kept.
                                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                                    }
                                    // Widen the window in which an overlap would show.
                                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                    --in_flight;
                                    return world.grants.authorize(GrantKind::cloud, r) ? Reply{.body = "ok"}
                                                                                       : Reply{.status = 401};
                                  }});
  // Both threads use this one const object without a lock of their own, so the ordering must come
  // from the client.
  const ScopedClient shared = client(kCloud);
  std::atomic<int> ok{0};
  auto work = [&] {
    for (int i = 0; i < 8; ++i) {
      auto reply = call(shared);
      if (reply && reply->status == 200) ++ok;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  // Two threads with eight calls each.
  EXPECT_EQ(ok.load(), 16);
  // Exactly 1 shows both that the handler ran and that no two calls overlapped.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(world.grants.count(GrantKind::cloud), 1u);  // fetched once for both
}

TEST_F(ScopedClientTest, TheStandInRefusesRevokedOrExpiredAccessTokens) {
  const std::string access = stored_access();
  ASSERT_FALSE(access.empty());
  const HttpTransport transport = HttpTransport::for_signin(world.settings);
  auto grant = [&](std::string_view bearer) {
    return transport.service(Method::Post, kCloudGrantPath, bearer, "{}", ContentKind::Json, std::nullopt);
  };
  auto live = grant(access);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->status, 200);
  auto unknown = grant("at.AAAAAAAAAAAAAAAAAAAAAAAA");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 401);
  EXPECT_EQ(reply_error(unknown->text(), unknown->status), Error::Unauthorized);

  // A sign-out revokes the session: its access token gets no grant, and the
  // capabilities granted for it are no longer taken.
  ScopedClient c = client(kCloud);
  // Made before the sign-out so that a capability exists whose revocation can be shown.
  ASSERT_TRUE(call(c));
  NativeAuth other(world.settings);
  ASSERT_TRUE(other.logout());
  // The same token that got 200 above.
  auto revoked = grant(access);
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 401);
  auto service = transport.service(Method::Get, kCloudCall, world.grants.granted(GrantKind::cloud).back(), {},
                                   ContentKind::Json, std::nullopt);
  ASSERT_TRUE(service);
  EXPECT_EQ(service->status, 401);
}

TEST_F(ScopedClientTest, AnExpiredAccessTokenIsRefreshedBeforeTheGrantRequest) {
  const std::string before = stored_access();
  // Expires the tokens on the server only; the stored one still looks the same, so the client has
  // to refresh before asking for a grant.
  world.signin.expire_access_tokens();
  ScopedClient c = client(kAssistant);
  auto reply = call(c);
  ASSERT_TRUE(reply) << error_name(reply.error());
  EXPECT_EQ(reply->status, 200);
  EXPECT_GE(world.signin.rotations(), 1u);
  const std::string after = stored_access();
  EXPECT_NE(after, before);
  // Had the old token been tried first, its grant request would be in the log and fail this check.
  for (const auto& r : world.server.requests()) {
    if (r.path == kAssistantGrantPath) {
      EXPECT_EQ(r.header("authorization"), "Bearer " + after);
    }
  }
}

}  // namespace
}  // namespace native_auth::scoped
