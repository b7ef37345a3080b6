// The sign-in HTTP transport against the stand-in over real TLS: endpoints and
// headers, the reply cap, refused redirects, error statuses returned as
// replies, and the mapping of network failures.
#include <gtest/gtest.h>

#include "native_auth/transport.h"
#include "signin_world.h"

namespace native_auth {
namespace {

using signin_test::World;
using standin::SigninEndpoint;

Request session_request(std::string_view token = "at.AAAAAAAAAAAAAAAAAAAA") {
  Request r;
  r.endpoint = Endpoint::Session;
  r.bearer = SecureString(token);
  return r;
}

Request post_request(Endpoint endpoint, std::string_view body = "{}") {
  Request r;
  r.endpoint = endpoint;
  r.body = SecureString(body);
  return r;
}

TEST(Transport, EndpointsMethodsAndHeaders) {
  World world;
  HttpTransport transport = HttpTransport::for_signin(world.settings);
  for (Endpoint e : {Endpoint::Start, Endpoint::Poll, Endpoint::Token, Endpoint::Revoke}) {
    auto reply = transport.send(post_request(e, R"({"x":"y"})"));
    ASSERT_TRUE(reply) << path_name(e);
  }
  Request with_bearer = post_request(Endpoint::Revoke);
  with_bearer.bearer = SecureString("at.BBBBBBBBBBBBBBBBBBBB");
  ASSERT_TRUE(transport.send(std::move(with_bearer)));
  ASSERT_TRUE(transport.send(session_request()));

  auto requests = world.server.requests();
  ASSERT_EQ(requests.size(), 6u);
  const char* paths[] = {"/native-auth/v1/start", "/native-auth/v1/poll", "/native-auth/v1/token",
                         "/native-auth/v1/revoke", "/native-auth/v1/revoke", "/native-auth/v1/session"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(requests[i].path, paths[i]);
    EXPECT_EQ(requests[i].header("user-agent"), "Tovana-Native-Auth/1");
    EXPECT_EQ(requests[i].header("host"), "signin.test");
  }
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].header("content-type"), "application/json");
  }
  EXPECT_EQ(requests[0].body, R"({"x":"y"})");
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_EQ(requests[4].header("authorization"), "Bearer at.BBBBBBBBBBBBBBBBBBBB");
  EXPECT_EQ(requests[5].method, "GET");
  EXPECT_EQ(requests[5].header("authorization"), "Bearer at.AAAAAAAAAAAAAAAAAAAA");
  EXPECT_TRUE(requests[5].body.empty());
}

TEST(Transport, MissingBodyOrBearerSendsNothing) {
  World world;
  HttpTransport transport = HttpTransport::for_signin(world.settings);
  Request no_bearer;
  no_bearer.endpoint = Endpoint::Session;
  EXPECT_EQ(transport.send(std::move(no_bearer)).error(), Error::InvalidRequest);
  for (Endpoint e : {Endpoint::Start, Endpoint::Poll, Endpoint::Token, Endpoint::Revoke}) {
    Request no_body;
    no_body.endpoint = e;
    no_body.bearer = SecureString("at.AAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(transport.send(std::move(no_body)).error(), Error::InvalidRequest);
  }
  EXPECT_EQ(world.server.request_count(), 0u);
}

TEST(Transport, ReplyBodyCap) {
  World world;
  HttpTransport transport = HttpTransport::for_signin(world.settings);
  struct Case {
    int status;
    std::size_t size;
    bool accepted;
  };
  const Case cases[] = {{200, 16384, true}, {200, 16385, false}, {404, 16384, true},
                        {404, 16385, false}, {200, 1000000, false}, {200, 0, true}};
  for (const auto& c : cases) {
    world.signin.queue(SigninEndpoint::session, standin::Reply{.status = c.status, .body = std::string(c.size, 'x')});
    auto reply = transport.send(session_request());
    ASSERT_EQ(reply.ok(), c.accepted) << c.status << " " << c.size;
    if (reply) {
      EXPECT_EQ(reply->body.size(), c.size);
      EXPECT_EQ(reply->status, c.status);
    } else {
      EXPECT_EQ(reply.error(), Error::InvalidReply);
    }
  }
}

TEST(Transport, EveryRedirectStatusIsRefused) {
  World world;
  HttpTransport transport = HttpTransport::for_signin(world.settings);
  world.server.reply("GET", "/elsewhere", standin::Reply{.status = 200, .body = "followed"});
  for (int status = 300; status <= 399; ++status) {
    world.signin.queue(SigninEndpoint::session,
                       standin::Reply{.status = status,
                                      .headers = {{"Location", "https://signin.test/elsewhere"}},
                                      .body = "moved"});
    auto reply = transport.send(session_request());
    ASSERT_FALSE(reply) << status;
    EXPECT_EQ(reply.error(), Error::InvalidReply) << status;
  }
  for (const auto& r : world.server.requests()) EXPECT_NE(r.path, "/elsewhere");
}

TEST(Transport, ErrorStatusesAreReplies) {
  World world;
  HttpTransport transport = HttpTransport::for_signin(world.settings);
  for (int status : {400, 401, 403, 429, 500, 503}) {
    world.signin.queue(SigninEndpoint::poll, standin::Reply{.status = status, .body = R"({"error":"e"})"});
    auto reply = transport.send(post_request(Endpoint::Poll));
    ASSERT_TRUE(reply) << status;
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->text(), R"({"error":"e"})");
  }
}

TEST(Transport, NetworkFailures) {
  World world;
  const std::uint16_t closed_port = signin_test::unused_port();
  ASSERT_NE(closed_port, 0);

  auto with = [&](auto change) {
    auto s = std::make_shared<Settings>(*world.settings);
    change(*s);
    return std::shared_ptr<const Settings>(std::move(s));
  };
  auto refused = with([&](Settings& s) { s.connect_to = {"signin.test:443:127.0.0.1:" + std::to_string(closed_port)}; });
  EXPECT_EQ(HttpTransport::for_signin(refused).send(session_request()).error(), Error::Unavailable);

  auto unresolvable = with([](Settings& s) {
    s.signin_host = "no-such-host.invalid";
    s.connect_to.clear();
  });
  EXPECT_EQ(HttpTransport::for_signin(unresolvable).send(session_request()).error(), Error::Unavailable);

  standin::CertificateAuthority other_ca("Another CA");
  auto untrusted = with([&](Settings& s) { s.trust_roots_pem = other_ca.certificate_pem(); });
  EXPECT_EQ(HttpTransport::for_signin(untrusted).send(session_request()).error(), Error::InvalidReply);

  // A server that stalls past the whole-exchange time-out.
  auto gate = std::make_shared<standin::Gate>();
  world.signin.queue(SigninEndpoint::session, standin::Reply{.status = 200, .body = "{}", .stall = standin::Stall{gate}});
  HttpTransport quick(world.settings, HttpConfig{"Tovana-Native-Auth/1", std::chrono::seconds(1), std::chrono::seconds(1)});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(quick.send(session_request()).error(), Error::Unavailable);
  // The stall never ends by itself: ending at all is the time-out's work.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  gate->open();

  // A connection closed in the middle of the body.
  world.signin.queue(SigninEndpoint::session, standin::Reply{.status = 200, .body = std::string(1000, 'x'), .close_after = 10});
  EXPECT_EQ(HttpTransport::for_signin(world.settings).send(session_request()).error(), Error::Unavailable);
}

TEST(Transport, MonitorConfiguration) {
  World world;
  HttpTransport monitor = HttpTransport::for_monitor(world.settings);
  EXPECT_EQ(monitor.config().total, std::chrono::seconds(5));
  EXPECT_EQ(monitor.config().connect, std::chrono::seconds(5));
  EXPECT_EQ(monitor.config().user_agent, "Tovana-Native-Auth/1");
  HttpTransport signin = HttpTransport::for_signin(world.settings);
  EXPECT_EQ(signin.config().total, std::chrono::seconds(30));
  EXPECT_EQ(signin.config().connect, std::chrono::seconds(5));
  // The monitor's 5 s bound holds against a stalled server.
  auto gate = std::make_shared<standin::Gate>();
  world.signin.queue(SigninEndpoint::session, standin::Reply{.status = 200, .stall = standin::Stall{gate}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(monitor.send(session_request()).error(), Error::Unavailable);
  const auto took = std::chrono::steady_clock::now() - started;
  // At least the 5 s, and well short of the sign-in's 30 s, with room for a
  // loaded machine.
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::seconds(20));
  gate->open();
}

TEST(Post, WritesCompactJsonInNameOrder) {
  host::json::Value value = host::json::Value::object();
  value[SecureString("z")] = SecureString("last");
  value[SecureString("a")] = SecureString("สวัสดี");
  value[SecureString("m")] = SecureString("line\nbreak \"quoted\"");
  auto request = post(Endpoint::Token, std::move(value));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->endpoint, Endpoint::Token);
  EXPECT_FALSE(request->bearer);
  ASSERT_TRUE(request->body);
  EXPECT_EQ(host::view(*request->body), "{\"a\":\"สวัสดี\",\"m\":\"line\\nbreak \\\"quoted\\\"\",\"z\":\"last\"}");

  host::json::Value bad = host::json::Value::object();
  bad[SecureString("x")] = SecureString("\xff");
  EXPECT_EQ(post(Endpoint::Start, std::move(bad)).error(), Error::InvalidRequest);
}

}  // namespace
}  // namespace native_auth
