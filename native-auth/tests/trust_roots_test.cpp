// An empty trust-root setting (the maker world's) trusts the system's public
// roots: a server whose certificate chains to a CA of the system bundle is
// verified, one that does not is refused, by the HTTPS core and by both
// sides of the HTTP transport.
#include <gtest/gtest.h>

#include <fstream>

#include "host/https.h"
#include "native_auth/transport.h"
#include "signin_world.h"

namespace native_auth {
namespace {

using signin_test::World;

class SystemRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    folder = host::TempDir::create(signin_test::make_temp_root(), "tovana-roots-test-", ec);
    ASSERT_FALSE(ec) << ec.message();
    // A system bundle holding some other CA and the stand-in's CA, and one
    // holding only the other CA.
    trusting = write("trusting.pem", other.certificate_pem() + world.ca.certificate_pem());
    refusing = write("refusing.pem", other.certificate_pem());
  }

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (folder.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The settings record of the maker world: no trust roots of its own.
  std::shared_ptr<const Settings> maker_settings(const std::string& bundle) const {
    auto s = std::make_shared<Settings>(*world.settings);
    s->trust_roots_pem.clear();
    s->system_roots_file = bundle;
    return s;
  }

  Request session_request() const {
    Request r;
    r.endpoint = Endpoint::Session;
    r.bearer = SecureString("at.AAAAAAAAAAAAAAAAAAAA");
    return r;
  }

  World world;
  standin::CertificateAuthority other{"Some Public Root"};
  host::TempDir folder;
  std::string trusting;
  std::string refusing;
};

TEST_F(SystemRoots, TheDefaultIsTheSystemBundle) {
  EXPECT_EQ(Settings{}.system_roots_file, "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(host::https::Request{}.system_roots_file, "/etc/ssl/certs/ca-certificates.crt");
}

TEST_F(SystemRoots, TheHttpsCoreVerifiesAgainstTheSystemBundle) {
  world.server.reply("GET", "/", standin::Reply{.body = "hello"});
  const std::string route = world.server.connect_to("updates.test");
  struct Case {
    const char* name;
    std::string bundle;
    host::https::Outcome expected;
  };
  const Case cases[] = {
      {"bundle with the server's CA", trusting, host::https::Outcome::ok},
      {"bundle without it", refusing, host::https::Outcome::tls_failed},
      {"the real system bundle", std::string(host::https::kSystemRootsFile), host::https::Outcome::tls_failed},
      {"no bundle file", (folder.path() / "missing.pem").string(), host::https::Outcome::tls_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::https::Request r;
    r.url = "https://updates.test/";
    r.connect_to = {route};
    r.system_roots_file = c.bundle;
    const auto response = host::https::perform(r);
    EXPECT_EQ(response.outcome, c.expected) << response.error;
    if (c.expected == host::https::Outcome::ok) {
      EXPECT_EQ(response.body, "hello");
    }
  }
  EXPECT_EQ(world.server.request_count(), 1u);  // nothing over an unverified channel

  // Roots given by the caller replace the system bundle.
  host::https::Request r;
  r.url = "https://updates.test/";
  r.connect_to = {route};
  r.system_roots_file = trusting;
  const std::string other_root = other.certificate_pem();
  r.trust_roots_pem = other_root;
  EXPECT_EQ(host::https::perform(r).outcome, host::https::Outcome::tls_failed);
}

TEST_F(SystemRoots, BothTransportsVerifyTheMakersServersAgainstIt) {
  world.server.reply("GET", "/api/ping", standin::Reply{.body = "pong"});
  const HttpTransport trusted = HttpTransport::for_signin(maker_settings(trusting));
  auto signin_reply = trusted.send(session_request());
  ASSERT_TRUE(signin_reply) << error_name(signin_reply.error());
  EXPECT_EQ(signin_reply->status, 401);  // an unknown token, over a verified channel
  auto service_reply = trusted.service(scoped::Method::Get, "/api/ping", "tc.x", {}, scoped::ContentKind::Json,
                                       std::nullopt);
  ASSERT_TRUE(service_reply) << error_name(service_reply.error());
  EXPECT_EQ(service_reply->text(), "pong");

  // Refused: the sign-in side keeps its mapping of a TLS failure, the
  // services report it as unavailable.
  const std::size_t before = world.server.request_count();
  const HttpTransport untrusted = HttpTransport::for_signin(maker_settings(refusing));
  EXPECT_EQ(untrusted.send(session_request()).error(), Error::InvalidReply);
  EXPECT_EQ(untrusted.service(scoped::Method::Get, "/api/ping", "tc.x", {}, scoped::ContentKind::Json, std::nullopt)
                .error(),
            Error::Unavailable);
  EXPECT_EQ(world.server.request_count(), before);
}

}  // namespace
}  // namespace native_auth
