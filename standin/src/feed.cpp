/*
 * Signs release manifests with an Ed25519 key and serves them from a path that names the app. A
 * release becomes manifest JSON, the key signs those bytes, and an envelope carries both in
 * base64. UpdateFeed keeps one entry per app, either a release or a fixed reply, in a State that
 * its route handlers share. Envelopes are built anew for each request, so a change to an entry
 * shows in the next answer.
 */
#include "standin/feed.h"

#include <sodium.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "host/crypto.h"
#include "host/json.h"
#include "host/secure.h"

namespace standin {

namespace {

constexpr std::string_view FEED_PREFIX = "/native-updates/";
constexpr std::string_view FEED_SUFFIX = "/universal-apple-darwin/latest.json";

// Gives 0 to 15, or -1 for any other character, which from_seed_hex() tests before it joins two
// digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ReleaseKey::ReleaseKey(const std::array<std::uint8_t, 32>& seed) {
  // The order matters: libsodium must be initialised before the key pair is made, and the short
  // circuit skips the second call when that fails. The same seed always gives the same pair.
  if (!host::sodium_ready() || crypto_sign_seed_keypair(public_.data(), secret_.data(), seed.data()) != 0) {
    throw std::runtime_error("cannot make the release key");
  }
}

// Trailing newlines, carriage returns and spaces are dropped first, so a seed saved as a text line
// is accepted. Leading blanks are kept and fail the length or digit check.
ReleaseKey ReleaseKey::from_seed_hex(std::string_view hex) {
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) hex.remove_suffix(1);
  if (hex.size() != 64) throw std::runtime_error("a release key seed is 64 hexadecimal digits");
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) {
    // Two digits make one byte, the high half first: "a7" gives 10 * 16 + 7 = 167.
    const int hi = hex_digit(hex[2 * i]);
    const int lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw std::runtime_error("a release key seed is 64 hexadecimal digits");
    seed[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  ReleaseKey key(seed);
  host::wipe_bytes(seed.data(), seed.size());
  return key;
}

ReleaseKey ReleaseKey::from_seed_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::string text;
  // Reads at most 128 bytes, room for the 64 digits and some trailing blanks. A shorter file sets
  // the stream's fail state, so the length is taken from gcount() instead of testing the stream.
  text.resize(128);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  ReleaseKey key = from_seed_hex(text);
  host::wipe_bytes(text.data(), text.size());
  return key;
}

// Each copy of a key holds its own secret bytes and wipes them when it goes.
ReleaseKey::~ReleaseKey() { host::wipe_bytes(secret_.data(), secret_.size()); }
ReleaseKey::ReleaseKey(const ReleaseKey&) = default;
ReleaseKey& ReleaseKey::operator=(const ReleaseKey&) = default;

std::string ReleaseKey::public_key_base64() const { return base64(public_); }

std::array<std::uint8_t, 64> ReleaseKey::sign(std::span<const std::uint8_t> message) const {
  std::array<std::uint8_t, 64> signature{};
  // The length pointer may be null because a detached Ed25519 signature always has 64 bytes.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_.data());
  return signature;
}

std::array<std::uint8_t, 64> ReleaseKey::sign(std::string_view message) const {
  return sign(host::bytes_of(message));
}

std::string manifest_json(const Manifest& m) {
  host::json::Writer w;
  // The signature covers this exact text, so a change in key order or formatting changes the
  // signed bytes.
  w.begin_object()
      .key("schema").uint(m.schema)
      .key("app").text(m.app)
      .key("target").text(m.target)
      .key("version").text(m.version)
      .key("issued_at").uint(m.issued_at)
      .key("expires_at").uint(m.expires_at)
      .key("changelog").text(m.changelog)
      .key("url").text(m.url)
      .key("sha256").text(m.sha256)
      .key("size").uint(m.size)
      .key("installer").text(m.installer)
      .end_object();
  std::optional<host::SecureString> text = w.take();
  if (!text) throw std::runtime_error("cannot write the manifest");
  return std::string(host::view(*text));
}

std::string package_url(std::string_view host, std::string_view app, std::string_view version,
                        std::string_view sha256) {
  std::string url = "https://";
  url.append(host).append(FEED_PREFIX).append(app).append("/universal-apple-darwin/");
  url.append(version).append("-").append(sha256).append(".zip");
  return url;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  return host::crypto::base64_encode(bytes, host::crypto::Base64::Standard);
}
std::string base64(std::string_view bytes) { return base64(host::bytes_of(bytes)); }

std::string envelope_json(std::string_view payload, std::span<const std::uint8_t> signature) {
  host::json::Writer w;
  w.begin_object().key("payload").text(base64(payload)).key("signature").text(base64(signature)).end_object();
  std::optional<host::SecureString> text = w.take();
  if (!text) throw std::runtime_error("cannot write the envelope");
  return std::string(host::view(*text));
}

std::string signed_envelope(const ReleaseKey& key, std::string_view payload) {
  // The raw payload is signed, not its base64 form. A reader must decode the payload first and
  // verify the signature over the decoded bytes.
  return envelope_json(payload, key.sign(payload));
}

struct UpdateFeed::State {
  State(std::string update_host, ReleaseKey release_key) : host(std::move(update_host)), key(std::move(release_key)) {}

  std::string host;
  ReleaseKey key;
  mutable std::mutex mutex;
  // publish() and answer() write to the same slot, so the later call replaces the earlier one
  // whichever kind it was. std::less<> allows lookup by string_view without building a string.
  std::map<std::string, std::variant<PublishedRelease, Reply>, std::less<>> apps;

  // Needs no lock: it reads only its arguments and the host and key, which are set at
  // construction. Manifest fields not assigned here, such as schema and target, keep their
  // defaults.
  std::string envelope(std::string_view app, const PublishedRelease& r) const {
    Manifest m;
    m.app = std::string(app);
    m.version = r.version;
    m.issued_at = r.issued_at;
    m.expires_at = r.expires_at;
    m.changelog = r.changelog;
    m.url = package_url(host, app, r.version, r.sha256);
    m.sha256 = r.sha256;
    m.size = r.size;
    return signed_envelope(key, manifest_json(m));
  }

  Reply answer(const Received& request) const {
    std::string_view path = request.path;
    if (!path.starts_with(FEED_PREFIX) || !path.ends_with(FEED_SUFFIX)) return Reply{.status = 404};
    path.remove_prefix(FEED_PREFIX.size());
    path.remove_suffix(FEED_SUFFIX.size());
    // The entry is copied out under the lock, so that signing does not block publish() or other
    // requests.
    std::variant<PublishedRelease, Reply> entry;
    {
      std::lock_guard lock(mutex);
      auto it = apps.find(path);
      if (it == apps.end()) return Reply{.status = 404};
      entry = it->second;
    }
    // Moves from the local copy; the stored reply stays for the next request.
    if (Reply* fixed = std::get_if<Reply>(&entry)) return std::move(*fixed);
    Reply reply;
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.body = envelope(path, std::get<PublishedRelease>(entry));
    return reply;
  }
};

UpdateFeed::UpdateFeed(std::string update_host, ReleaseKey key)
    : state_(std::make_shared<State>(std::move(update_host), std::move(key))) {}

void UpdateFeed::publish(std::string_view app, PublishedRelease release) {
  std::lock_guard lock(state_->mutex);
  state_->apps.insert_or_assign(std::string(app), std::move(release));
}

void UpdateFeed::answer(std::string_view app, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->apps.insert_or_assign(std::string(app), std::move(reply));
}

void UpdateFeed::withdraw(std::string_view app) {
  std::lock_guard lock(state_->mutex);
  // Afterwards the app answers 404, as one never published does. An unknown app is ignored.
  if (auto it = state_->apps.find(app); it != state_->apps.end()) state_->apps.erase(it);
}

std::string UpdateFeed::envelope_for(std::string_view app, const PublishedRelease& release) const {
  // Builds the envelope the route would send for this release, without publishing it.
  return state_->envelope(app, release);
}

std::vector<Route> UpdateFeed::routes() const {
  // The handler owns a share of the state instead of pointing to this object. Routes therefore
  // keep working after the UpdateFeed is gone and see releases published after they were made.
  std::shared_ptr<const State> state = state_;
  return {Route{
      .method = "GET",
      .path = std::string(FEED_PREFIX),
      .handler = [state](const Received& request) { return state->answer(request); },
      .prefix = true,
  }};
}

}  // namespace standin
