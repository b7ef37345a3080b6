// Release record verification: one table walks every rule of
// validate_metadata in its order, with records signed by a fixed test key
// that each break exactly one rule (or pass right at a rule's edge).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/secure.h"
#include "host/world.h"
#include "kit/catalog.h"
#include "packages/release.h"
#include "standin/feed.h"

namespace {

using packages::PublicKey;

constexpr std::string_view HOST = "updates.test";
constexpr std::uint64_t T = 1'900'000'000;  // "now" of every row unless it says otherwise
const std::string DIGEST(64, 'c');

const catalog::AppSpec& app(std::string_view id) { return *catalog::find(id); }

const standin::ReleaseKey& test_key() {
  // Built on first use and kept, as rows, envelopes and verifying keys have to come from one key
  // pair. The seed bytes run from 0x42 to 0x61.
  static const standin::ReleaseKey key([] {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x42 + i);
    return seed;
  }());
  return key;
}

const standin::ReleaseKey& other_key() {
  static const standin::ReleaseKey key(std::array<std::uint8_t, 32>{7});
  return key;
}

// A sound manifest for `id`; its url follows its other members.
standin::Manifest manifest(std::string_view id = "photo", std::string_view version = "1.2.3") {
  standin::Manifest m;
  m.app = std::string(id);
  m.version = std::string(version);
  // Valid from a minute before T to an hour after it, so a row can move one edge and leave the
  // other sound.
  m.issued_at = T - 60;
  m.expires_at = T + 3600;
  m.changelog = "Faster brushes";
  m.sha256 = DIGEST;
  m.size = 123456;
  m.url = standin::package_url(HOST, m.app, m.version, m.sha256);
  return m;
}

// Changes a sound manifest and then rebuilds the address from the changed members. Without that, a
// row with, say, a new digest would also break the address rule and no longer test one rule alone.
// The address rows pass `fix_url` = false to keep their own text.
standin::Manifest with(std::function<void(standin::Manifest&)> change, bool fix_url = true) {
  standin::Manifest m = manifest();
  change(m);
  if (fix_url) m.url = standin::package_url(HOST, m.app, m.version, m.sha256);
  return m;
}

// Signs whatever text it is given, even broken JSON, so that a row gets past the signature and
// fails on its content.
std::string sign(std::string_view payload) { return standin::signed_envelope(test_key(), payload); }
std::string sign(const standin::Manifest& m) { return sign(standin::manifest_json(m)); }

// The manifest's JSON with the text `from` replaced by `to` once.
std::string edited(const standin::Manifest& m, std::string_view from, std::string_view to) {
  std::string json = standin::manifest_json(m);
  const std::size_t at = json.find(from);
  // A text that is not found would leave the manifest sound and the row would test nothing; the
  // expectation makes that visible.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) json.replace(at, from.size(), to);
  return json;
}

// Joins a payload with a signature that need not belong to it, for the rows about bad signatures.
std::string envelope(std::string_view payload, std::span<const std::uint8_t> signature) {
  return standin::envelope_json(payload, signature);
}

// A signature of `payload` whose S half has had the group order L added:
// the same scalar, written in a non-canonical form.
std::array<std::uint8_t, 64> with_s_plus_l(std::array<std::uint8_t, 64> sig) {
  static constexpr std::array<std::uint8_t, 32> L = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  unsigned carry = 0;
  // Adds from the least significant byte up. A byte sum of 0x1ec, for instance, stores 0xec and
  // carries 1. No carry is left at the end: S is below L, and twice L still fits in 32 bytes.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + L[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return sig;
}

// The encoding of the neutral point (x = 0, y = 1): a point of order 1.
constexpr std::array<std::uint8_t, 32> IDENTITY = {1};

std::string padded(std::string text, std::size_t size) {
  // Blanks after the object are legal JSON white space, so a record padded to the limit still
  // verifies and the size alone decides.
  text.resize(size, ' ');
  return text;
}

// One record and what must come of it. A row that breaks two rules names the message of the
// earlier one, which is how the order is tested. The defaults stand for the photo app, the test
// key and the time T.
struct Row {
  std::string name;
  std::string bytes;
  std::string expected;  // the message, or empty when the record must verify
  const catalog::AppSpec* row = nullptr;   // default: "photo"
  std::optional<PublicKey> key;            // default: the test key
  std::uint64_t now = T;
};

std::vector<Row> rows() {
  const std::string sound = sign(manifest());
  const std::string sound_payload = standin::manifest_json(manifest());
  std::vector<Row> r;

  // 1. Identity of the row asked for.
  static const catalog::AppSpec renamed = [] {
    // `renamed` is static because the row keeps its address after `rows` has returned. Except for
    // the alias it equals the catalog's photo entry, so a matching id alone does not pass.
    catalog::AppSpec spec = app("photo");
    spec.alias = "3z Photo ";
    return spec;
  }();
  r.push_back({"row with a changed alias", sound, "Unknown application identity", &renamed});

  // 2. Size, counted on the bytes as received.
  r.push_back({"exactly 262144 bytes", padded(sound, 262144), ""});
  r.push_back({"262145 bytes", padded(sound, 262145), "Release metadata is too large"});
  // Not an envelope either, yet the size is what gets reported, so the measuring comes before the
  // parsing.
  r.push_back({"too large before anything else", padded("garbage", 262145), "Release metadata is too large"});

  // 3. The envelope.
  const std::string bad_env = "Invalid signed release envelope";
  const std::string p64 = standin::base64(sound_payload);
  const std::string s64 = standin::base64(test_key().sign(sound_payload));
  r.push_back({"not JSON", "payload", bad_env});
  r.push_back({"empty", "", bad_env});
  r.push_back({"third member", R"({"payload":")" + p64 + R"(","signature":")" + s64 + R"(","key":"x"})", bad_env});
  r.push_back({"signature missing", R"({"payload":")" + p64 + R"("})", bad_env});
  // Both copies are equal and the signature fits, so this fails for the repetition itself; a
  // parser that kept the last value would let it through.
  r.push_back({"payload repeated",
               R"({"payload":")" + p64 + R"(","payload":")" + p64 + R"(","signature":")" + s64 + R"("})", bad_env});
  r.push_back({"payload not a string", R"({"payload":1,"signature":")" + s64 + R"("})", bad_env});
  r.push_back({"an array", "[" + sound + "]", bad_env});
  r.push_back({"bytes after the object", sound + "x", bad_env});
  r.push_back({"two objects", sound + sound, bad_env});
  r.push_back({"byte order mark", "\xEF\xBB\xBF" + sound, bad_env});
  r.push_back({"white space around", " \n\t" + sound + "\r\n ", ""});
  r.push_back({"members in the other order", R"({"signature":")" + s64 + R"(","payload":")" + p64 + R"("})", ""});

  // 4, 5. Base64 of payload and signature.
  r.push_back({"payload not Base64", R"({"payload":"@@@@","signature":")" + s64 + R"("})",
               "Invalid release payload encoding"});
  r.push_back({"payload unpadded", R"({"payload":"YWI","signature":")" + s64 + R"("})",
               "Invalid release payload encoding"});
  // In the raw string, \n is a JSON escape. The envelope parses, and the line break reaches the
  // Base64 decoder.
  r.push_back({"payload with a line break", R"({"payload":"YWI=\n","signature":")" + s64 + R"("})",
               "Invalid release payload encoding"});
  // With one pad character, the last letter carries two bits that belong to no byte. They must be
  // zero, or one payload could be spelled in several ways.
  r.push_back({"payload with non-zero trailing bits", R"({"payload":"YWJ=","signature":")" + s64 + R"("})",
               "Invalid release payload encoding"});
  r.push_back({"payload URL-safe alphabet", R"({"payload":"-_-_","signature":")" + s64 + R"("})",
               "Invalid release payload encoding"});
  r.push_back({"signature not Base64", R"({"payload":")" + p64 + R"(","signature":"a b="})",
               "Invalid release signature encoding"});
  r.push_back({"both bad: the payload is reported", R"({"payload":"@","signature":"@"})",
               "Invalid release payload encoding"});

  // 6. The verifying key must decompress to a curve point (y = 2 has no x).
  r.push_back({"key that is no curve point", sound, "Invalid release verification key", nullptr,
               PublicKey{2}});

  // 7. Signature length.
  const auto sig = test_key().sign(sound_payload);
  r.push_back({"signature of 63 bytes", envelope(sound_payload, std::span(sig).first(63)), "Invalid release signature"});
  std::vector<std::uint8_t> long_sig(sig.begin(), sig.end());
  long_sig.push_back(0);
  r.push_back({"signature of 65 bytes", envelope(sound_payload, long_sig), "Invalid release signature"});
  // Rules 6 and 7 both fail here, and the key comes first.
  r.push_back({"short signature before a bad key", envelope(sound_payload, std::span(sig).first(63)),
               "Invalid release verification key", nullptr, PublicKey{2}});

  // 8. Strict verification.
  const std::string untrusted = "Release signature is not trusted";
  // One letter differs and the JSON stays valid, so nothing but the signature can refuse it.
  r.push_back({"payload changed after signing",
               envelope(edited(manifest(), "Faster brushes", "Faster brushez"), sig), untrusted});
  r.push_back({"signed by another key", standin::signed_envelope(other_key(), sound_payload), untrusted});
  // Plain arithmetic modulo L cannot tell this from the good signature, so the verifier must check
  // the range of S.
  r.push_back({"non-canonical S (S + L)", envelope(sound_payload, with_s_plus_l(sig)), untrusted});
  auto small_r = sig;
  std::copy(IDENTITY.begin(), IDENTITY.end(), small_r.begin());
  r.push_back({"small-order R", envelope(sound_payload, small_r), untrusted});
  // With the neutral point as key, R = neutral and S = 0 satisfy the plain
  // equation [S]B = R + [k]A for every message.
  std::array<std::uint8_t, 64> neutral_sig{};
  std::copy(IDENTITY.begin(), IDENTITY.end(), neutral_sig.begin());
  r.push_back({"neutral key with R = neutral, S = 0", envelope(sound_payload, neutral_sig), untrusted, nullptr,
               PublicKey{IDENTITY}});
  r.push_back({"neutral key with a zero signature", envelope(sound_payload, std::array<std::uint8_t, 64>{}),
               untrusted, nullptr, PublicKey{IDENTITY}});
  // Were the payload read first, the message would be the manifest one.
  r.push_back({"unsigned garbage is not parsed", envelope("not json", sig), untrusted});

  // 9. The manifest, read only after the signature holds.
  const std::string bad_manifest = "Invalid release manifest";
  const standin::Manifest m = manifest();
  const std::string json = standin::manifest_json(m);
  // From here on the payload is signed by the test key, whatever it holds, so the signature passes
  // and the content decides.
  r.push_back({"not JSON", sign("not json"), bad_manifest});
  r.push_back({"extra member", sign(edited(m, R"("installer")", R"("channel":"beta","installer")")), bad_manifest});
  r.push_back({"missing member", sign(edited(m, R"("changelog":"Faster brushes",)", "")), bad_manifest});
  r.push_back({"repeated member", sign(edited(m, R"("app":"photo")", R"("app":"photo","app":"photo")")),
               bad_manifest});
  r.push_back({"schema as text", sign(edited(m, R"("schema":1)", R"("schema":"1")")), bad_manifest});
  // 4294967297 is 2^32 + 1 and would turn into the accepted schema 1 if cut to 32 bits.
  r.push_back({"schema beyond 32 bits", sign(edited(m, R"("schema":1)", R"("schema":4294967297)")), bad_manifest});
  r.push_back({"size with a fraction", sign(edited(m, R"("size":123456)", R"("size":123456.0)")), bad_manifest});
  // Worth 100000 and so a whole number, but the way it is written is refused, as with 123456.0
  // above.
  r.push_back({"size with an exponent", sign(edited(m, R"("size":123456)", R"("size":1e5)")), bad_manifest});
  r.push_back({"negative issued_at", sign(edited(m, R"("issued_at":)", R"("issued_at":-)")), bad_manifest});
  // 18446744073709551616 is 2^64, one more than 64 bits can hold.
  r.push_back({"expires_at beyond 64 bits",
               sign(edited(m, R"("expires_at":1900003600)", R"("expires_at":18446744073709551616)")), bad_manifest});
  r.push_back({"version as number", sign(edited(m, R"("version":"1.2.3")", R"("version":123)")), bad_manifest});
  r.push_back({"null member", sign(edited(m, R"("changelog":"Faster brushes")", R"("changelog":null)")),
               bad_manifest});
  r.push_back({"bytes after the manifest", sign(json + " x"), bad_manifest});
  r.push_back({"an array", sign("[" + json + "]"), bad_manifest});
  r.push_back({"invalid UTF-8", sign(edited(m, "Faster brushes", "Faster \xC3\x28")), bad_manifest});
  r.push_back({"white space after the manifest", sign(json + " \n"), ""});

  // 10. App, target, installer.
  const std::string other = "Release is for a different application or platform";
  r.push_back({"another app's release", sign(manifest("film")), other});
  // A well-formed number passes the parser, so a wrong schema is reported here and not as a bad
  // manifest.
  r.push_back({"schema 2", sign(with([](auto& x) { x.schema = 2; })), other});
  r.push_back({"schema 0", sign(with([](auto& x) { x.schema = 0; })), other});
  r.push_back({"another target", sign(with([](auto& x) { x.target = "aarch64-apple-darwin"; })), other});
  r.push_back({"another installer", sign(with([](auto& x) { x.installer = "macos-app-dmg"; })), other});
  r.push_back({"app id of another case", sign(with([](auto& x) { x.app = "Photo"; })), other});

  // 11. Canonical version.
  const std::string bad_version = "Invalid application version";
  // Each text goes into the address as well, so the version rule is the one broken. Short forms,
  // leading zeros, prefixes, pre-release and build parts are refused, and so is 0.0.0 although it
  // has the right shape.
  for (const char* v : {"1.2", "01.2.3", "v1.2.3", " 1.2.3", "1.2.3-beta.1", "1.2.3+7", "0.0.0"}) {
    r.push_back({std::string("version \"") + v + "\"", sign(manifest("photo", v)), bad_version});
  }

  // 12. The app's minimum version for employee sign-in.
  r.push_back({"photo 0.9.25", sign(manifest("photo", "0.9.25")),
               "This release predates mandatory employee authorization"});
  r.push_back({"photo 0.9.26", sign(manifest("photo", "0.9.26")), ""});
  // The minimum belongs to the app: 0.11.9 is above photo's and still too old for vector. The row
  // has to name the app, or rule 10 would answer first.
  r.push_back({"vector 0.11.9", sign(manifest("vector", "0.11.9")),
               "This release predates mandatory employee authorization", &app("vector")});

  // 13. Time window.
  const std::string dated = "Release metadata is expired or has an invalid date";
  // A record lasts while expires_at is greater than now; at equality it is over.
  r.push_back({"expires_at = now", sign(with([](auto& x) { x.expires_at = T; })), dated});
  r.push_back({"expires_at = now + 1", sign(with([](auto& x) { x.expires_at = T + 1; })), ""});
  // A local clock that runs behind the signer's by up to 300 seconds is tolerated.
  r.push_back({"issued_at = now + 300",
               sign(with([](auto& x) { x.issued_at = T + 300, x.expires_at = T + 3600; })), ""});
  r.push_back({"issued_at = now + 301",
               sign(with([](auto& x) { x.issued_at = T + 301, x.expires_at = T + 3600; })), dated});
  r.push_back({"issued_at = expires_at", sign(with([](auto& x) { x.issued_at = x.expires_at = T + 100; })), dated});
  // Both times lie within the limits around T, so their order is the one fault.
  r.push_back({"issued_at after expires_at",
               sign(with([](auto& x) { x.issued_at = T + 200, x.expires_at = T + 100; })), dated});
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // now is MAX - 100, so now + 300 would wrap to 199 and issued_at = MAX - 1 would seem far in the
  // future. Held at MAX, the sum admits it, and expires_at = MAX is still later than now.
  r.push_back({"now + 300 saturates",
               sign(with([](auto& x) { x.issued_at = MAX - 1, x.expires_at = MAX; })), "", nullptr, std::nullopt,
               MAX - 100});

  // 14. Size, changelog and digest.
  const std::string bounds = "Invalid release size or checksum";
  r.push_back({"size 0", sign(with([](auto& x) { x.size = 0; })), bounds});
  r.push_back({"size 1", sign(with([](auto& x) { x.size = 1; })), ""});
  r.push_back({"size 2^31", sign(with([](auto& x) { x.size = std::uint64_t{1} << 31; })), ""});
  r.push_back({"size 2^31 + 1", sign(with([](auto& x) { x.size = (std::uint64_t{1} << 31) + 1; })), bounds});
  r.push_back({"changelog of 65536 bytes", sign(with([](auto& x) { x.changelog = std::string(65536, 'a'); })), ""});
  r.push_back({"changelog of 65537 bytes", sign(with([](auto& x) { x.changelog = std::string(65537, 'a'); })),
               bounds});
  // Counted in UTF-8 bytes: 21846 Thai letters are 65538 bytes.
  r.push_back({"changelog of 21846 Thai letters", sign(with([](auto& x) {
                 x.changelog.clear();
                 for (int i = 0; i < 21846; ++i) x.changelog += "ก";
               })),
               bounds});
  // The address is rebuilt with the same faulty digest, so it agrees and the digest rule is tested
  // alone.
  r.push_back({"upper-case digest", sign(with([](auto& x) { x.sha256 = std::string(64, 'C'); })), bounds});
  r.push_back({"digest of 63 digits", sign(with([](auto& x) { x.sha256 = std::string(63, 'c'); })), bounds});
  r.push_back({"digest of 65 digits", sign(with([](auto& x) { x.sha256 = std::string(65, 'c'); })), bounds});
  r.push_back({"digest with a g", sign(with([](auto& x) { x.sha256 = std::string(63, 'c') + "g"; })), bounds});

  // 15. The fixed package address.
  const std::string outside = "Release URL is outside the fixed Tovana package path";
  const std::string good_url = manifest().url;
  // `false` keeps the address as written; the other members stay sound, so these rows reach the
  // last rule.
  auto url = [&](std::string u) { return sign(with([u](auto& x) { x.url = u; }, false)); };
  // Begins with the right host name, which a test for a mere prefix would accept.
  r.push_back({"another host", url("https://updates.test.evil/native-updates/photo/universal-apple-darwin/1.2.3-" +
                                    DIGEST + ".zip"),
               outside});
  // 443 is the default port of https, so the target is the same, but the address has to match as
  // text.
  r.push_back({"host with a port", url("https://updates.test:443/native-updates/photo/universal-apple-darwin/1.2.3-" +
                                       DIGEST + ".zip"),
               outside});
  r.push_back({"another extension", url(good_url.substr(0, good_url.size() - 3) + "tar"), outside});
  r.push_back({"trailing slash", url(good_url + "/"), outside});
  r.push_back({"plain http", url("http" + good_url.substr(5)), outside});
  r.push_back({"another version in the path",
               url("https://updates.test/native-updates/photo/universal-apple-darwin/1.2.4-" + DIGEST + ".zip"),
               outside});
  r.push_back({"the fixed address", url(good_url), ""});
  return r;
}

TEST(ValidateMetadata, EveryRuleInItsOrder) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const PublicKey key = row.key.value_or(test_key().public_key());
    const catalog::AppSpec& spec = row.row ? *row.row : app("photo");
    const packages::Result<packages::Release> result =
        packages::validate_metadata(spec, host::bytes_of(row.bytes), key, row.now, HOST);
    if (row.expected.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      // An accepted record has no error to read, so the test stops here; the rows after it are
      // then not run.
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), row.expected);
    }
  }
}

TEST(ValidateMetadata, ReleaseCarriesTheVerifiedFactsAndBytes) {
  const standin::Manifest m = manifest("light", "2.0.1");
  // The blank and the line feed lie outside the envelope; they must turn up again in
  // `release.metadata`, which holds the bytes as received and not a rewritten form.
  const std::string bytes = " " + sign(m) + "\n";
  const auto result = packages::validate_metadata(app("light"), host::bytes_of(bytes), test_key().public_key(), T, HOST);
  ASSERT_TRUE(result.ok()) << result.error();
  const packages::Release& release = result.value();
  EXPECT_EQ(release.version, "2.0.1");
  EXPECT_EQ(release.changelog, "Faster brushes");
  EXPECT_EQ(release.size, 123456u);
  EXPECT_EQ(release.metadata, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  // Filled by position: schema, app, target, version, the two times, changelog, address, digest,
  // size, installer.
  const packages::Manifest expected{1,      "light",   "universal-apple-darwin", "2.0.1", T - 60, T + 3600,
                                    "Faster brushes", m.url, DIGEST, 123456, "macos-app-zip"};
  EXPECT_EQ(release.manifest, expected);

  // The same bytes verify again later, until the record expires.
  std::span<const std::uint8_t> kept(release.metadata);
  // T + 3599 is the last second before expires_at = T + 3600. The kept bytes are enough to check
  // the record again, with no second download.
  EXPECT_TRUE(packages::validate_metadata(app("light"), kept, test_key().public_key(), T + 3599, HOST).ok());
  const auto expired = packages::validate_metadata(app("light"), kept, test_key().public_key(), T + 3600, HOST);
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error(), "Release metadata is expired or has an invalid date");
}

TEST(ValidateMetadata, ChecksTheUrlAgainstTheWorldsUpdateHost) {
  standin::Manifest m = manifest();
  // Leaves HOST aside for the host the world names, which is what the call without a host argument
  // must fall back to.
  m.url = standin::package_url(host::world().update_host, m.app, m.version, m.sha256);
  const std::string bytes = sign(m);
  EXPECT_TRUE(packages::validate_metadata(app("photo"), host::bytes_of(bytes), test_key().public_key(), T).ok());
  const auto elsewhere =
      packages::validate_metadata(app("photo"), host::bytes_of(bytes), test_key().public_key(), T, "other.test");
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error(), "Release URL is outside the fixed Tovana package path");
}

TEST(PublicKey, DecodesStandardPaddedBase64OfExactly32Bytes) {
  const auto key = packages::public_key(test_key().public_key_base64());
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(key.value(), test_key().public_key());

  struct Case {
    std::string text;
    std::string message;
  };
  const std::string b64 = test_key().public_key_base64();
  // Text that is not strict Base64 gets one message, and text that decodes to other than 32 bytes
  // another. 32 bytes encode to 44 characters, so the first 43 lack the padding.
  const std::vector<Case> cases = {
      {"", "Invalid built-in key length"},
      {b64.substr(0, 43), "Invalid built-in key"},           // padding missing
      {b64 + "\n", "Invalid built-in key"},                  // trailing line break
      {"@" + b64.substr(1), "Invalid built-in key"},
      {standin::base64(std::string(31, 'k')), "Invalid built-in key length"},
      {standin::base64(std::string(33, 'k')), "Invalid built-in key length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = packages::public_key(c.text);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.message);
  }
}

TEST(PublicKey, BuiltInKeyIsTheWorldsReleaseKey) {
  const auto key = packages::public_key();
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(key.value(), host::world().release_key);
}

TEST(Extension, OnlyTheUniversalMacTarget) {
  const auto zip = packages::extension("universal-apple-darwin");
  ASSERT_TRUE(zip.ok());
  // The pair holds the file ending and the installer name, the same name that a verified manifest
  // carries above.
  EXPECT_EQ(zip.value().first, "zip");
  EXPECT_EQ(zip.value().second, "macos-app-zip");
  // The target is compared exactly, so a trailing blank or a capital letter is enough to fail.
  for (const char* target : {"", "aarch64-apple-darwin", "universal-apple-darwin ", "Universal-apple-darwin"}) {
    const auto other = packages::extension(target);
    ASSERT_FALSE(other.ok()) << target;
    EXPECT_EQ(other.error(), "Unsupported release target");
  }
}

TEST(Now, WholeSecondsOfTheRealTimeClock) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Taken between two readings of the same clock, the value can be checked without knowing the
  // time; equality is allowed, as all three may fall in one second.
  const auto now = packages::now();
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  ASSERT_TRUE(now.ok());
  EXPECT_GE(now.value(), static_cast<std::uint64_t>(before));
  EXPECT_LE(now.value(), static_cast<std::uint64_t>(after));
}

TEST(VersionNewer, SemanticVersionOrder) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Numbers are compared as numbers, so 1.10.0 is above 1.9.9 and rc.10 above rc.2. A release is
  // above its own pre-release, and build parts do not count. If either side is not a proper
  // version, the answer is false, even for 2.0.0 against 01.0.0.
  const Case cases[] = {
      {"1.0.0", "1.0.0", false},       {"1.10.0", "1.9.9", true},     {"1.9.9", "1.10.0", false},
      {"2.0.0", "1.99.99", true},      {"1.0.1", "1.0.0", true},      {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0-rc.1", "1.0.0", false},  {"1.0.0-rc.2", "1.0.0-rc.10", false},
      {"1.0.0-rc.10", "1.0.0-rc.2", true}, {"1.0.0+build.2", "1.0.0+build.1", false},
      {"1.2", "1.0.0", false},         {"1.0.0", "1.2", false},       {"v2.0.0", "1.0.0", false},
      {"", "", false},                 {"2.0.0", "01.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

}  // namespace
