// The scoped services' calls on the HTTP transport against the stand-in over
// real TLS: the request as sent, the time limit of each path, the body caps
// at their limits, ranged replies checked against the range, refused
// redirects, and every failure mapped to its Error.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "native_auth/transport.h"
#include "signin_world.h"

namespace native_auth::scoped {
namespace {

using signin_test::World;
using standin::Reply;
using std::chrono::seconds;

constexpr std::string_view kBearer = "tc.capability-under-test";

Result<ScopedReply> call(const World& world, Method method, std::string_view path, std::string_view body = {},
                         ContentKind content = ContentKind::Json, std::optional<ByteRange> range = std::nullopt) {
  return HttpTransport::for_signin(world.settings).service(method, path, kBearer, body, content, range);
}

std::shared_ptr<const Settings> changed(const World& world, const std::function<void(Settings&)>& change) {
  auto s = std::make_shared<Settings>(*world.settings);
  change(*s);
  return s;
}

TEST(ServiceTransport, RequestAsSent) {
  World world;
  world.server.reply("GET", "/cloud/tovana/v1/list", Reply{.body = "{}"});
  world.server.reply("POST", "/api/native-assistant/v2/turn", Reply{.body = "{}"});
  world.server.reply("PUT", "/cloud/tovana/v1/uploads/u/chunks/1", Reply{.body = "{}"});
  world.server.reply("DELETE", "/cloud/tovana/v1/uploads/u", Reply{.body = "{}"});

  ASSERT_TRUE(call(world, Method::Get, "/cloud/tovana/v1/list?folder=a%20b&view=mine", "ignored"));
  ASSERT_TRUE(call(world, Method::Post, "/api/native-assistant/v2/turn", R"({"turn":1})"));
  ASSERT_TRUE(call(world, Method::Put, "/cloud/tovana/v1/uploads/u/chunks/1", std::string("\0\1\2", 3),
                   ContentKind::OctetStream));
  ASSERT_TRUE(call(world, Method::Delete, "/cloud/tovana/v1/uploads/u", "ignored"));

  const auto requests = world.server.requests();
  ASSERT_EQ(requests.size(), 4u);
  struct Expected {
    const char* method;
    const char* target;
    const char* content_type;
    std::string body;
  };
  const Expected expected[] = {
      {"GET", "/cloud/tovana/v1/list?folder=a%20b&view=mine", "application/json", ""},
      {"POST", "/api/native-assistant/v2/turn", "application/json", R"({"turn":1})"},
      {"PUT", "/cloud/tovana/v1/uploads/u/chunks/1", "application/octet-stream", std::string("\0\1\2", 3)},
      {"DELETE", "/cloud/tovana/v1/uploads/u", "application/json", ""},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].target);
    EXPECT_EQ(requests[i].method, expected[i].method);
    EXPECT_EQ(requests[i].target, expected[i].target);
    EXPECT_EQ(requests[i].header("host"), "services.test");
    EXPECT_EQ(requests[i].header("authorization"), "Bearer " + std::string(kBearer));
    EXPECT_EQ(requests[i].header("content-type"), expected[i].content_type);
    EXPECT_EQ(requests[i].header("user-agent"), "Tovana-Scoped-Services/1");
    EXPECT_EQ(requests[i].body, expected[i].body);
    EXPECT_FALSE(requests[i].header("range"));
  }
}

TEST(ServiceTransport, TimeLimitOfEachPath) {
  struct Case {
    std::string_view path;
    bool ranged;
    ContentKind content;
    long limit;
  };
  const Case cases[] = {
      {"/api/native-assistant/v2/turn", false, ContentKind::Json, 90},
      {"/api/native-assistant/v2/turn", true, ContentKind::OctetStream, 90},
      {"/api/native-assistant/v2/turn/", false, ContentKind::Json, 30},
      {"/cloud/tovana/v1/uploads/0b6a2c4e-1d3f-4a5b-8c7d-9e0f1a2b3c4d/complete", false, ContentKind::Json, 600},
      {"/complete", true, ContentKind::OctetStream, 600},
      {"/completed", false, ContentKind::Json, 30},
      {"/cloud/tovana/v1/uploads/u/chunks/3", false, ContentKind::OctetStream, 120},
      {"/cloud/tovana/v1/items/i/content?dl=1", true, ContentKind::Json, 120},
      {"/cloud/tovana/v1/list?folder=f", false, ContentKind::Json, 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service_time_limit(c.path, c.ranged, c.content), seconds(c.limit)) << c.path;
  }
}

TEST(ServiceTransport, AStalledReplyEndsAtItsTimeLimit) {
  World world;
  auto gate = std::make_shared<standin::Gate>();
  world.server.reply("GET", "/cloud/tovana/v1/list", Reply{.body = "{}", .stall = standin::Stall{gate}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call(world, Method::Get, "/cloud/tovana/v1/list").error(), Error::Unavailable);
  const auto took = std::chrono::steady_clock::now() - started;
  gate->open();
  EXPECT_GE(took, std::chrono::milliseconds(29500));
  EXPECT_LT(took, seconds(90));
}

TEST(ServiceTransport, BodyCapsAtTheirLimits) {
  World world;
  struct Case {
    int status;
    std::size_t size;
    bool chunked;
    bool accepted;
  };
  const Case cases[] = {
      {200, 2097152, false, true}, {200, 2097153, false, false}, {200, 2097153, true, false},
      {404, 16384, false, true},   {404, 16385, false, false},   {500, 16385, true, false},
      {201, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.size) + (c.chunked ? " chunked" : ""));
    world.server.reply("GET", "/cloud/tovana/v1/list",
                       Reply{.status = c.status, .body = std::string(c.size, 'x'), .chunked = c.chunked});
    auto reply = call(world, Method::Get, "/cloud/tovana/v1/list");
    ASSERT_EQ(reply.ok(), c.accepted);
    if (reply) {
      EXPECT_EQ(reply->status, c.status);
      EXPECT_EQ(reply->body.size(), c.size);
    } else {
      EXPECT_EQ(reply.error(), Error::InvalidReply);
    }
  }
}

TEST(ServiceTransport, RangedRepliesMustBeThePartAskedFor) {
  World world;
  struct Case {
    const char* name;
    ByteRange range;
    Reply reply;
    bool accepted;
    std::optional<std::string> range_header;
  };
  const std::string part(50, 'p');
  const Case cases[] = {
      {"206 of the part", {100, 50, 1000}, Reply{.status = 206, .headers = {{"Content-Range", "bytes 100-149/1000"}}, .body = part},
       true, "bytes=100-149"},
      {"206 of unknown total", {100, 50, 1000}, Reply{.status = 206, .headers = {{"Content-Range", "bytes 100-149/*"}}, .body = part},
       false, "bytes=100-149"},
      {"206 without content range", {100, 50, 1000}, Reply{.status = 206, .body = part}, false, "bytes=100-149"},
      {"206 one byte short", {100, 50, 1000},
       Reply{.status = 206, .headers = {{"Content-Range", "bytes 100-149/1000"}}, .body = std::string(49, 'p')}, false,
       "bytes=100-149"},
      {"206 one byte long", {100, 50, 1000},
       Reply{.status = 206, .headers = {{"Content-Range", "bytes 100-149/1000"}}, .body = std::string(51, 'p')}, false,
       "bytes=100-149"},
      {"200 of the whole file", {0, 1000, 1000}, Reply{.status = 200, .body = std::string(1000, 'w')}, true,
       "bytes=0-999"},
      {"200 of the whole file for a part", {0, 999, 1000}, Reply{.status = 200, .body = std::string(1000, 'w')}, false,
       "bytes=0-998"},
      {"200 of a part from an offset", {10, 990, 1000}, Reply{.status = 200, .body = std::string(990, 'w')}, false,
       "bytes=10-999"},
      {"other 2xx", {0, 50, 50}, Reply{.status = 203, .body = part}, false, "bytes=0-49"},
      {"empty range, 200 empty", {0, 0, 0}, Reply{.status = 200}, true, std::nullopt},
      {"empty range, 200 empty of a file", {0, 0, 10}, Reply{.status = 200}, false, std::nullopt},
      {"empty range, 206", {0, 0, 0}, Reply{.status = 206, .headers = {{"Content-Range", "bytes 0--1/0"}}}, false,
       std::nullopt},
      {"empty range, 204", {0, 0, 0}, Reply{.status = 204}, false, std::nullopt},
      {"error status unchecked", {100, 50, 1000}, Reply{.status = 416, .body = "no such range"}, true,
       "bytes=100-149"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.server.reply("GET", "/cloud/tovana/v1/items/i/content", c.reply);
    const std::size_t before = world.server.request_count();
    auto reply = call(world, Method::Get, "/cloud/tovana/v1/items/i/content?dl=1", {}, ContentKind::Json, c.range);
    ASSERT_EQ(reply.ok(), c.accepted) << (reply ? "" : error_name(reply.error()));
    if (reply) {
      EXPECT_EQ(reply->status, c.reply.status);
      EXPECT_EQ(reply->text(), c.reply.body);
    } else {
      EXPECT_EQ(reply.error(), Error::InvalidReply);
    }
    ASSERT_EQ(world.server.request_count(), before + 1);
    EXPECT_EQ(world.server.requests().back().header("range"), c.range_header);
  }
}

TEST(ServiceTransport, ContentRangeKeptOnlyWhenPlain) {
  World world;
  struct Case {
    std::string value;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"bytes 0-9/10", "bytes 0-9/10"},
      {"bytes\t0-9/10", "bytes\t0-9/10"},
      {"bytes 0-9/10\x7f", std::nullopt},
      {"bytes 0-9/\xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) {
    world.server.reply("GET", "/x", Reply{.status = 200, .headers = {{"Content-Range", c.value}}, .body = "{}"});
    auto reply = call(world, Method::Get, "/x");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->content_range, c.kept);
  }
  world.server.reply("GET", "/x", Reply{.status = 200, .body = "{}"});
  auto reply = call(world, Method::Get, "/x");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->content_range);
}

TEST(ServiceTransport, RedirectsAreRefusedAndNotFollowed) {
  World world;
  world.server.reply("GET", "/elsewhere", Reply{.body = "followed"});
  for (int status : {300, 301, 302, 303, 307, 308, 399}) {
    world.server.reply("POST", "/moved",
                       Reply{.status = status, .headers = {{"Location", "https://services.test/elsewhere"}}, .body = "m"});
    EXPECT_EQ(call(world, Method::Post, "/moved", "{}").error(), Error::InvalidReply) << status;
  }
  for (const auto& r : world.server.requests()) EXPECT_NE(r.path, "/elsewhere");
}

TEST(ServiceTransport, ErrorStatusesAreReplies) {
  World world;
  for (int status : {400, 401, 403, 404, 429, 500, 503}) {
    world.server.reply("GET", "/x", Reply{.status = status, .body = R"({"error":"e"})"});
    auto reply = call(world, Method::Get, "/x");
    ASSERT_TRUE(reply) << status;
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->text(), R"({"error":"e"})");
  }
}

TEST(ServiceTransport, FailuresToReachOrReadTheServerAreUnavailable) {
  World world;
  const std::uint16_t unused = signin_test::unused_port();
  ASSERT_NE(unused, 0);
  const std::string closed_port = std::to_string(unused);

  const standin::CertificateAuthority other_ca("Another CA");
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
  };
  const Case cases[] = {
      {"connection refused", [&](Settings& s) { s.connect_to = {"services.test:443:127.0.0.1:" + closed_port}; }},
      {"name not resolved",
       [](Settings& s) {
         s.services_host = "no-such-host.invalid";
         s.connect_to.clear();
       }},
      {"certificate of an untrusted CA", [&](Settings& s) { s.trust_roots_pem = other_ca.certificate_pem(); }},
  };
  world.server.reply("GET", "/x", Reply{.body = "{}"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = HttpTransport::for_signin(changed(world, c.change))
                     .service(Method::Get, "/x", kBearer, {}, ContentKind::Json, std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), Error::Unavailable);
  }
  EXPECT_EQ(world.server.request_count(), 0u);

  // The connection closed in the middle of the body.
  world.server.reply("GET", "/x", Reply{.body = std::string(1000, 'x'), .close_after = 10});
  EXPECT_EQ(call(world, Method::Get, "/x").error(), Error::Unavailable);
}

TEST(ServiceTransport, ACancelEndsTheExchangeAtOnce) {
  World world;
  auto gate = std::make_shared<standin::Gate>();
  world.server.reply("POST", "/api/native-assistant/v2/turn", Reply{.body = "{}", .stall = standin::Stall{gate}});
  std::atomic<bool> cancel{false};
  std::optional<Result<ScopedReply>> result;
  std::thread caller([&] {
    result = HttpTransport::for_signin(world.settings)
                 .service(Method::Post, kTurnPath, kBearer, "{}", ContentKind::Json, std::nullopt, &cancel);
  });
  ASSERT_TRUE(world.server.wait_for_stalled(1, seconds(20)));
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel = true;
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, seconds(10));
  gate->open();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), Error::Cancelled);
}

}  // namespace
}  // namespace native_auth::scoped
