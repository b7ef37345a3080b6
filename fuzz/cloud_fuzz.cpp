// The cloud drive's answers. The first input byte chooses what the rest is:
// lowest bit 0, a grant answer (`decode_grant`; the next bit chooses the
// cloud or the assistant kind); lowest bit 1, a folder listing reply
// (`listing_entries`; the other bits choose the HTTP status), whose entries'
// links then go through the page's link check (`cloud::drive_link`).
//
// - A grant that decodes is for the expected account, lies ahead by at most
//   310 s, carries a capability of the kind's prefix and form, and a root
//   folder exactly for the cloud kind, with a UUID, the name "tovana" and at
//   most a link to the drive host. The same answer a moment after its expiry,
//   or for another account, is refused as Unauthorized.
// - A listing is read only from a 200 reply, for the very folder asked for,
//   and every entry it gives has a UUID, that folder as its parent and a
//   name that is no path; other statuses give their error.
// - A link the page accepts is an https share link of the drive host in
//   normal form, and is accepted again as it is.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/files.h"
#include "fuzz_support.h"
#include "native_auth/cloud.h"
#include "native_auth/scoped.h"
#include "native_auth/settings.h"
#include "native_auth/url.h"

namespace {

using namespace native_auth::scoped;
using native_auth::Error;

constexpr std::string_view ACCOUNT = "emp-0042";
constexpr std::string_view FOLDER = "5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25";
constexpr std::string_view DRIVE_HOST = "drive.tovana.test";
// The fixed "now" of the grant answers, in Unix milliseconds, so that the
// seeds stay current however long the run.
constexpr std::uint64_t NOW_MS = fuzz::GRANT_NOW_MS;
constexpr std::uint16_t STATUSES[] = {200, 200, 200, 200, 201, 204, 401, 403, 404, 429, 500, 503, 599, 600};

const native_auth::Settings& settings() {
  static const native_auth::Settings s = [] {
    native_auth::Settings out;
    out.drive_host = std::string(DRIVE_HOST);
    out.cloud_capability_prefix = "tc.";
    out.assistant_capability_prefix = "ta.";
    return out;
  }();
  return s;
}

bool capability_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

void check_grant(std::uint8_t kind, std::string_view body) {
  const auto before = std::chrono::steady_clock::now();
  native_auth::Result<Grant> grant = decode_grant(kind, body, ACCOUNT, NOW_MS, settings());
  if (!grant) {
    const Error e = grant.error();
    FUZZ_EXPECT(e == Error::InvalidReply || e == Error::Unauthorized);
    return;
  }
  const std::string_view capability = grant->capability.view();
  FUZZ_EXPECT(capability.starts_with(kind == kCloud ? "tc." : "ta."));
  FUZZ_EXPECT(capability.size() >= 19 && capability.size() <= 4096);
  for (char c : capability) FUZZ_EXPECT(capability_character(c));
  FUZZ_EXPECT(grant->account.id == ACCOUNT && grant->account.validate().ok());
  FUZZ_EXPECT(grant->expires > before && grant->expires <= std::chrono::steady_clock::now() + kLongestLocalGrant);
  if (kind == kCloud) {
    FUZZ_EXPECT(grant->root.has_value());
    FUZZ_EXPECT(uuid(grant->root->id) && grant->root->name.size() == 6);
    if (grant->root->link) {
      const native_auth::url::Parsed link = native_auth::url::parse(*grant->root->link);
      FUZZ_EXPECT(link.url.has_value() && link.url->scheme == "https" && link.url->host == DRIVE_HOST);
      FUZZ_EXPECT(!link.url->port && link.url->username.empty() && link.url->password.empty());
    }
  } else {
    FUZZ_EXPECT(!grant->root.has_value());
  }

  // A moment past the longest grant it is refused, and so it is for another
  // account.
  const native_auth::Result<Grant> late =
      decode_grant(kind, body, ACCOUNT, NOW_MS + static_cast<std::uint64_t>(kLongestServerGrant.count()) + 1, settings());
  FUZZ_EXPECT(!late && late.error() == Error::Unauthorized);
  const native_auth::Result<Grant> other = decode_grant(kind, body, "emp-0043", NOW_MS, settings());
  FUZZ_EXPECT(!other && other.error() == Error::Unauthorized);
}

bool name_is_no_path(std::string_view name) {
  return !name.empty() && name.size() <= 1024 && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

void check_link(const std::optional<std::string>& link) {
  if (!link) return;
  const std::optional<std::string> accepted = cloud::drive_link(*link, DRIVE_HOST);
  if (!accepted) return;
  const native_auth::url::Parsed parsed = native_auth::url::parse(*accepted);
  FUZZ_EXPECT(parsed.url.has_value());
  const native_auth::url::Url& u = *parsed.url;
  FUZZ_EXPECT(u.scheme == "https" && u.host == DRIVE_HOST && !u.port && u.username.empty() && u.password.empty());
  FUZZ_EXPECT(!u.query && !u.fragment && u.href == *accepted);
  FUZZ_EXPECT(u.path.starts_with("/s/") && u.path.size() >= 3 + 6 && u.path.size() <= 3 + 32);
  for (char c : u.path.substr(3)) {
    FUZZ_EXPECT((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  FUZZ_EXPECT(cloud::drive_link(*accepted, DRIVE_HOST) == accepted);
  FUZZ_EXPECT(!cloud::drive_link(*accepted, "other.tovana.test"));
}

void check_listing(std::uint16_t status, std::string_view body) {
  const CloudResult<std::vector<Item>> items = listing_entries(status, body, FOLDER);
  if (!items) {
    const CloudError e = items.error();
    if (status == 401 || status == 403) {
      FUZZ_EXPECT(e == CloudError::Access);
    } else if (status == 429 || (status >= 500 && status <= 599)) {
      FUZZ_EXPECT(e == CloudError::Unreachable);
    } else {
      FUZZ_EXPECT(e == CloudError::ListingFailed);
    }
    return;
  }
  FUZZ_EXPECT(status == 200);
  FUZZ_EXPECT(items->size() <= kMaxListingItems);
  for (const Item& item : *items) {
    FUZZ_EXPECT(uuid(item.id) && item.parent_id == FOLDER && name_is_no_path(item.name));
    check_link(item.link);
  }
  // The same reply for another folder is refused.
  const CloudResult<std::vector<Item>> other = listing_entries(status, body, "00000000-0000-0000-0000-000000000000");
  FUZZ_EXPECT(!other);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::as_text(data, size));
  const std::uint8_t mode = in.byte();
  if ((mode & 1) == 0) {
    check_grant((mode & 2) != 0 ? kAssistant : kCloud, in.rest());
  } else {
    check_listing(STATUSES[(mode >> 1) % std::size(STATUSES)], in.rest());
    // The body as one link, too.
    check_link(std::string(in.rest()));
  }
  return 0;
}
