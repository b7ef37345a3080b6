// The feed fetch over real TLS from the stand-in update server.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host/secure.h"
#include "host/world.h"
#include "kit/catalog.h"
#include "packages/release.h"
#include "standin/feed.h"
#include "standin/pki.h"
#include "standin/server.h"

namespace {

// The tests reach this name through the connect_to entry in the settings, while the Host header
// and the package address still carry it unchanged.
constexpr std::string_view HOST = "updates.test";

// The result of the lookup is dereferenced unchecked, so `id` must be a catalog row. A test that
// needs an unknown row alters a copy of a known one.
const catalog::AppSpec& app(std::string_view id) { return *catalog::find(id); }

// The seed is fixed so that each call gives the same key pair: the fixture calls this once for the
// feed that signs and once more for the public key the settings trust.
standin::ReleaseKey test_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x5a);
  return standin::ReleaseKey(seed);
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Valid from a minute ago (now - 60) for a day (now + 86400), so a check made right away falls
// inside the window. The digest and size describe no real package, which is enough here because
// these tests fetch only the metadata.
standin::PublishedRelease release(std::string version, std::string changelog = "Notes") {
  const std::uint64_t now = unix_now();
  return {.version = std::move(version),
          .issued_at = now - 60,
          .expires_at = now + 86400,
          .changelog = std::move(changelog),
          .sha256 = std::string(64, '0'),
          .size = 4096};
}

// Each test gets its own authority, server and feed, so request counts start at zero. Tests shape
// the feed's answers or change `settings_`, then call `check`, which goes over TLS to the server
// and reads the settings as they are at that moment.
class Feed : public ::testing::Test {
 protected:
  Feed() : server_(ca_.issue(standin::default_server_names())), feed_(std::string(HOST), test_key()) {
    server_.add(feed_.routes());
    settings_ = {.update_host = std::string(HOST),
                 .release_key = test_key().public_key_base64(),
                 .trust_roots_pem = ca_.certificate_pem(),
                 .connect_to = {server_.connect_to(HOST)}};
  }

  packages::Result<packages::Release> check(std::string_view id) { return packages::check(app(id), settings_); }

  static void expect_error(const packages::Result<packages::Release>& result, std::string_view message) {
    // Stops this helper before error() is read from a successful result. It ends only the helper,
    // so the calling test goes on to its next check.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), message);
  }

  // Must stay declared before `server_`: members are built in this order, and the server's
  // certificate is issued by this authority.
  standin::CertificateAuthority ca_;
  standin::Server server_;
  standin::UpdateFeed feed_;
  packages::FeedSettings settings_;
};

TEST_F(Feed, PublishedReleaseVerifies) {
  const standin::PublishedRelease published = release("0.7.0", "Sharper meters");
  feed_.publish("audio", published);
  const auto result = check("audio");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().version, "0.7.0");
  EXPECT_EQ(result.value().changelog, "Sharper meters");
  EXPECT_EQ(result.value().manifest.url,
            "https://updates.test/native-updates/audio/universal-apple-darwin/0.7.0-" + std::string(64, '0') + ".zip");

  ASSERT_EQ(server_.request_count(), 1u);
  const standin::Received request = server_.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/native-updates/audio/universal-apple-darwin/latest.json");
  EXPECT_EQ(request.header("User-Agent"), "Tovana-Desktop/0.1");
  EXPECT_EQ(request.header("Host"), "updates.test");
  EXPECT_EQ(request.body, "");
  // The release keeps the bytes exactly as served (signatures are
  // deterministic, so the feed's envelope for the same release is the same).
  const std::string served = feed_.envelope_for("audio", published);
  EXPECT_EQ(std::string(result.value().metadata.begin(), result.value().metadata.end()), served);
}

TEST_F(Feed, Statuses) {
  feed_.answer("film", standin::Reply{.status = 301,
                                      .headers = {{"Location", "https://updates.test/native-updates/photo/"
                                                               "universal-apple-darwin/latest.json"}}});
  // The redirect above points at this valid release, so a client that followed it would have
  // something to fetch and would send a second request.
  feed_.publish("photo", release("1.0.0"));
  feed_.answer("vector", standin::Reply{.status = 500, .body = "busy"});
  feed_.answer("light", standin::Reply{.status = 204});
  feed_.answer("pdf", standin::Reply{.status = 404, .body = std::string(100000, 'x')});

  // Nothing was published or answered for "motion", and it must read the same as the explicit 404
  // with its 100000-byte body.
  expect_error(check("motion"), "No verified package is published for this platform yet");
  expect_error(check("pdf"), "No verified package is published for this platform yet");
  const std::size_t before = server_.request_count();
  expect_error(check("film"), "Tovana release service refused the request");
  EXPECT_EQ(server_.request_count(), before + 1) << "the redirect must not be followed";
  expect_error(check("vector"), "Tovana release service refused the request");
  expect_error(check("light"), "Tovana release service refused the request");
}

TEST_F(Feed, BodyBoundIsExactly262144Bytes) {
  std::string body = feed_.envelope_for("deck", release("1.0.0"));
  // Makes sure the resize below pads the envelope; on a longer one it would cut off signed
  // content.
  ASSERT_LT(body.size(), 262144u);
  body.resize(262144, ' ');  // white space after the envelope is allowed
  feed_.answer("deck", standin::Reply{.body = body});
  const auto at_limit = check("deck");
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit.value().metadata.size(), 262144u);

  // One byte over the limit, 262145 in all; the content is otherwise the envelope that was just
  // accepted.
  body.push_back(' ');
  feed_.answer("deck", standin::Reply{.body = body});
  expect_error(check("deck"), "Release metadata is too large");

  body.resize(3 * 1024 * 1024, ' ');
  feed_.answer("deck", standin::Reply{.body = body});
  expect_error(check("deck"), "Release metadata is too large");
}

TEST_F(Feed, BrokenBodyCannotBeRead) {
  std::string body = feed_.envelope_for("grid", release("1.0.0"));
  // The reply breaks off after half of the envelope, so the failure must be reported as a read
  // error and not as bad metadata.
  feed_.answer("grid", standin::Reply{.body = body, .close_after = body.size() / 2});
  expect_error(check("grid"), "Cannot read release metadata");
}

TEST_F(Feed, UnreachableServer) {
  // A server whose certificate does not lead to the trusted root.
  standin::CertificateAuthority stranger("Stranger CA");
  // The server keeps its certificate from `ca_`; only the root that the client trusts changes.
  settings_.trust_roots_pem = stranger.certificate_pem();
  feed_.publish("cad", release("1.0.0"));
  expect_error(check("cad"), "Cannot reach the Tovana release service");

  // Nothing listens any more.
  settings_.trust_roots_pem = ca_.certificate_pem();
  // The right root is restored first, so that the stopped server is the only reason left for the
  // failure.
  server_.stop();
  expect_error(check("cad"), "Cannot reach the Tovana release service");
}

TEST_F(Feed, UnknownRowIsRefusedBeforeAnyRequest) {
  // A copy with only the code name changed. It goes to packages::check directly because the
  // fixture's `check` looks rows up by id.
  catalog::AppSpec renamed = app("photo");
  renamed.code_name = "photovorn2";
  const auto result = packages::check(renamed, settings_);
  expect_error(result, "Unknown application identity");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Feed, InvalidKeyIsReportedAfterTheFetch) {
  feed_.publish("word", release("1.0.0"));
  settings_.release_key = "not a key";
  expect_error(check("word"), "Invalid built-in key");
  // Valid base64 that decodes to 16 bytes, so it gets past the decoding that "not a key" fails and
  // is refused for its length.
  settings_.release_key = standin::base64(std::string(16, 'k'));
  expect_error(check("word"), "Invalid built-in key length");
  // Signed by the stand-in's key, verified against another one.
  settings_.release_key = standin::ReleaseKey(std::array<std::uint8_t, 32>{1}).public_key_base64();
  expect_error(check("word"), "Release signature is not trusted");
}

TEST_F(Feed, ExpiredReleaseIsRefused) {
  standin::PublishedRelease old = release("1.0.0");
  // The window ran from two hours ago to one hour ago. Issue still comes before expiry, so the
  // dates are in order and only the expiry has passed.
  old.issued_at = unix_now() - 7200;
  old.expires_at = unix_now() - 3600;
  feed_.publish("fig", old);
  expect_error(check("fig"), "Release metadata is expired or has an invalid date");
}

// The local run: the stand-in maker signs with the seed that configuration
// wrote into the build folder, and the hub built for the local world trusts
// exactly that key and that update host.
TEST(LocalWorld, StandInSignsWithTheKeyTheHubTrusts) {
  // The key comparison below holds only for a build whose compiled-in key belongs to the local
  // world's seed.
  if (std::string_view(TOVANA_WORLD_NAME) != "local") GTEST_SKIP() << "built for another world";
  const standin::ReleaseKey key = standin::ReleaseKey::from_seed_file(std::string(TOVANA_WORLD_DIR) + "/release.seed.hex");
  const auto trusted = packages::public_key();
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(key.public_key(), trusted.value());

  standin::UpdateFeed feed(host::world().update_host, key);
  const std::string bytes = feed.envelope_for("texture", release("0.5.0"));
  const auto now = packages::now();
  ASSERT_TRUE(now.ok());
  // No server takes part here: the feed only makes the signed envelope, and it is validated in
  // memory with the compiled-in key and the hub's own clock.
  const auto verified = packages::validate_metadata(app("texture"), host::bytes_of(bytes), trusted.value(), now.value());
  EXPECT_TRUE(verified.ok()) << verified.error();
}

}  // namespace
