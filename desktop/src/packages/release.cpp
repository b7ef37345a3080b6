/*
 * Fetches an app's signed release record and turns it into a `Release` only after each rule has
 * passed. `check` builds the feed address, reads the body through a size-capped sink, and hands
 * the bytes, the verifying key and the current time to `validate_metadata`. That function
 * authenticates the payload before it parses the manifest, then ties the manifest to the requested
 * app, target, time window and package address. It takes key, time and host as arguments, so the
 * same bytes can be verified again later under a new clock reading.
 */
#include "packages/release.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "host/crypto.h"
#include "host/json.h"
#include "host/semver.h"
#include "host/world.h"
#include "packages/platform.h"

namespace packages {

namespace {

constexpr std::string_view INSTALLER = "macos-app-zip";
constexpr std::string_view FILE_EXTENSION = "zip";

bool read_envelope(const host::json::Value& v, Envelope& out) {
  return v.is_object() && host::json::Fields(v).get("payload", out.payload).get("signature", out.signature).ok();
}

bool read_manifest(const host::json::Value& v, Manifest& out) {
  return v.is_object() && host::json::Fields(v)
                              .get("schema", out.schema)
                              .get("app", out.app)
                              .get("target", out.target)
                              .get("version", out.version)
                              .get("issued_at", out.issued_at)
                              .get("expires_at", out.expires_at)
                              .get("changelog", out.changelog)
                              .get("url", out.url)
                              .get("sha256", out.sha256)
                              .get("size", out.size)
                              .get("installer", out.installer)
                              .ok();
}

// A SHA-256 digest is 32 bytes, two digits each. Upper case is refused, which leaves one spelling
// per digest; the digest is also part of the package address.
bool lower_hex_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string package_url(std::string_view host, const Manifest& m, std::string_view file_extension) {
  std::string url = "https://";
  url.append(host).append("/native-updates/").append(m.app).append("/").append(m.target).append("/");
  url.append(m.version).append("-").append(m.sha256).append(".").append(file_extension);
  return url;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  return host::crypto::base64_decode(text, host::crypto::Base64::Standard);
}

}  // namespace

// Built once, on the first call, and valid for the rest of the run. The raw key is encoded to
// Base64 so that the world's key and one passed in by a caller go through the same decoding and
// length check.
const FeedSettings& feed_settings() {
  static const FeedSettings settings{
      .update_host = host::world().update_host,
      .release_key = host::crypto::base64_encode(host::world().release_key, host::crypto::Base64::Standard),
      .trust_roots_pem = host::world().trust_roots_pem,
      .connect_to = {},
  };
  return settings;
}

// The caller still has to set the address, and a sink or body cap where it needs one.
host::https::Request agent(std::uint32_t timeout_seconds) {
  host::https::Request request;
  request.method = "GET";
  request.user_agent = USER_AGENT;
  request.connect_timeout = std::chrono::seconds(CONNECT_TIMEOUT_SECONDS);
  request.total_timeout = std::chrono::seconds(timeout_seconds);
  request.trust_roots_pem = host::world().trust_roots_pem;
  return request;
}

std::string feed_url(std::string_view update_host, std::string_view app_id) {
  std::string url = "https://";
  url.append(update_host).append("/native-updates/").append(app_id).append("/").append(TARGET).append("/latest.json");
  return url;
}

Result<Release> check(const catalog::AppSpec& app) { return check(app, feed_settings()); }

Result<Release> check(const catalog::AppSpec& app, const FeedSettings& feed) {
  if (Status trusted = platform::trusted(app); !trusted) return fail(trusted.error());

  const std::string url = feed_url(feed.update_host, app.id);
  host::https::Request request = agent(FEED_TIMEOUT_SECONDS);
  request.url = url;
  // Replaces the world's roots that `agent` filled in, so that the given feed settings decide.
  request.trust_roots_pem = feed.trust_roots_pem;
  request.connect_to.assign(feed.connect_to.begin(), feed.connect_to.end());
  // The client's own cap is off for this read: the body is cut at one byte
  // past the metadata limit, and the cut body is then refused as too large.
  request.max_body = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint8_t> body;
  bool cut = false;
  request.sink = [&body, &cut](std::span<const unsigned char> piece) {
    // Cannot wrap below zero, because the body never grows past the cap. With 262,140 bytes held
    // the room is 5: of a 10-byte piece 5 are stored, `cut` is set and the transfer stops at
    // 262,145 bytes.
    const std::size_t room = MAX_FEED_BODY_BYTES - body.size();
    body.insert(body.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(std::min(room, piece.size())));
    if (piece.size() > room) {
      cut = true;
      return false;
    }
    return true;
  };

  const host::https::Response response = host::https::perform(request);
  // The status is judged before the transfer's outcome, so a missing release keeps its own
  // message.
  if (response.status == 0) return fail("Cannot reach the Tovana release service");
  if (response.status == 404) return fail("No verified package is published for this platform yet");
  if (response.status != 200) return fail("Tovana release service refused the request");
  // A stopped sink is accepted only when the cap caused it. The body is then one byte over the
  // limit, and validation answers that it is too large; other incomplete transfers are refused
  // here.
  const bool whole = response.outcome == host::https::Outcome::ok ||
                     (cut && response.outcome == host::https::Outcome::sink_stopped);
  if (!whole) return fail("Cannot read release metadata");

  Result<PublicKey> key = public_key(feed.release_key);
  if (!key) return fail(key.error());
  // Read after the fetch, so the time spent waiting counts towards the record's expiry.
  Result<std::uint64_t> time = now();
  if (!time) return fail(time.error());
  return validate_metadata(app, body, key.value(), time.value(), feed.update_host);
}

Result<Release> validate_metadata(const catalog::AppSpec& app, std::span<const std::uint8_t> envelope,
                                  const PublicKey& key, std::uint64_t now) {
  // The package address is held against the world's update host. A record from a feed with another
  // host needs the overload that takes the host.
  return validate_metadata(app, envelope, key, now, host::world().update_host);
}

Result<Release> validate_metadata(const catalog::AppSpec& app, std::span<const std::uint8_t> envelope,
                                  const PublicKey& key, std::uint64_t now, std::string_view update_host) {
  // 1. Identity.
  if (Status trusted = platform::trusted(app); !trusted) return fail(trusted.error());
  // 2. Size.
  if (envelope.size() > MAX_METADATA_BYTES) return fail("Release metadata is too large");
  // 3. The envelope.
  Envelope record;
  if (!host::json::decode(envelope, record, read_envelope, {.max_bytes = MAX_METADATA_BYTES, .max_depth = 1})) {
    return fail("Invalid signed release envelope");
  }
  // 4, 5. Base64.
  std::optional<std::vector<std::uint8_t>> payload = decode_base64(record.payload);
  if (!payload) return fail("Invalid release payload encoding");
  std::optional<std::vector<std::uint8_t>> signature = decode_base64(record.signature);
  if (!signature) return fail("Invalid release signature encoding");
  // 6. The verifying key must decode to a curve point. Weak keys (small
  // order) decode and are refused by the strict verification below.
  if (!host::crypto::ed25519_key_decodes(key)) return fail("Invalid release verification key");
  // 7, 8. The signature, before anything of the payload is read.
  if (signature->size() != 64) return fail("Invalid release signature");
  // The signature covers the decoded payload bytes, not their Base64 text, and the manifest below
  // is parsed from these same bytes.
  if (!host::crypto::ed25519_verify(*signature, *payload, key)) {
    return fail("Release signature is not trusted");
  }
  // 9. The manifest.
  Manifest m;
  if (!host::json::decode(std::span<const std::uint8_t>(*payload), m, read_manifest,
                          {.max_bytes = MAX_METADATA_BYTES, .max_depth = 1})) {
    return fail("Invalid release manifest");
  }
  // 10. App, target and installer kind.
  Result<std::pair<std::string_view, std::string_view>> kind = extension(m.target);
  // The signature alone does not say which app a record is for; without the comparison with
  // `app.id`, a validly signed record of another suite app would pass. Testing `kind` before its
  // value is read also makes its use in the address rule below valid.
  if (m.schema != 1 || m.app != app.id || m.target != TARGET || !kind || m.installer != kind.value().second) {
    return fail("Release is for a different application or platform");
  }
  // 11, 12. The version.
  if (Result<std::string> version = platform::version(m.version); !version) return fail(version.error());
  if (!platform::supports_employee_access(app.id, m.version)) {
    return fail("This release predates mandatory employee authorization");
  }
  // 13. The time window.
  const std::uint64_t latest_issue =
      now > std::numeric_limits<std::uint64_t>::max() - MAX_ISSUE_SKEW_SECONDS ? std::numeric_limits<std::uint64_t>::max()
                                                                               : now + MAX_ISSUE_SKEW_SECONDS;
  // With now = 1000 the latest issue time is 1300: a record issued at 1200 and expiring at 2000
  // passes, one issued at 1301 fails, and so does one expiring at exactly 1000. Near the top of
  // the range the sum is held at the maximum, since a wrapped small value would refuse good issue
  // times.
  if (!(m.expires_at > now && m.expires_at > m.issued_at && m.issued_at <= latest_issue)) {
    return fail("Release metadata is expired or has an invalid date");
  }
  // 14. Bounds and digest form.
  if (m.size < 1 || m.size > MAX_PACKAGE_BYTES || m.changelog.size() > MAX_CHANGELOG_BYTES ||
      !lower_hex_digest(m.sha256)) {
    // Both ends of the size range are allowed, 1 byte and 2,147,483,648 bytes. The changelog limit
    // counts bytes, not characters.
    return fail("Invalid release size or checksum");
  }
  // 15. The package address is fixed by everything above.
  if (m.url != package_url(update_host, m, kind.value().first)) {
    return fail("Release URL is outside the fixed Tovana package path");
  }
  // 16.
  Release release;
  release.version = m.version;
  release.changelog = m.changelog;
  release.size = m.size;
  // Keeps the envelope as received, not a re-encoding, because the signature can be checked again
  // only against the original payload bytes.
  release.metadata.assign(envelope.begin(), envelope.end());
  // Must come last: the move empties `m`, from which the fields above are copied.
  release.manifest = std::move(m);
  return release;
}

Result<PublicKey> public_key() { return public_key(feed_settings().release_key); }

Result<PublicKey> public_key(std::string_view base64_key) {
  std::optional<std::vector<std::uint8_t>> bytes = decode_base64(base64_key);
  if (!bytes) return fail("Invalid built-in key");
  // The length must be settled before the copy, which writes into a fixed array of 32 bytes.
  if (bytes->size() != 32) return fail("Invalid built-in key length");
  PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<std::uint64_t> now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count. Cast to unsigned it would become a huge time,
  // and records would look expired instead of the clock being named as the cause.
  if (since_epoch.count() < 0) return fail("System clock is invalid");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

Result<std::pair<std::string_view, std::string_view>> extension(std::string_view target) {
  // The views refer to constants, so they stay valid for the whole run.
  if (target == TARGET) return std::pair<std::string_view, std::string_view>{FILE_EXTENSION, INSTALLER};
  return fail("Unsupported release target");
}

}  // namespace packages

// Equal versions give false, and so does a text that does not parse on either side. "0.10.0" is
// newer than "0.9.9", because the parts are compared as numbers.
bool version_newer(std::string_view candidate, std::string_view current) {
  const std::optional<host::semver::Version> a = host::semver::parse(candidate);
  const std::optional<host::semver::Version> b = host::semver::parse(current);
  return a && b && host::semver::compare(*a, *b) > 0;
}
