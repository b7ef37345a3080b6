// Service grants: reading and checking a grant answer, and the small text
// tests the scoped services share (app keys, UUIDs) with the wall clock in
// Unix milliseconds.
#include <algorithm>
#include <array>
#include <chrono>

#include "host/json.h"
#include "native_auth/scoped.h"
#include "native_auth/url.h"

namespace native_auth::scoped {
namespace {

using host::json::Fields;
using host::json::Unknown;
using host::json::Value;

// The match is exact and case-sensitive: "photo" passes, "Photo" does not.
constexpr std::array<std::string_view, 16> kApps = {"photo", "film",    "vector",   "light", "motion", "audio",
                                                    "design", "pdf",    "fig",      "texture", "material", "word",
                                                    "deck",  "cad",     "grid",     "anything"};

constexpr std::size_t kCapabilityPrefixBytes = 3;
constexpr std::size_t kMinCapabilityBytes = 19;
constexpr std::size_t kMaxCapabilityBytes = 4096;
constexpr std::size_t kCapabilityTailBytes = 43;

// Holds the answer before it is checked. It cannot be copied, and its destructor wipes the
// capability, so each early return from decode_grant clears it too.
struct Answer {
  SecureString capability;
  std::uint64_t expires_at = 0;
  Account account;
  std::optional<CloudRoot> root;

  Answer() = default;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { wipe(capability); }
};

// Takes the root as an object, or as an array of id, name and an optional link. A null third
// element counts as no link. On false, `out` may be partly filled and must be dropped.
bool read_root(const Value& value, CloudRoot& out) {
  if (value.is_object()) {
    return Fields(value, Unknown::Skip).get("id", out.id).get("name", out.name).opt("link", out.link).ok();
  }
  if (value.is_array() && (value.size() == 2 || value.size() == 3)) {
    if (!host::json::read(value[0], out.id) || !host::json::read(value[1], out.name)) return false;
    out.link.reset();
    if (value.size() == 3 && !value[2].is_null()) {
      std::string link;
      if (!host::json::read(value[2], link)) return false;
      out.link = std::move(link);
    }
    return true;
  }
  return false;
}

// The answer as an object with the four keys (others ignored) or as an
// array of the four values in order, the root missing or null.
bool read_answer(const Value& value, Answer& out) {
  if (value.is_object()) {
    return Fields(value, Unknown::Skip)
        .get("capability", out.capability)
        .get("expires_at", out.expires_at)
        .get("account", out.account, Account::read)
        .opt("root", out.root, read_root)
        .ok();
  }
  // Three elements and four with a null last one mean the same: no root. Whether that is
  // acceptable depends on the service kind and is decided in decode_grant.
  if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
    if (!host::json::read(value[0], out.capability) || !host::json::read(value[1], out.expires_at) ||
        !Account::read(value[2], out.account)) {
      return false;
    }
    out.root.reset();
    if (value.size() == 4 && !value[3].is_null()) {
      CloudRoot root;
      if (!read_root(value[3], root)) return false;
      out.root = std::move(root);
    }
    return true;
  }
  return false;
}

bool capability_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The accepted form is a three-byte prefix, then two dots in all, with a UUID between them and 43
// characters after the second. Only the form is tested; nothing here verifies the tail.
bool capability_form(std::string_view capability, std::string_view prefix) {
  if (prefix.size() != kCapabilityPrefixBytes) return false;
  if (capability.size() < kCapabilityPrefixBytes || !capability.starts_with(prefix)) return false;
  if (capability.size() < kMinCapabilityBytes || capability.size() > kMaxCapabilityBytes) return false;
  if (!std::all_of(capability.begin(), capability.end(), capability_character)) return false;
  // With no dot at all, `first` is npos and first + 1 wraps to 0. The second search then finds
  // nothing either, and the next line refuses the text.
  const std::size_t first = capability.find('.');
  const std::size_t second = capability.find('.', first + 1);
  if (second == std::string_view::npos || capability.find('.', second + 1) != std::string_view::npos) return false;
  if (!uuid(capability.substr(first + 1, second - first - 1))) return false;
  return capability.size() - second - 1 == kCapabilityTailBytes;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool root_form(const CloudRoot& root, const Settings& settings) {
  if (!uuid(root.id)) return false;
  constexpr std::string_view kName = "tovana";
  // The sizes are compared first because std::equal gets no end for the second range. Letter case
  // is ignored for ASCII only.
  if (root.name.size() != kName.size() ||
      !std::equal(root.name.begin(), root.name.end(), kName.begin(), [](char a, char b) { return lower(a) == b; })) {
    return false;
  }
  if (!root.link) return true;
  const url::Parsed parsed = url::parse(*root.link);
  if (!parsed) return false;
  const url::Url& link = *parsed.url;
  // An empty drive_host in the settings refuses every link, while a root without a link has
  // already passed above.
  return link.scheme == "https" && !settings.drive_host.empty() && link.host == settings.drive_host &&
         !link.port.has_value() && link.username.empty() && link.password.empty() && !link.fragment.has_value();
}

}  // namespace

std::string_view grant_path(std::uint8_t kind) { return kind == kCloud ? kCloudGrantPath : kAssistantGrantPath; }

bool app(std::string_view text) { return std::find(kApps.begin(), kApps.end(), text) != kApps.end(); }

// Checks the 8-4-4-4-12 shape with hex digits in either case. Version and variant bits are not
// looked at, so an all-zero UUID passes.
bool uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

Result<std::uint64_t> unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return Error::Unavailable;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  const auto whole = static_cast<std::uint64_t>(seconds.count());
  // Leaves room for the multiplication and up to 999 added milliseconds, so the sum below cannot
  // overflow.
  if (whole > (UINT64_MAX - 999) / 1000) return Error::Unavailable;
  // Rounds down to whole milliseconds: 12.3456789 seconds become 12000 + 345 = 12345.
  return whole * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

// Turns a reply body into a grant in stages: read, account, lifetime, capability, root. A grant is
// built only after all of them pass, so a caller never gets a half-checked one.
Result<Grant> decode_grant(std::uint8_t kind, std::string_view body, std::string_view expected_account,
                           std::uint64_t now_ms, const Settings& settings) {
  Answer answer;
  {
    // The limit is the body's own size, so this call sets no bound of its own on the length. The
    // parsed tree is released at the end of the block, before the checks.
    std::optional<Value> value = host::json::parse(body, host::json::Limits{.max_bytes = body.size()});
    if (!value || !read_answer(*value, answer)) return Error::InvalidReply;
  }
  if (Status valid = answer.account.validate(); !valid) return valid.error();

  // Clamped at 0 because the subtraction is unsigned and would wrap for an expiry in the past.
  // With now_ms 1000000 and expires_at 1060000, 60000 ms are left; an expiry equal to now is
  // refused.
  const std::uint64_t left = answer.expires_at > now_ms ? answer.expires_at - now_ms : 0;
  if (answer.account.id != expected_account || answer.expires_at <= now_ms ||
      left > static_cast<std::uint64_t>(kLongestServerGrant.count())) {
    return Error::Unauthorized;
  }

  const std::string_view prefix =
      kind == kCloud ? settings.cloud_capability_prefix : settings.assistant_capability_prefix;
  if (!capability_form(host::view(answer.capability), prefix)) return Error::InvalidReply;

  // The root must match the service kind: required and checked for the cloud drive, refused for
  // any other kind.
  if (kind == kCloud) {
    if (!answer.root || !root_form(*answer.root, settings)) return Error::InvalidReply;
  } else if (answer.root) {
    return Error::InvalidReply;
  }

  // The local hold is the shorter of the server's remaining time and kLongestLocalGrant, so a
  // grant is not reused past either.
  const auto held = std::chrono::milliseconds(std::min<std::uint64_t>(left, kLongestLocalGrant.count()));
  Grant grant;
  grant.capability = Secret::adopt(std::move(answer.capability));
  grant.account = std::move(answer.account);
  grant.root = std::move(answer.root);
  // The deadline moves to the steady clock, which ensure compares against, so a later change of
  // the wall clock neither stretches nor shortens the grant.
  grant.expires = std::chrono::steady_clock::now() + held;
  return grant;
}

}  // namespace native_auth::scoped
