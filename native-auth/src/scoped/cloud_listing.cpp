// Reading one folder listing of the cloud drive: the reply's status, the
// listing record and the check of every entry against the listed folder.
#include <string>

#include "host/json.h"
#include "native_auth/cloud.h"
#include "native_auth/scoped.h"
#include "text.h"

namespace native_auth::scoped {

namespace {

// The scoped transport already bounds a successful reply to 2 MiB; this is
// only the reader's own guard for bodies handed in by other callers.
constexpr std::size_t kListingBodyLimit = 8 * 1024 * 1024;
// Counted in bytes, not characters: 1024 bytes hold 1024 ASCII letters but only 256 four-byte
// characters.
constexpr std::size_t kMaxNameBytes = 1024;

// Only id, name and isDir must be present. A missing parentId still reads here, but
// listing_entries then refuses the entry.
bool read_item(const host::json::Value& v, Item& out) {
  return host::json::Fields(v, host::json::Unknown::Skip)
      .get("id", out.id)
      .opt("parentId", out.parent_id)
      .get("name", out.name)
      .get("isDir", out.is_dir)
      .opt("size", out.size)
      .opt("mime", out.mime)
      .opt("updatedAt", out.updated_at)
      .opt("link", out.link)
      .ok();
}

struct Listing {
  // Optional for the reader only: listing_entries fails a reply that does not describe its own
  // folder.
  std::optional<Item> folder;
  std::vector<Item> items;
};

bool read_listing(const host::json::Value& v, Listing& out) {
  return host::json::Fields(v, host::json::Unknown::Skip)
      .opt("folder", out.folder, read_item)
      .get("items", out.items, read_item)
      .ok();
}

// A name must stand as one path component, so the dot names and both slash kinds are refused, as
// are control characters.
bool name_allowed(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  return text::count_without_controls(name).has_value();
}

}  // namespace

// Folds the client's errors into the few outcomes a listing reports. The switch has no default, so
// a compiler can warn when a new Error value is not sorted here.
CloudError cloud_error(Error error) {
  switch (error) {
    case Error::Unavailable:
    case Error::SlowDown:
      return CloudError::Unreachable;
    case Error::Unauthorized:
    case Error::Expired:
    case Error::StorageUnavailable:
    case Error::VaultAccessDenied:
      return CloudError::Access;
    case Error::Cancelled:
      return CloudError::Cancelled;
    case Error::InvalidRequest:
    case Error::InvalidReply:
    case Error::AuthorizationPending:
    case Error::Untrusted:
    case Error::Unsupported:
      break;
  }
  return CloudError::ListingFailed;
}

CloudError cloud_error(std::uint8_t error_code) {
  // The bound check comes before the cast, so a code past the last Error value never reaches the
  // switch.
  if (error_code >= kErrorCount) return CloudError::ListingFailed;
  return cloud_error(static_cast<Error>(error_code));
}

std::string_view cloud_error_name(CloudError error) {
  switch (error) {
    case CloudError::Access:
      return "Access";
    case CloudError::Unreachable:
      return "Unreachable";
    case CloudError::ListingFailed:
      return "ListingFailed";
    case CloudError::Cancelled:
      return "Cancelled";
  }
  return "?";
}

// The status decides first and the body is read only for 200: 403 gives Access, 503 gives
// Unreachable, 404 gives ListingFailed.
CloudResult<std::vector<Item>> listing_entries(std::uint16_t status, std::string_view body,
                                               std::string_view folder_id) {
  if (status == 401 || status == 403) return CloudError::Access;
  if (status == 429 || (status >= 500 && status <= 599)) return CloudError::Unreachable;
  if (status != 200) return CloudError::ListingFailed;

  Listing listing;
  if (!host::json::decode(body, listing, read_listing, {.max_bytes = kListingBodyLimit}))
    return CloudError::ListingFailed;
  // Ties the reply to the question. The id is compared byte for byte, so the reply must repeat it
  // in the same letter case.
  if (!listing.folder || listing.folder->id != folder_id || !listing.folder->is_dir) return CloudError::ListingFailed;
  if (listing.items.size() > kMaxListingItems) return CloudError::ListingFailed;
  // One bad entry fails the whole listing, so a caller gets either a fully checked list or an
  // error, not a shortened list.
  for (const Item& item : listing.items) {
    if (!uuid(item.id)) return CloudError::ListingFailed;
    if (!name_allowed(item.name)) return CloudError::ListingFailed;
    if (!item.parent_id || *item.parent_id != folder_id) return CloudError::ListingFailed;
  }
  // The move is spelled out because a member of a local is not moved implicitly on return.
  return std::move(listing.items);
}

CloudResult<std::vector<Item>> Session::list(std::string_view folder_id) const {
  // The id goes into the query unescaped; the UUID form leaves only hex digits and hyphens, so it
  // cannot add a key.
  if (!uuid(folder_id)) return CloudError::ListingFailed;
  std::string path = "/cloud/v2/list?folder=";
  path += folder_id;
  auto reply = client.cloud_request(Method::Get, path, {}, std::nullopt);
  if (!reply) return cloud_error(reply.error());
  return listing_entries(reply->status, reply->text(), folder_id);
}

}  // namespace native_auth::scoped
