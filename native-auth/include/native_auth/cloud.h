// The employee's cloud drive as the hub reads it: one folder listing at a
// time, every entry checked, all or nothing. A failed listing is one
// `CloudError`, whatever went wrong underneath.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "native_auth/error.h"
#include "native_auth/monitor.h"
#include "native_auth/scoped.h"

namespace native_auth::scoped {

// Why a listing failed. The numbers are part of the interface.
enum class CloudError : std::uint8_t {
  Access = 0,         // the sign-in or access is not (or no longer) valid
  Unreachable = 1,    // the service is unreachable or overloaded for now
  ListingFailed = 2,  // invalid request, invalid or inconsistent reply, anything else
  Cancelled = 3,
};

// The CloudError of a failed library call.
CloudError cloud_error(Error error);
// The same for a raw error byte: values outside the Error table are
// ListingFailed.
CloudError cloud_error(std::uint8_t error_code);

// "Access", "Unreachable", ... for test output; never shown to the employee.
std::string_view cloud_error_name(CloudError error);

// A value, or exactly one CloudError.
template <class T>
class [[nodiscard]] CloudResult {
 public:
  CloudResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}   // NOLINT: implicit by design
  CloudResult(CloudError error) : v_(std::in_place_index<1>, error) {}     // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  CloudError error() const { return std::get<1>(v_); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, CloudError> v_;
};

// One entry of a folder listing, as the service names it.
struct Item {
  std::string id;                         // a UUID in text form
  std::optional<std::string> parent_id;   // "parentId"
  std::string name;
  bool is_dir = false;                    // "isDir"
  std::optional<std::uint64_t> size;      // bytes
  std::optional<std::string> mime;
  std::optional<std::string> updated_at;  // "updatedAt", as text
  std::optional<std::string> link;        // unchecked; see the page's link check

  friend bool operator==(const Item&, const Item&) = default;
};

// The most entries one listing may hold.
inline constexpr std::size_t kMaxListingItems = 20000;

// The entries of a listing reply of `status` with `body`, for the folder
// `folder_id`: the status mapped (401/403 Access; 429 and 5xx Unreachable;
// anything but 200 ListingFailed), then the body read as a listing and
// every entry checked against the folder (the folder record itself must be
// that folder; each entry's id, name and parent). Any failure is the whole
// listing's.
CloudResult<std::vector<Item>> listing_entries(std::uint16_t status, std::string_view body,
                                               std::string_view folder_id);

// The cloud worker's connection to the drive, kept from one job to the
// next: a cloud client and the session monitor it was made from.
struct Session {
  ScopedClient client;
  std::shared_ptr<SessionMonitor> monitor;

  // Lists the folder `folder_id` (a UUID, sent as it is): its entries in
  // the reply's order, every one checked, or why not. Blocking; for the
  // worker's thread.
  CloudResult<std::vector<Item>> list(std::string_view folder_id) const;
};

}  // namespace native_auth::scoped
