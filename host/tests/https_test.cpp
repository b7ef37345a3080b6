// The HTTPS core against the in-process stand-in server, over real TLS on
// 127.0.0.1, with a CA made for the test run.
#include "host/https.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <random>

#include "standin/pki.h"
#include "standin/server.h"

namespace {

using host::https::Outcome;
using host::https::Request;
using host::https::Response;
using standin::Reply;
using namespace std::chrono_literals;

// Members are initialised in the order they are declared, so the authority must stay above the
// identity it issues.
struct TestPki {
  standin::CertificateAuthority ca{"Test CA"};
  standin::ServerIdentity identity = ca.issue(standin::default_server_names());
};

// The static is built on the first call and then shared by every test in the process. The server
// identity and the trust roots therefore come from the same authority, which a successful
// handshake depends on.
const TestPki& pki() {
  static const TestPki made;
  return made;
}

// The same seed gives the same bytes on every run, so a failure can be repeated. One engine step
// makes one byte, so a shorter body is a prefix of a longer one made with the same seed. A size of
// 0 gives an empty string.
std::string random_bytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

// A port on 127.0.0.1 that refuses connections: bound, never listening, and
// held for as long as the object lives so nobody else takes it.
class RefusingPort {
 public:
  // Binding to port 0 lets the kernel pick a free port, and getsockname then reads back which one
  // it chose. Without a listen call, a connection attempt to that port is refused at once instead
  // of waiting for a time-out.
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // The empty braces zero the structure, which is what leaves the port at 0 for the bind below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot reserve a port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Sets a flag when the scope ends, on every path.
struct SetOnExit {
  // Held by reference, so the flag must be declared before this object and outlive it.
  std::atomic<bool>& flag;
  ~SetOnExit() { flag = true; }
};

// The framework makes a new fixture for each test, so each one starts with its own server and an
// empty request log. Within one test the server is shared by all cases of a loop, which is why the
// loops compare counts or look at the last log entry.
class HttpsTest : public ::testing::Test {
 protected:
  // Builds a request that is valid as it stands; tests then change only the field they are about.
  // The address names updates.test, while the connect-to entry leads the connection to the local
  // server, so certificate and Host checks still see the real name. The time-outs bound a test
  // that hangs.
  Request request(std::string_view url) const {
    Request r;
    r.url = url;
    r.trust_roots_pem = pki().ca.certificate_pem();
    r.connect_to = {route_};
    r.connect_timeout = 5s;
    r.total_timeout = 30s;
    return r;
  }

  // The server must come before the route, because the route is asked from it during construction.
  standin::Server server{pki().identity};
  const std::string route_ = server.connect_to("updates.test");
};

TEST_F(HttpsTest, GetReturnsStatusHeadersAndBody) {
  server.reply("GET", "/native-updates/photo/universal-apple-darwin/latest.json",
               Reply{.headers = {{"Content-Type", "application/json"}, {"Retry-After", "7"}}, .body = "{\"a\":1}"});
  Request r = request("https://updates.test/native-updates/photo/universal-apple-darwin/latest.json");
  r.user_agent = "Tovana-Desktop/0.1";

  const Response response = host::https::perform(r);

  ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"a\":1}");
  // The text {"a":1} is seven bytes long, and the same 7 is expected from the content-length
  // header below.
  EXPECT_EQ(response.body_bytes, 7u);
  EXPECT_EQ(response.header("retry-after"), "7");
  // Names are asked for in a different case from the one sent, because header lookup has to ignore
  // case.
  EXPECT_EQ(response.header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(response.header("content-length"), "7");
  EXPECT_FALSE(response.header("x-absent").has_value());

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].header("User-Agent"), "Tovana-Desktop/0.1");
  EXPECT_EQ(log[0].header("Host"), "updates.test");
  EXPECT_TRUE(log[0].body.empty());
}

// Checks what reaches the server, not what comes back. The cases mix methods with empty, short and
// 3000-byte binary bodies, so a body treated as text or dropped when empty would show up in the
// comparison.
TEST_F(HttpsTest, SendsMethodHeadersAndBodyAsGiven) {
  struct Case {
    std::string_view method;
    std::string body;
    std::optional<std::string_view> content_type;
  };
  const Case cases[] = {
      {"POST", "{\"device_code\":\"x\"}", "application/json"},
      {"POST", "{}", std::nullopt},  // no form type of the client's own
      {"POST", "", "application/json"},
      {"PUT", random_bytes(3000), "application/octet-stream"},
      {"PATCH", "p", "application/json"},
      {"DELETE", "", "application/json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.body.size()) + " bytes");
    server.reply(std::string(c.method), "/echo", Reply{.status = 204});
    Request r = request("https://updates.test/echo");
    r.method = c.method;
    r.body = c.body;
    // The header is added only when the case has one; the case without it proves that no content
    // type appears unasked.
    if (c.content_type) r.headers.push_back({"content-type", *c.content_type});
    r.headers.push_back({"authorization", "Bearer tvn_at_secret"});
    // The log keeps growing over the cases, so each one is measured against the count before its
    // call: exactly one more request must have arrived.
    const std::size_t before = server.request_count();

    const Response response = host::https::perform(r);

    ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
    EXPECT_EQ(response.status, 204);
    const auto log = server.requests();
    ASSERT_EQ(log.size(), before + 1);
    const auto& got = log.back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.body);
    // An empty optional equals only another empty optional, so for the case without a type this
    // demands that the header is absent, not merely blank.
    EXPECT_EQ(got.header("content-type"), c.content_type ? std::optional<std::string>(*c.content_type) : std::nullopt);
    EXPECT_EQ(got.header("authorization"), "Bearer tvn_at_secret");
    // An Expect header would make the client wait for the server's go-ahead before sending the
    // body.
    EXPECT_FALSE(got.header("expect").has_value());
  }
}

// The outcome tells whether an HTTP exchange completed, and the status tells what the server
// answered. A 500 is therefore still Outcome::ok, and callers have to look at both.
TEST_F(HttpsTest, ErrorStatusesComeBackWithTheirBody) {
  for (int status : {400, 401, 404, 429, 500, 503}) {
    SCOPED_TRACE(status);
    server.reply("GET", "/status", Reply{.status = status, .body = "error body " + std::to_string(status)});
    const Response response = host::https::perform(request("https://updates.test/status"));
    ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(host::view(response.body), "error body " + std::to_string(status));
  }
}

TEST_F(HttpsTest, RedirectComesBackAsStatusAndIsNotFollowed) {
  // The target of the redirect really answers, so a client that followed it would come back with
  // status 200 and this body instead of failing unnoticed.
  server.reply("GET", "/elsewhere", Reply{.body = "followed"});
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    server.reply("GET", "/moved",
                 Reply{.status = status, .headers = {{"Location", "https://updates.test/elsewhere"}}, .body = "moved"});
    const std::size_t before = server.request_count();

    const Response response = host::https::perform(request("https://updates.test/moved"));

    ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.header("location"), "https://updates.test/elsewhere");
    // The server sends "moved" as the body, but the body of a redirect is not handed to the
    // caller.
    EXPECT_TRUE(response.body.empty());
    ASSERT_EQ(server.request_count(), before + 1);
    EXPECT_EQ(server.requests().back().path, "/moved");
  }
}

TEST(HttpsTrust, OnlyTheGivenRootsAreTrusted) {
  // This authority issues for the same server names as the trusted one, so the issuer is the only
  // thing wrong with its certificate.
  const standin::CertificateAuthority untrusted("Untrusted CA");
  struct Case {
    const char* name;
    standin::ServerIdentity identity;
    std::string roots;
    Outcome expected;
  };
  const Case cases[] = {
      {"certificate from the trusted CA", pki().identity, pki().ca.certificate_pem(), Outcome::ok},
      {"certificate from another CA", untrusted.issue(standin::default_server_names()), pki().ca.certificate_pem(),
       Outcome::tls_failed},
      {"certificate for another name", pki().ca.issue({"other.test", "127.0.0.1"}), pki().ca.certificate_pem(),
       Outcome::tls_failed},
      {"roots of another CA", pki().identity, untrusted.certificate_pem(), Outcome::tls_failed},
      {"no roots given: the system's public roots", pki().identity, "", Outcome::tls_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Server server(c.identity);
    server.reply("GET", "/", Reply{.body = "hello"});
    const std::string route = server.connect_to("updates.test");
    // Built without the fixture's helper, so the time-outs keep their defaults. The first case
    // succeeding shows that those defaults make a valid request.
    Request r;
    r.url = "https://updates.test/";
    r.trust_roots_pem = c.roots;
    r.connect_to = {route};

    const Response response = host::https::perform(r);

    EXPECT_EQ(response.outcome, c.expected) << response.error;
    if (c.expected == Outcome::ok) {
      EXPECT_EQ(response.body, "hello");
    } else {
      // The handshake fails before any HTTP is spoken, so there is no status to report.
      EXPECT_EQ(response.status, 0);
      EXPECT_FALSE(response.error.empty());
      EXPECT_EQ(server.request_count(), 0u);  // no request went over an unverified channel
    }
  }
}

// Both caps are inclusive: 16384 bytes pass and 16385 fail. The status picks the cap, so a 503
// with 16384 bytes is too large although the same size passes with a 200. Sized and chunked
// replies must agree, since only the first kind announces its length up front.
TEST_F(HttpsTest, BodyCapsHoldAtTheirLimit) {
  struct Case {
    int status;
    bool chunked;
    std::size_t size;
    Outcome expected;
  };
  // max_body 16384 for 2xx, max_error_body 100 for the rest.
  const Case cases[] = {
      {200, false, 16384, Outcome::ok}, {200, false, 16385, Outcome::too_large},
      {200, true, 16384, Outcome::ok},  {200, true, 16385, Outcome::too_large},
      {200, false, 0, Outcome::ok},     {404, false, 100, Outcome::ok},
      {404, false, 101, Outcome::too_large}, {404, true, 101, Outcome::too_large},
      {503, false, 16384, Outcome::too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.chunked ? " chunked " : " sized ") + std::to_string(c.size));
    const std::string body = random_bytes(c.size);
    server.reply("GET", "/body", Reply{.status = c.status, .body = body, .chunked = c.chunked});
    Request r = request("https://updates.test/body");
    r.max_body = 16384;
    r.max_error_body = 100;

    const Response response = host::https::perform(r);

    ASSERT_EQ(response.outcome, c.expected) << response.error;
    // The head has arrived by the time a body is found too large, so the status is kept even in
    // the failing cases.
    EXPECT_EQ(response.status, c.status);
    if (c.expected == Outcome::ok) {
      EXPECT_EQ(host::view(response.body), body);
    } else {
      // A body over the cap is dropped whole; the caller never gets a shortened one that could
      // pass for complete.
      EXPECT_TRUE(response.body.empty());
      EXPECT_FALSE(response.error.empty());
    }
  }
}

// Records what a sink is given, both the joined bytes and the size of each piece, so tests can
// check the boundaries as well as the content.
struct Pieces {
  std::vector<std::size_t> sizes;
  std::string bytes;
  host::https::Sink sink() {
    // The sink captures this object's address, so the object must stay in place and outlive the
    // transfer.
    return [this](std::span<const unsigned char> piece) {
      sizes.push_back(piece.size());
      bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      return true;
    };
  }
};

TEST_F(HttpsTest, SinkReceivesEveryByteInChunkSizedPieces) {
  // This is 200000 bytes: three full pieces of 65536 and a remainder of 3392. The remainder shows
  // that a short last piece is still delivered at the end.
  const std::string body = random_bytes(3 * 65536 + 3392);
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "sized");
    server.reply("GET", "/package.zip", Reply{.body = body, .chunked = chunked});
    Pieces pieces;
    Request r = request("https://updates.test/package.zip");
    // The cap equals the body size exactly, so this also holds the inclusive limit for streamed
    // bodies.
    r.max_body = body.size();
    r.sink = pieces.sink();

    const Response response = host::https::perform(r);

    ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
    EXPECT_EQ(pieces.sizes, (std::vector<std::size_t>{65536, 65536, 65536, 3392}));
    // Comparing inside EXPECT_TRUE keeps a failure from printing 200000 random bytes.
    EXPECT_TRUE(pieces.bytes == body);
    EXPECT_TRUE(response.body.empty());
    // With a sink the body stays empty, and this count is what tells how much was delivered.
    EXPECT_EQ(response.body_bytes, body.size());
  }
}

TEST_F(HttpsTest, SinkNeverGetsThePieceThatCrossesTheCap) {
  // One byte over the cap of 100000 set below. The first 65536 bytes fit; the remaining 34465
  // would bring the total to 100001, so that piece must be withheld.
  const std::string body = random_bytes(100001);
  struct Case {
    bool chunked;
    std::vector<std::size_t> delivered;
  };
  // With a declared length the reply is refused at its head; without one,
  // the first whole piece below the cap is delivered and the next is not.
  for (const Case& c : {Case{false, {}}, Case{true, {65536}}}) {
    SCOPED_TRACE(c.chunked ? "chunked" : "sized");
    server.reply("GET", "/package.zip", Reply{.body = body, .chunked = c.chunked});
    Pieces pieces;
    Request r = request("https://updates.test/package.zip");
    r.max_body = 100000;
    r.sink = pieces.sink();

    const Response response = host::https::perform(r);

    EXPECT_EQ(response.outcome, Outcome::too_large) << response.error;
    EXPECT_EQ(pieces.sizes, c.delivered);
    // Whatever was delivered must be the exact start of the body; for the sized case that is the
    // empty string.
    EXPECT_TRUE(pieces.bytes == body.substr(0, pieces.bytes.size()));
  }
}

// The body of an error reply goes into the response as usual, so an error page never ends up in a
// file the sink is writing.
TEST_F(HttpsTest, SinkTakesOnlySuccessBodies) {
  server.reply("GET", "/package.zip", Reply{.status = 404, .body = "missing"});
  Pieces pieces;
  Request r = request("https://updates.test/package.zip");
  r.sink = pieces.sink();

  const Response response = host::https::perform(r);

  ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "missing");
  EXPECT_TRUE(pieces.sizes.empty());
}

TEST_F(HttpsTest, SinkCanStopTheTransfer) {
  // Long enough for five pieces of 65536 or less, so exactly one call shows that nothing more is
  // delivered after the sink returns false.
  server.reply("GET", "/package.zip", Reply{.body = random_bytes(300000)});
  int calls = 0;
  Request r = request("https://updates.test/package.zip");
  r.sink = [&calls](std::span<const unsigned char>) {
    ++calls;
    return false;
  };

  const Response response = host::https::perform(r);

  EXPECT_EQ(response.outcome, Outcome::sink_stopped);
  EXPECT_EQ(calls, 1);
}

TEST_F(HttpsTest, RefusedConnectionIsAConnectFailure) {
  RefusingPort refusing;
  // The entry reads as host and port of the address, then the address and port to connect to
  // instead. The refusing port stays reserved until the test ends.
  const std::string route = "updates.test:443:127.0.0.1:" + std::to_string(refusing.port());
  Request r = request("https://updates.test/");
  r.connect_to = {route};

  const Response response = host::https::perform(r);

  EXPECT_EQ(response.outcome, Outcome::connect_failed) << response.error;
  EXPECT_EQ(response.status, 0);
}

TEST_F(HttpsTest, UnresolvableHostIsAConnectFailure) {
  // The .invalid domain is reserved and never resolves. The connect-to list is cleared below so
  // that the name has to be looked up.
  Request r = request("https://nowhere.invalid/");
  r.connect_to = {};

  const Response response = host::https::perform(r);

  EXPECT_EQ(response.outcome, Outcome::connect_failed) << response.error;
}

// The total time-out covers the whole exchange, not just the wait for the head. In the second case
// 1000 of 5000 bytes arrive, so the status is known but the partial body is still dropped.
TEST_F(HttpsTest, StalledServerHitsTheTotalTimeout) {
  struct Case {
    const char* name;
    std::optional<std::size_t> stall_after;
    int status;  // the head arrived before the stall, or not
    // The limit must leave room for the connection and, in the body, for
    // the head to arrive first, on a machine that may be busy.
    std::chrono::milliseconds limit;
  };
  for (const Case& c : {Case{"before the head", std::nullopt, 0, 1s}, Case{"in the body", 1000, 200, 5s}}) {
    SCOPED_TRACE(c.name);
    server.reply("GET", "/stall", Reply{.body = random_bytes(5000), .stall = standin::Stall{.after = c.stall_after}});
    Request r = request("https://updates.test/stall");
    r.total_timeout = c.limit;

    const Response response = host::https::perform(r);

    EXPECT_EQ(response.outcome, Outcome::timed_out) << response.error;
    EXPECT_EQ(response.status, c.status);
    EXPECT_TRUE(response.body.empty());
  }
}

TEST_F(HttpsTest, CancelDuringAStallEndsWithinASecond) {
  struct Case {
    const char* name;
    std::optional<std::size_t> stall_after;
    bool with_sink;
    int status;
  };
  // Stalling after 70000 bytes leaves room for one full piece of 65536, so the streamed case is
  // sure to see its sink called once before the stall.
  const Case cases[] = {
      {"stalled before the head", std::nullopt, false, 0},
      {"stalled in a buffered body", 70000, false, 200},
      {"stalled in a streamed body", 70000, true, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each case, so that waiting for one stalled connection cannot be satisfied by a
    // connection of an earlier case.
    standin::Server stalling(pki().identity);
    const std::string route = stalling.connect_to("updates.test");
    stalling.reply("GET", "/package.zip",
                   Reply{.body = random_bytes(100000), .stall = standin::Stall{.after = c.stall_after}});
    std::atomic<bool> cancel{false};
    std::promise<void> first_piece;
    Request r = request("https://updates.test/package.zip");
    r.connect_to = {route};
    r.cancel = &cancel;
    if (c.with_sink) {
      // A promise can be set only once and throws on the second try, so the counter kept inside
      // the lambda lets just the first piece set it.
      r.sink = [&first_piece, pieces = 0](std::span<const unsigned char>) mutable {
        if (pieces++ == 0) first_piece.set_value();
        return true;
      };
    }

    // The flag, promise and request are declared before this future because the other thread uses
    // them. A future from std::async waits for its thread when destroyed, so they stay alive until
    // the call has returned.
    auto running = std::async(std::launch::async, [&r] { return host::https::perform(r); });
    // Declared after the future and so destroyed before it: the flag is set first, and the
    // future's wait can then end. In the other order a failed assertion would leave that wait
    // without a cancellation.
    const SetOnExit end_the_call{cancel};  // also when an assertion below fails
    ASSERT_TRUE(stalling.wait_for_stalled(1, 10s));
    if (c.with_sink) {
      // The server having stalled does not mean that the client has handled what was sent, so the
      // streamed case also waits for its first piece.
      ASSERT_EQ(first_piece.get_future().wait_for(10s), std::future_status::ready);
    }
    ASSERT_EQ(running.wait_for(100ms), std::future_status::timeout);  // really stalled
    cancel = true;
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);  // the stall never ends by itself
    const Response response = running.get();
    // The request's own total time-out is 30 seconds as well, so it is this outcome that shows the
    // flag ended the call.
    EXPECT_EQ(response.outcome, Outcome::cancelled) << response.error;
    EXPECT_EQ(response.status, c.status);
    EXPECT_TRUE(response.body.empty());
  }
}

TEST_F(HttpsTest, CancelledBeforeTheStartSendsNothing) {
  server.reply("GET", "/", Reply{.body = "x"});
  // Set before the call, with a server ready to answer, so only a check made before sending can
  // keep the request count at 0.
  std::atomic<bool> cancel{true};
  Request r = request("https://updates.test/");
  r.cancel = &cancel;

  const Response response = host::https::perform(r);

  EXPECT_EQ(response.outcome, Outcome::cancelled);
  EXPECT_EQ(server.request_count(), 0u);
}

// Half of the 40000 bytes arrive. The sized reply then falls short of its declared length and the
// chunked one lacks its closing chunk; either way the result must not pass for a complete, shorter
// body.
TEST_F(HttpsTest, ConnectionClosedMidBodyIsAnInterruption) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "sized");
    server.reply("GET", "/cut", Reply{.body = random_bytes(40000), .chunked = chunked, .close_after = 20000});

    const Response response = host::https::perform(request("https://updates.test/cut"));

    EXPECT_EQ(response.outcome, Outcome::interrupted) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
  }
}

TEST_F(HttpsTest, BytesBeyondTheDeclaredLengthAreNotBody) {
  // The extra bytes follow a reply with a declared length of five, so reading has to stop by that
  // length and not at the end of the data.
  server.reply("GET", "/exact", Reply{.body = "exact", .extra = "EXTRA BYTES"});

  const Response response = host::https::perform(request("https://updates.test/exact"));

  ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
  EXPECT_EQ(response.body, "exact");
}

TEST_F(HttpsTest, ConnectToKeepsTheAddressAndHostExact) {
  server.add(standin::Route{"GET", "/", [](const standin::Received&) { return Reply{.body = "any"}; }, true});
  struct Case {
    std::string url;
    std::string entry;
    std::string target;
    std::string host;
  };
  // Dot segments and percent escapes must reach the server unchanged, while the fragment is left
  // out of the target. The Host header carries the port for 8443 but not for the default 443.
  const Case cases[] = {
      {"https://updates.test/a/../b/./c%2Fd?x=1&y=%20z#frag", server.connect_to("updates.test"),
       "/a/../b/./c%2Fd?x=1&y=%20z", "updates.test"},
      {"https://services.test:8443/cloud/tovana/v1/list?folder=0b7e", server.connect_to("services.test", 8443),
       "/cloud/tovana/v1/list?folder=0b7e", "services.test:8443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Request r = request(c.url);
    r.connect_to = {c.entry};

    const Response response = host::https::perform(r);

    ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
    const auto got = server.requests().back();
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.header("host"), c.host);
  }
}

// Each case spoils one field of an otherwise valid request, so a refusal can only come from that
// field. The checks have to run before anything is sent.
TEST_F(HttpsTest, MalformedRequestsSendNothing) {
  server.add(standin::Route{"GET", "/", [](const standin::Received&) { return Reply{}; }, true});
  struct Case {
    const char* name;
    std::function<void(Request&)> spoil;
  };
  const Case cases[] = {
      {"plain http", [](Request& r) { r.url = "http://updates.test/"; }},
      {"upper-case scheme", [](Request& r) { r.url = "HTTPS://updates.test/"; }},
      {"space in the address", [](Request& r) { r.url = "https://updates.test/a b"; }},
      {"line break in a header value", [](Request& r) { r.headers = {{"x-test", "a\r\nInjected: yes"}}; }},
      {"space in a header name", [](Request& r) { r.headers = {{"x test", "a"}}; }},
      {"line break in the user agent", [](Request& r) { r.user_agent = "agent\n"; }},
      {"GET with a body", [](Request& r) { r.body = "{}"; }},
      {"unknown method", [](Request& r) { r.method = "TRACE"; }},
      {"no total time-out", [](Request& r) { r.total_timeout = 0ms; }},
      {"no connect time-out", [](Request& r) { r.connect_timeout = 0ms; }},
      {"space in a connect-to entry", [](Request& r) { r.connect_to = {"updates.test:443: 127.0.0.1:1"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = request("https://updates.test/");
    c.spoil(r);

    const Response response = host::https::perform(r);

    EXPECT_EQ(response.outcome, Outcome::invalid_request) << response.error;
  }
  // Checked once after the loop: the count never goes down, so 0 here covers every case.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpsTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  // Nothing accepts connections on this port, so a client that obeyed even one of the variables
  // would fail to connect instead of returning "direct".
  RefusingPort proxy;
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, address.c_str(), 1);
  }
  server.reply("GET", "/", Reply{.body = "direct"});

  const Response response = host::https::perform(request("https://updates.test/"));

  // The variables are removed before the assertions, because a failing ASSERT leaves the function
  // and would otherwise pass them on to later tests in this process.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  ASSERT_EQ(response.outcome, Outcome::ok) << response.error;
  EXPECT_EQ(response.body, "direct");
}

}  // namespace
