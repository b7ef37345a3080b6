// The sign-in protocol client against the stand-in sign-in server over real
// TLS: start, the poll table, the token exchange with PKCE, the checks before
// storing, session checks, refresh with request-id reuse, and revoke. The
// client takes its clock as an argument, so these tests run on their own clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "native_auth/client.h"
#include "signin_world.h"

namespace native_auth {
namespace {

using signin_test::World;
using standin::SigninEndpoint;

// The content type is JSON even for an empty or HTML body, so in the tables below the cases differ
// by status and body alone.
standin::Reply json_reply(int status, const std::string& body) {
  return standin::Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body};
}

// Clients made from one world share its server and credential store, but each gets its own cancel
// flag. Cancelling one leaves the others running, and whatever one client hands to the next has to
// pass through the store.
Client make_client(const World& world) {
  return Client(HttpTransport::for_signin(world.settings), OsVault(world.settings),
                std::make_shared<std::atomic<bool>>(false));
}

// The request id of the pending refresh in the store, if any.
std::optional<std::string> pending_of(const World& world) {
  // A failed read of the store and an empty store are different outcomes: the first fails the test
  // here, the second comes back as no value.
  auto id = pending_refresh::current(OsVault(world.settings));
  EXPECT_TRUE(id) << error_name(id.error());
  if (!id || !id->has_value()) return std::nullopt;
  return std::string(host::view(**id));
}

// The stored entry is a JSON object with the pair under "access" and "refresh". A missing member
// makes get throw, which fails the test instead of yielding an empty token.
std::string access_token_of(const std::string& stored) {
  return nlohmann::json::parse(stored)["access"].get<std::string>();
}
std::string refresh_token_of(const std::string& stored) {
  return nlohmann::json::parse(stored)["refresh"].get<std::string>();
}

// Signs in on the client's own clock: start at 0, approve, poll at 5.
ValidatedSession sign_in(World& world, Client& client) {
  auto pending = client.start("Tovana Desktop", 0);
  EXPECT_TRUE(pending);
  EXPECT_TRUE(world.signin.approve(pending->user_code));
  auto polled = client.poll(*pending, 5);
  EXPECT_TRUE(polled) << error_name(polled.error());
  EXPECT_TRUE(polled->has_value());
  // The outer value is the result of the call and the inner one is empty while the sign-in is
  // pending, hence two dereferences.
  return **polled;
}

TEST(ClientSignIn, WholeDeviceSignInStoresConfirmedTokens) {
  World world;
  Client client = make_client(world);
  auto pending = client.start("Tovana Desktop", 100);
  ASSERT_TRUE(pending) << error_name(pending.error());
  // The times are absolute on the caller's clock: started at 100 with a lifetime of 300 and an
  // interval of 5, the sign-in expires at 400 and may first be polled at 105.
  EXPECT_EQ(pending->expires_at, 400u);
  EXPECT_EQ(pending->next_poll_at, 105u);
  EXPECT_EQ(pending->interval, 5u);
  // 43 characters is the shortest code verifier that PKCE permits.
  EXPECT_EQ(pending->code_verifier.size(), 43u);
  EXPECT_EQ(pending->verification_uri_complete,
            "https://account.test/native-auth/approve?code=" + pending->user_code);

  // Still pending until the employee approves.
  auto first = client.poll(*pending, 105);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->has_value());
  // poll updates the pending sign-in in place, so the caller must keep using the same object: 105
  // plus the interval of 5 gives 110.
  EXPECT_EQ(pending->next_poll_at, 110u);
  EXPECT_FALSE(world.stored());

  ASSERT_TRUE(world.signin.approve(pending->user_code));
  // After approval one call does the rest: it polls, exchanges the device code for tokens, checks
  // the session with them and stores the pair.
  auto approved = client.poll(*pending, 110);
  ASSERT_TRUE(approved) << error_name(approved.error());
  ASSERT_TRUE(approved->has_value());
  const ValidatedSession& session = **approved;
  EXPECT_EQ(session.account, (Account{"emp-0001", "สมชาย ใจดี"}));
  EXPECT_EQ(session.checked_at, 110u);
  // The client relies on a check for at most 60 seconds, however long the server says the session
  // lasts, so 110 gives 170.
  EXPECT_EQ(session.valid_until, 170u);

  auto stored = world.stored();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(world.signin.access_token_valid(access_token_of(*stored)));
  EXPECT_TRUE(world.signin.refresh_token_valid(refresh_token_of(*stored)));
  EXPECT_EQ(world.signin.pkce_failures(), 0u);

  // The requests as sent: fixed headers, compact bodies in name order.
  auto requests = world.server.requests();
  // A lower bound is enough here, because the checks below look at the first and the last request.
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/native-auth/v1/start");
  EXPECT_EQ(requests[0].header("user-agent"), "Tovana-Native-Auth/1");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_FALSE(requests[0].header("authorization"));
  const std::string& start_body = requests[0].body;
  // The code challenge is random, so the body is checked from both sides of it: this prefix must
  // start at position 0, and the suffix below holds the members that follow in name order.
  EXPECT_EQ(start_body.find("{\"client_id\":\"tovana-suite-app\",\"code_challenge\":\""), 0u);
  EXPECT_NE(start_body.find("\",\"code_challenge_method\":\"S256\",\"device_name\":\"Tovana Desktop\"}"),
            std::string::npos);
  // The session check is the last request of a sign-in, and it carries the same access token that
  // ends up in the store.
  const auto& session_request = requests.back();
  EXPECT_EQ(session_request.method, "GET");
  EXPECT_EQ(session_request.header("authorization"), "Bearer " + access_token_of(*stored));
}

TEST(ClientSignIn, WrongVerifierIsRefusedAndNothingStored) {
  World world;
  Client client = make_client(world);
  auto pending = client.start("Tovana Desktop", 0);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(world.signin.approve(pending->user_code));
  std::string verifier(pending->code_verifier.view());
  // Swapping the first character for another letter keeps the length and the alphabet valid. The
  // verifier is still well formed, and the mismatch shows when the server compares it with the
  // challenge from start.
  verifier[0] = verifier[0] == 'A' ? 'B' : 'A';
  pending->code_verifier = Secret(verifier);
  auto polled = client.poll(*pending, 5);
  ASSERT_FALSE(polled);
  // A refused exchange is reported as InvalidReply. The failure count of 1 shows that the refusal
  // came from the PKCE comparison and not from an earlier step.
  EXPECT_EQ(polled.error(), Error::InvalidReply);
  EXPECT_EQ(world.signin.pkce_failures(), 1u);
  EXPECT_FALSE(world.stored());
}

TEST(ClientStart, DeviceNameRulesBeforeAnythingIsSent) {
  World world;
  Client client = make_client(world);
  std::string thai80;
  // This letter takes three bytes in UTF-8, so the name is 240 bytes long but 80 characters. That
  // it passes, while 81 characters fail below, shows that the limit counts characters.
  for (int i = 0; i < 80; ++i) thai80 += "ก";
  EXPECT_TRUE(client.start(thai80, 0));
  EXPECT_EQ(world.signin.count(SigninEndpoint::start), 1u);
  // In order: one character too many, an empty name, a line break, the control character U+009F
  // written as its two UTF-8 bytes, and a byte that is not valid UTF-8.
  for (const std::string& bad : {thai80 + "ก", std::string(), std::string("Tovana\nDesktop"),
                                 std::string("Tovana\xc2\x9f"), std::string("bad\xff")}) {
    auto started = client.start(bad, 0);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), Error::InvalidRequest);
  }
  // The count is still the 1 from the accepted name, so the refused names never reached the
  // server.
  EXPECT_EQ(world.signin.count(SigninEndpoint::start), 1u);

  // The name is valid this time, so the flag alone stops the call, again before a request is made.
  client.cancel()->store(true);
  EXPECT_EQ(client.start("Tovana Desktop", 0).error(), Error::Cancelled);
  EXPECT_EQ(world.signin.count(SigninEndpoint::start), 1u);
}

TEST(ClientStart, RefusesStartRepliesThatBreakTheRules) {
  World world;
  Client client = make_client(world);
  auto body = [](std::string device_code, std::string user_code, std::string expires, std::string interval,
                 std::string uri) {
    return "{\"device_code\":\"" + device_code + "\",\"user_code\":\"" + user_code + "\",\"expires_in\":" + expires +
           ",\"interval\":" + interval + ",\"verification_uri_complete\":\"" + uri + "\"}";
  };
  const std::string uri = "https://account.test/native-auth/approve?code=ABCD-1234";
  struct Case {
    std::string body;
    int status;
    Error expected;
  };
  // The 200 cases start from a valid reply and break one rule. The lower-case code appears in its
  // address as well, so the mismatch rule cannot be what refuses it. The bounds are approached
  // from outside: interval 4 and 61 around 5 to 60, lifetime 0 and 301 around 1 to 300, and a
  // device code of 513 characters. The last three cases map a status to its error without a usable
  // start reply.
  const Case cases[] = {
      {body("dc", "ABCD-1234", "300", "5", uri + "&x=1"), 200, Error::InvalidReply},
      {body("dc", "ABCD-1234", "300", "5", uri + "#f"), 200, Error::InvalidReply},
      {body("dc", "ABCD-1234", "300", "5", "https://account.test:8443/native-auth/approve?code=ABCD-1234"), 200,
       Error::InvalidReply},
      {body("dc", "ABCD-1234", "300", "5", "http://account.test/native-auth/approve?code=ABCD-1234"), 200,
       Error::InvalidReply},
      {body("dc", "abcd-1234", "300", "5", "https://account.test/native-auth/approve?code=abcd-1234"), 200,
       Error::InvalidReply},
      {body("dc", "ABCD-1234", "300", "5", "https://account.test/native-auth/approve?code=ABCD-1235"), 200,
       Error::InvalidReply},
      {body("", "ABCD-1234", "300", "5", uri), 200, Error::InvalidReply},
      {body(std::string(513, 'd'), "ABCD-1234", "300", "5", uri), 200, Error::InvalidReply},
      {body("d\\u0001c", "ABCD-1234", "300", "5", uri), 200, Error::InvalidReply},
      {body("dc", "ABCD-1234", "300", "4", uri), 200, Error::InvalidReply},
      {body("dc", "ABCD-1234", "300", "61", uri), 200, Error::InvalidReply},
      {body("dc", "ABCD-1234", "0", "5", uri), 200, Error::InvalidReply},
      {body("dc", "ABCD-1234", "301", "5", uri), 200, Error::InvalidReply},
      {body("dc", "ABCD-1234", "300", "5", uri) + "{}", 200, Error::InvalidReply},
      {R"({"error":"slow_down"})", 429, Error::SlowDown},
      {"", 503, Error::Unavailable},
      {"", 403, Error::Unauthorized},
  };
  for (const auto& c : cases) {
    world.signin.queue(SigninEndpoint::start, json_reply(c.status, c.body));
    auto started = client.start("Tovana Desktop", 0);
    ASSERT_FALSE(started) << c.body;
    EXPECT_EQ(started.error(), c.expected) << c.body;
  }
  // A percent-encoded hyphen in the address is the same code after decoding.
  world.signin.queue(SigninEndpoint::start,
                     json_reply(200, body(std::string(512, 'd'), "ABCD-1234", "300", "60",
                                          "https://account.test/native-auth/approve?code=ABCD%2D1234")));
  // This reply sits on the permitted edges, with a device code of 512 characters, a lifetime of
  // 300 and an interval of 60. Started at 7, it gives 67 for the first poll and 307 for the end.
  auto started = client.start("Tovana Desktop", 7);
  ASSERT_TRUE(started) << error_name(started.error());
  EXPECT_EQ(started->next_poll_at, 67u);
  EXPECT_EQ(started->expires_at, 307u);
}

// The poll table: every answer of the poll endpoint and what it does to the
// pending sign-in's interval and next poll time.
TEST(ClientPoll, Table) {
  World world;
  Client client = make_client(world);
  // One real start supplies well-formed codes and a verifier. Each case builds its own pending
  // sign-in from them, so an interval changed by one case cannot leak into the next.
  auto base = client.start("Tovana Desktop", 0);
  ASSERT_TRUE(base);

  struct Case {
    const char* name;
    std::uint64_t interval;  // before the poll
    standin::Reply reply;
    std::optional<Error> expected;  // none: still pending
    std::uint64_t interval_after;
    std::uint64_t next_poll_after;  // polled at 100
  };
  // An ordinary poll at 100 sets the next time from the interval it began with, so "raised" gives
  // 105 and the 20 counts from the poll after that. A 429 instead counts from the new interval: a
  // retry_after of 30 gives 130, while 3 loses to the client's own step to 10 and gives 110. A
  // retry_after outside 1 to 60, or not a number, is treated as absent. A 503 raises the interval
  // but keeps the old next time, and both kinds of increase stop at 60.
  const std::vector<Case> cases = {
      {"pending", 5, json_reply(200, R"({"status":"pending","interval":5})"), std::nullopt, 5, 105},
      {"raised", 5, json_reply(200, R"({"status":"pending","interval":20})"), std::nullopt, 20, 105},
      {"never lowered", 15, json_reply(200, R"({"status":"pending","interval":10})"), std::nullopt, 15, 115},
      {"interval 4", 5, json_reply(200, R"({"status":"pending","interval":4})"), Error::InvalidReply, 5, 105},
      {"interval 61", 5, json_reply(200, R"({"status":"pending","interval":61})"), Error::InvalidReply, 5, 105},
      {"status case", 5, json_reply(200, R"({"status":"Pending","interval":5})"), Error::InvalidReply, 5, 105},
      {"denied", 5, json_reply(200, R"({"status":"denied","interval":5})"), Error::Unauthorized, 5, 105},
      {"expired", 5, json_reply(200, R"({"status":"expired","interval":5})"), Error::Expired, 5, 105},
      {"authorization_pending", 5, json_reply(400, R"({"error":"authorization_pending"})"),
       Error::AuthorizationPending, 5, 105},
      {"429 retry_after 30", 5, json_reply(429, R"({"error":"slow_down","retry_after":30})"), Error::SlowDown, 30,
       130},
      {"429 retry_after 3", 5, json_reply(429, R"({"error":"slow_down","retry_after":3})"), Error::SlowDown, 10,
       110},
      {"429 retry_after 0", 5, json_reply(429, R"({"retry_after":0})"), Error::SlowDown, 10, 110},
      {"429 retry_after 61", 5, json_reply(429, R"({"retry_after":61})"), Error::SlowDown, 10, 110},
      {"429 retry_after text", 5, json_reply(429, R"({"retry_after":"30"})"), Error::SlowDown, 10, 110},
      {"429 without body", 5, json_reply(429, ""), Error::SlowDown, 10, 110},
      {"429 other error", 5, json_reply(429, R"({"error":"too_many"})"), Error::SlowDown, 10, 110},
      {"429 at 58", 58, json_reply(429, R"({"retry_after":30})"), Error::SlowDown, 60, 160},
      {"503", 5, json_reply(503, "<html>busy</html>"), Error::Unavailable, 10, 105},
      {"503 at 58", 58, json_reply(503, ""), Error::Unavailable, 60, 158},
      {"404", 5, json_reply(404, ""), Error::InvalidReply, 5, 105},
  };
  for (const auto& c : cases) {
    PendingLogin pending;
    pending.code_verifier = base->code_verifier;
    pending.device_code = base->device_code;
    pending.user_code = base->user_code;
    // The deadline lies far beyond the poll time of 100, so it cannot decide a case. A next poll
    // time equal to the current time already allows the poll.
    pending.expires_at = 1000;
    pending.next_poll_at = 100;
    pending.interval = c.interval;
    world.signin.queue(SigninEndpoint::poll, c.reply);
    auto polled = client.poll(pending, 100);
    if (c.expected) {
      ASSERT_FALSE(polled) << c.name;
      EXPECT_EQ(polled.error(), *c.expected) << c.name;
    } else {
      ASSERT_TRUE(polled) << c.name << ": " << error_name(polled.error());
      EXPECT_FALSE(polled->has_value()) << c.name;
    }
    // These are checked after errors too. Even an invalid reply moves the next poll from 100 to
    // 105, so a caller that retries after an error stays spaced out.
    EXPECT_EQ(pending.interval, c.interval_after) << c.name;
    EXPECT_EQ(pending.next_poll_at, c.next_poll_after) << c.name;
  }
}

TEST(ClientPoll, SendsNothingBeforeItsTimeOrAfterTheDeadline) {
  World world;
  Client client = make_client(world);
  auto pending = client.start("Tovana Desktop", 0);
  ASSERT_TRUE(pending);
  // Every refusal below is decided by the client alone, which is shown by comparing this count
  // again at the end.
  const std::size_t before = world.signin.count(SigninEndpoint::poll);
  EXPECT_EQ(client.poll(*pending, 4).error(), Error::SlowDown);
  // The deadline is 0 plus 300 and is itself already too late: a poll at exactly 300 is expired,
  // just like one at 301.
  EXPECT_EQ(client.poll(*pending, 300).error(), Error::Expired);
  EXPECT_EQ(client.poll(*pending, 301).error(), Error::Expired);
  // The pending sign-in is held by the caller, so its interval is checked again. Time 5 would
  // otherwise be a permitted poll, which leaves the zero as the reason for the refusal.
  pending->interval = 0;
  EXPECT_EQ(client.poll(*pending, 5).error(), Error::InvalidReply);
  // The valid interval is put back first, so that the cancel flag is the one thing left that can
  // stop the poll.
  pending->interval = 5;
  client.cancel()->store(true);
  EXPECT_EQ(client.poll(*pending, 5).error(), Error::Cancelled);
  EXPECT_EQ(world.signin.count(SigninEndpoint::poll), before);
}

TEST(ClientPoll, UnavailableExchangeSlowsPollingDown) {
  World world;
  Client client = make_client(world);
  auto pending = client.start("Tovana Desktop", 0);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(world.signin.approve(pending->user_code));
  // The poll itself is answered with the approval, and the second request of the same call, the
  // exchange, gets the 502. The queued reply stands in for the server's handling, so the device
  // code is not used up.
  world.signin.queue(SigninEndpoint::token, json_reply(502, ""));
  EXPECT_EQ(client.poll(*pending, 5).error(), Error::Unavailable);
  // A failed exchange slows polling down like a failed poll does, from 5 to 10. The retry at 15
  // leaves that whole interval after the poll at 5.
  EXPECT_EQ(pending->interval, 10u);
  EXPECT_FALSE(world.stored());
  // The device code can still be exchanged at the next poll.
  auto polled = client.poll(*pending, 15);
  ASSERT_TRUE(polled) << error_name(polled.error());
  EXPECT_TRUE(polled->has_value());
  EXPECT_TRUE(world.stored());
}

// Token replies that fail a check store nothing.
TEST(ClientAcceptTokens, RefusedTokenRepliesStoreNothing) {
  World world;
  Client client = make_client(world);
  const std::string account = R"({"id":"emp-0001","name":"สมชาย ใจดี"})";
  const std::string a = "at.AAAAAAAAAAAAAAAAAAAA";
  const std::string r = "rt.RRRRRRRRRRRRRRRRRRRR";
  // An empty access or refresh argument means the well-formed default, so a case names just the
  // token it wants to break.
  auto token = [&](std::string type, std::string expires, std::string refresh_expires, std::string scope,
                   std::string acct, std::string access = "", std::string refresh = "") {
    return "{\"access_token\":\"" + (access.empty() ? a : access) + "\",\"refresh_token\":\"" +
           (refresh.empty() ? r : refresh) + "\",\"token_type\":\"" + type + "\",\"expires_in\":" + expires +
           ",\"refresh_expires_in\":" + refresh_expires + ",\"scope\":\"" + scope + "\",\"account\":" + acct + "}";
  };
  struct Case {
    const char* name;
    int status;
    std::string body;
    Error expected;
  };
  // Token type and scope must match exactly, and a mismatch is Unauthorized rather than
  // InvalidReply. The access lifetime is refused at 0 and 901, and the refresh lifetime at one
  // second over 30 days. "access prefix" passes a refresh token as the access token. "extra
  // member" inserts a member right after the opening brace, since unknown members are refused.
  // "unknown token" passes all of these checks, but the server never issued that token, so the
  // session check before storing ends in Expired.
  const Case cases[] = {
      {"bearer lower case", 200, token("bearer", "900", "60", "suite.use", account), Error::Unauthorized},
      {"other scope", 200, token("Bearer", "900", "60", "suite.all", account), Error::Unauthorized},
      {"refresh_expires_in too long", 200, token("Bearer", "900", "2592001", "suite.use", account),
       Error::InvalidReply},
      {"expires_in 0", 200, token("Bearer", "0", "60", "suite.use", account), Error::InvalidReply},
      {"expires_in 901", 200, token("Bearer", "901", "60", "suite.use", account), Error::InvalidReply},
      {"bad account", 200, token("Bearer", "900", "60", "suite.use", R"({"id":"","name":"x"})"),
       Error::InvalidReply},
      {"access prefix", 200, token("Bearer", "900", "60", "suite.use", account, r), Error::InvalidReply},
      {"refresh short", 200, token("Bearer", "900", "60", "suite.use", account, a, "rt.short"), Error::InvalidReply},
      {"extra member", 200, token("Bearer", "900", "60", "suite.use", account).insert(1, "\"x\":1,"),
       Error::InvalidReply},
      {"unknown token", 200, token("Bearer", "900", "60", "suite.use", account), Error::Expired},
      {"expired_token", 400, R"({"error":"expired_token"})", Error::Expired},
      {"server error", 500, "", Error::Unavailable},
  };
  for (const auto& c : cases) {
    // The reply is handed straight to accept_tokens, so no start, approval or poll is needed and
    // the token reply is the single thing under test.
    Reply reply;
    reply.status = static_cast<std::uint16_t>(c.status);
    reply.body.assign(c.body.begin(), c.body.end());
    auto accepted = client.accept_tokens(std::move(reply), 0);
    ASSERT_FALSE(accepted) << c.name;
    EXPECT_EQ(accepted.error(), c.expected) << c.name;
    EXPECT_FALSE(world.stored()) << c.name;
  }
}

TEST(ClientAcceptTokens, AccountMustMatchTheSession) {
  World world;
  Client client = make_client(world);
  // The name in the token reply has one trailing space that the session's account lacks. The two
  // are compared exactly, without trimming, and a difference refuses the sign-in although the id
  // is the same.
  world.signin.set_token_reply_account(standin::SigninAccount{"emp-0001", "สมชาย ใจดี "});
  auto pending = client.start("Tovana Desktop", 0);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(world.signin.approve(pending->user_code));
  EXPECT_EQ(client.poll(*pending, 5).error(), Error::Unauthorized);
  EXPECT_FALSE(world.stored());
}

TEST(ClientAcceptTokens, CancelledClientStoresNothing) {
  World world;
  Client client = make_client(world);
  auto pending = client.start("Tovana Desktop", 0);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(world.signin.approve(pending->user_code));
  // The sign-in is already approved, so without the flag this poll would complete and store a
  // pair.
  client.cancel()->store(true);
  EXPECT_EQ(client.poll(*pending, 5).error(), Error::Cancelled);
  Reply reply;
  // A 200 with an empty body would be an invalid reply. Getting Cancelled shows that the flag is
  // looked at before the body.
  reply.status = 200;
  EXPECT_EQ(client.accept_tokens(std::move(reply), 5).error(), Error::Cancelled);
  EXPECT_FALSE(world.stored());
}

TEST(ClientSession, ValidityAndChecks) {
  World world;
  Client client = make_client(world);
  sign_in(world, client);
  const std::string access = access_token_of(*world.stored());

  // The validity is the current time plus the smaller of the server's lifetime and 60 seconds: 900
  // gives 1060, while 30 gives 1030 below.
  world.signin.set_session_expires_in(900);
  auto s = client.session(access, 1000);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->valid_until, 1060u);
  world.signin.set_session_expires_in(30);
  EXPECT_EQ(client.session(access, 1000)->valid_until, 1030u);
  // A lifetime of 0 or over 900 is refused outright, not cut down to the 60 second limit.
  for (std::uint64_t bad : {0u, 901u}) {
    world.signin.set_session_expires_in(bad);
    EXPECT_EQ(client.session(access, 1000).error(), Error::InvalidReply) << bad;
  }
  world.signin.set_session_expires_in(std::nullopt);
  EXPECT_EQ(client.session(access, UINT64_MAX - 30).error(), Error::InvalidReply);

  const std::string account = R"({"id":"emp-0001","name":"x"})";
  struct Case {
    int status;
    std::string body;
    Error expected;
  };
  // A well-formed reply for the wrong client, scope or state is Unauthorized, and the client id is
  // compared with its case. A control character in the name or a fractional lifetime makes the
  // reply itself invalid. A 401 means Expired whatever its body says, which is what lets a resume
  // tell a refreshable session from a 403.
  const Case cases[] = {
      {200, R"({"authenticated":false,"client_id":"tovana-suite-app","scope":"suite.use","account":)" + account +
                R"(,"expires_in":900})",
       Error::Unauthorized},
      {200, R"({"authenticated":true,"client_id":"Tovana-Suite-App","scope":"suite.use","account":)" + account +
                R"(,"expires_in":900})",
       Error::Unauthorized},
      {200, R"({"authenticated":true,"client_id":"tovana-suite-app","scope":"suite","account":)" + account +
                R"(,"expires_in":900})",
       Error::Unauthorized},
      {200, R"({"authenticated":true,"client_id":"tovana-suite-app","scope":"suite.use","account":{"id":"e","name":"a\u0085"},"expires_in":900})",
       Error::InvalidReply},
      {200, R"({"authenticated":true,"client_id":"tovana-suite-app","scope":"suite.use","account":)" + account +
                R"(,"expires_in":1.5})",
       Error::InvalidReply},
      {401, R"({"error":"slow_down"})", Error::Expired},
      {403, "", Error::Unauthorized},
      {503, "", Error::Unavailable},
  };
  for (const auto& c : cases) {
    world.signin.queue(SigninEndpoint::session, json_reply(c.status, c.body));
    auto checked = client.session(access, 0);
    ASSERT_FALSE(checked) << c.body;
    EXPECT_EQ(checked.error(), c.expected) << c.body;
  }
  world.signin.expire_access_tokens();
  EXPECT_EQ(client.session(access, 0).error(), Error::Expired);
}

TEST(ClientResume, KeepsASessionThatOutlivesTheMinimum) {
  World world;
  Client client = make_client(world);
  sign_in(world, client);
  const std::string stored = *world.stored();

  // The session must outlive the minimum, not just reach it: 46 is more than 45, so it is kept,
  // with no rotation and an unchanged store.
  world.signin.set_session_expires_in(46);
  auto kept = client.resume_with_minimum(0, 45);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->valid_until, 46u);
  EXPECT_EQ(world.signin.rotations(), 0u);
  EXPECT_EQ(*world.stored(), stored);

  // Exactly the minimum left: refreshed. The refreshed session reports 46 s.
  world.signin.set_session_expires_in(45);
  // One resume checks the session twice, before and after the refresh. The queued reply answers
  // the first check with 45, and the lifetime of 46 set below answers the second.
  world.signin.queue(SigninEndpoint::session,
                     json_reply(200, R"({"authenticated":true,"client_id":"tovana-suite-app","scope":"suite.use",)"
                                     R"("account":{"id":"emp-0001","name":"สมชาย ใจดี"},"expires_in":45})"));
  world.signin.set_session_expires_in(46);
  auto refreshed = client.resume_with_minimum(0, 45);
  ASSERT_TRUE(refreshed) << error_name(refreshed.error());
  EXPECT_EQ(world.signin.rotations(), 1u);
  EXPECT_NE(*world.stored(), stored);
  // Once the new pair is stored, the pending refresh has done its work and is removed.
  EXPECT_FALSE(pending_of(world));

  // With minimum 0 a passing session is always kept; a 401 refreshes.
  world.signin.set_session_expires_in(std::nullopt);
  ASSERT_TRUE(client.resume_with_minimum(0, 0));
  EXPECT_EQ(world.signin.rotations(), 1u);
  world.signin.expire_access_tokens();
  ASSERT_TRUE(client.resume_with_minimum(0, 0));
  EXPECT_EQ(world.signin.rotations(), 2u);
}

TEST(ClientResume, NothingStoredIsUnauthorized) {
  World world;
  Client client = make_client(world);
  // Without a stored pair there is nothing to check or refresh, so the caller has to sign in anew.
  // A cancelled client reports Cancelled even then.
  EXPECT_EQ(client.resume_with_minimum(0, 45).error(), Error::Unauthorized);
  client.cancel()->store(true);
  EXPECT_EQ(client.resume_with_minimum(0, 45).error(), Error::Cancelled);
}

TEST(ClientResume, RefreshWithRequestIdReuseAfterALostReply) {
  World world;
  Client client = make_client(world);
  sign_in(world, client);
  const std::string first_refresh = refresh_token_of(*world.stored());
  // With the access token expired, the session check inside the resume gets a 401, and that is
  // what makes the client refresh.
  world.signin.expire_access_tokens();

  // The server rotates the pair, but its reply is lost on the way.
  world.signin.lose_next(SigninEndpoint::token, json_reply(503, ""));
  EXPECT_EQ(client.resume_with_minimum(0, 45).error(), Error::Unavailable);
  ASSERT_TRUE(pending_of(world));
  // The store still holds the old token although the server has issued a new pair. The pending
  // request id is what lets the client ask for that pair again.
  EXPECT_EQ(refresh_token_of(*world.stored()), first_refresh);
  EXPECT_EQ(world.signin.rotations(), 1u);

  // The next attempt sends the same request id and gets the same pair.
  auto resumed = client.resume_with_minimum(0, 45);
  ASSERT_TRUE(resumed) << error_name(resumed.error());
  EXPECT_FALSE(pending_of(world));
  EXPECT_EQ(world.signin.rotations(), 1u);
  auto requests = world.signin.refresh_requests();
  ASSERT_EQ(requests.size(), 2u);
  // Each entry is the refresh token together with its request id, so equality means that both were
  // repeated. The rotation count of 1 shows that the server answered with the earlier pair.
  EXPECT_EQ(requests[0], requests[1]);
  EXPECT_EQ(requests[0].first, first_refresh);
  EXPECT_EQ(requests[0].second.size(), 43u);
  const std::string second_refresh = refresh_token_of(*world.stored());
  EXPECT_NE(second_refresh, first_refresh);
  EXPECT_TRUE(world.signin.refresh_token_valid(second_refresh));
}

// The reply of a refresh is lost in one client (a job's session check); a
// fresh client of the same process sends the same token with the same
// request id and gets the pair the server issued, instead of being refused
// as a reuse and signing the employee out.
TEST(ClientResume, FreshClientRepeatsTheRefreshWhoseReplyWasLost) {
  World world;
  {
    Client client = make_client(world);
    sign_in(world, client);
  }
  const std::string first_refresh = refresh_token_of(*world.stored());
  world.signin.expire_access_tokens();
  {
    // This client is destroyed at the end of the block, so the request id can reach the next
    // client through the credential store and not through memory.
    Client job = make_client(world);
    world.signin.lose_next(SigninEndpoint::token, json_reply(503, ""));
    EXPECT_EQ(job.resume_with_minimum(0, 45).error(), Error::Unavailable);
  }
  EXPECT_EQ(world.signin.rotations(), 1u);

  Client fresh = make_client(world);
  auto resumed = fresh.resume_with_minimum(0, 45);
  ASSERT_TRUE(resumed) << error_name(resumed.error());
  EXPECT_EQ(world.signin.rotations(), 1u);
  auto requests = world.signin.refresh_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], requests[0]);
  EXPECT_EQ(requests[0].first, first_refresh);
  EXPECT_FALSE(pending_of(world));  // handled, so removed
  const std::string second_refresh = refresh_token_of(*world.stored());
  EXPECT_NE(second_refresh, first_refresh);
  EXPECT_TRUE(world.signin.refresh_token_valid(second_refresh));
}

// A rotated token sent again with a new request id is still a reuse: the
// server refuses it and the stored pair goes.
TEST(ClientResume, RotatedTokenSentAgainIsStillRefused) {
  World world;
  Client client = make_client(world);
  sign_in(world, client);
  const std::string old_pair = *world.stored();
  world.signin.expire_access_tokens();
  // A short-lived second client rotates the pair, which leaves old_pair out of date and no refresh
  // pending.
  ASSERT_TRUE(make_client(world).resume_with_minimum(0, 45));
  ASSERT_EQ(world.signin.rotations(), 1u);

  // The old pair comes back into the store (a stale copy written back).
  ASSERT_EQ(world.store->store(signin_test::kService, "tovana-suite-app", old_pair), host::CredentialError::none);
  world.signin.expire_access_tokens();
  // The resume gets a 401 for the access token and refreshes with the old token. The earlier
  // pending refresh was removed on success, so a new request id is made, and the server takes it
  // for a reuse instead of a repeat.
  EXPECT_EQ(make_client(world).resume_with_minimum(0, 45).error(), Error::Unauthorized);
  EXPECT_FALSE(world.stored());
  auto requests = world.signin.refresh_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].first, requests[0].first);
  // Same token, different id: this difference separates the refused reuse here from the accepted
  // repeat in the tests above.
  EXPECT_NE(requests[1].second, requests[0].second);
  EXPECT_FALSE(pending_of(world));
}

TEST(ClientResume, NewRequestIdWhenTheStoredTokenChanged) {
  World world;
  Client client = make_client(world);
  Client other = make_client(world);
  sign_in(world, client);
  world.signin.expire_access_tokens();
  // The queued 503 answers in place of the server, so no rotation takes place, but the client
  // cannot know that and has to keep its request id.
  world.signin.queue(SigninEndpoint::token, json_reply(503, ""));
  EXPECT_EQ(client.resume_with_minimum(0, 45).error(), Error::Unavailable);
  ASSERT_TRUE(pending_of(world));
  const std::string lost_id = *pending_of(world);
  // Another client refreshes the stored pair meanwhile.
  ASSERT_TRUE(other.resume_with_minimum(0, 45));
  // The access token is expired again, so that the first client has to refresh as well, this time
  // with a token that is not the one its failed attempt used.
  const std::string rotated = refresh_token_of(*world.stored());
  world.signin.expire_access_tokens();
  ASSERT_TRUE(client.resume_with_minimum(0, 45));
  auto requests = world.signin.refresh_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].first, rotated);
  // A request id belongs to the token it was first sent with. Sending the lost id with the rotated
  // token would mix two different refreshes.
  EXPECT_NE(requests[1].second, lost_id);
  EXPECT_NE(requests[1].second, requests[0].second);
}

TEST(ClientResume, RejectedRefreshRemovesTheStoredPair) {
  World world;
  Client client = make_client(world);
  sign_in(world, client);
  world.signin.expire_access_tokens();
  world.signin.queue(SigninEndpoint::token, json_reply(503, ""));
  EXPECT_EQ(client.resume_with_minimum(0, 45).error(), Error::Unavailable);
  // An unavailable server says nothing about the token, so both the pair and the pending refresh
  // stay for another attempt.
  EXPECT_TRUE(world.stored());
  ASSERT_TRUE(pending_of(world));

  world.signin.expire_refresh_tokens();  // 400 "expired_token"
  // This is a definite refusal: the refresh token can no longer be used, so keeping the pair or
  // the request id would just repeat the failure.
  EXPECT_EQ(client.resume_with_minimum(0, 45).error(), Error::Expired);
  EXPECT_FALSE(world.stored());
  EXPECT_FALSE(pending_of(world));
}

TEST(ClientResume, RejectedRefreshKeepsStateWhenTheClearFails) {
  World world;
  Client client = make_client(world);
  sign_in(world, client);
  world.signin.expire_access_tokens();
  world.signin.queue(SigninEndpoint::token, json_reply(401, ""));
  // The server refuses the refresh, but removing entries from the store fails. The storage error
  // is reported in place of the refusal, because the rejected pair is still there.
  world.store->fail(host::MemoryCredentialStore::Operation::remove, host::CredentialError::other);
  EXPECT_EQ(client.resume_with_minimum(0, 45).error(), Error::StorageUnavailable);
  // Neither entry goes without the other, so a later resume finds the same token with its request
  // id.
  EXPECT_TRUE(pending_of(world));
  EXPECT_TRUE(world.stored());
}

// The pending refresh is stored before the request leaves: when it cannot
// be stored, nothing is sent, so no pair is rotated that a later start could
// not ask for again.
TEST(ClientResume, NothingIsSentWhenThePendingRefreshCannotBeStored) {
  World world;
  Client client = make_client(world);
  sign_in(world, client);
  const std::string before = *world.stored();
  world.signin.expire_access_tokens();
  // The first write of a refresh is the pending entry, so a store that refuses writes stops the
  // call there. Reads still work, which is how the session check gets its token.
  world.store->fail(host::MemoryCredentialStore::Operation::store, host::CredentialError::access_denied);
  EXPECT_EQ(client.resume_with_minimum(0, 45).error(), Error::VaultAccessDenied);
  EXPECT_TRUE(world.signin.refresh_requests().empty());
  EXPECT_EQ(world.signin.rotations(), 0u);
  EXPECT_EQ(*world.stored(), before);

  // Once it can, the request id stored is the one sent.
  world.store->fail(host::MemoryCredentialStore::Operation::store, host::CredentialError::none);
  // The reply is lost so that the pending entry stays in the store, where its id can be compared
  // with the one the server received.
  world.signin.lose_next(SigninEndpoint::token, json_reply(503, ""));
  EXPECT_EQ(client.resume_with_minimum(0, 45).error(), Error::Unavailable);
  auto requests = world.signin.refresh_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].first, refresh_token_of(before));
  // The id in the store equals the id that was sent, so a repeat after a restart would be
  // recognised by the server.
  EXPECT_EQ(pending_of(world), requests[0].second);
}

TEST(ClientResume, RefreshedSessionTooShortIsExpiredButStored) {
  World world;
  Client client = make_client(world);
  sign_in(world, client);
  const std::string before = *world.stored();
  world.signin.expire_access_tokens();
  // The access token is refreshed, but the new session lasts exactly the minimum of 45 and so does
  // not outlive it. A second refresh is not tried; the call ends in Expired.
  world.signin.set_session_expires_in(45);
  EXPECT_EQ(client.resume_with_minimum(0, 45).error(), Error::Expired);
  ASSERT_TRUE(world.stored());
  // The new pair is stored despite the error. The server has already rotated, so falling back to
  // the old refresh token later would count as a reuse.
  EXPECT_NE(*world.stored(), before);
}

TEST(ClientRevoke, AnswersOf200And204SucceedAnd401IsRefused) {
  World world;
  Client client = make_client(world);
  const Secret token("rt.RRRRRRRRRRRRRRRRRRRR");
  EXPECT_TRUE(client.revoke(token));  // the stand-in's own 200
  // A 204 carries no body, so success must not depend on a parsable reply.
  world.signin.queue(SigninEndpoint::revoke, standin::Reply{.status = 204});
  EXPECT_TRUE(client.revoke(token));
  // A 401 on revoke is Unauthorized, while the same status on a session check is Expired: a revoke
  // has no session to refresh.
  world.signin.queue(SigninEndpoint::revoke, json_reply(401, R"({"error":"invalid_client"})"));
  EXPECT_EQ(client.revoke(token).error(), Error::Unauthorized);
  world.signin.queue(SigninEndpoint::revoke, json_reply(500, ""));
  EXPECT_EQ(client.revoke(token).error(), Error::Unavailable);
  auto requests = world.server.requests();
  // No sign-in happens in this test, so the four requests are the four revokes, and a failed one
  // is not retried.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body, R"({"refresh_token":"rt.RRRRRRRRRRRRRRRRRRRR"})");
}

TEST(ClientRandomId, UrlSafeAndFresh) {
  auto a = random_id();
  auto b = random_id();
  ASSERT_TRUE(a && b);
  // These ids serve as refresh request ids. With letters, digits, hyphen and underscore alone,
  // they can stand in a JSON string without escaping.
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  // The cast matters because isalnum is undefined for negative values, which a plain char can
  // hold.
  for (char c : *a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
}

}  // namespace
}  // namespace native_auth
