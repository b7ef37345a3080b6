// The one-byte error code of every fallible operation of the sign-in library
// (and of the scoped services and the editor bridge built on it).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace native_auth {

// The numbers are part of the interface: callers map them to their own
// texts and categories by number.
enum class Error : std::uint8_t {
  InvalidRequest = 0,
  InvalidReply = 1,
  Unavailable = 2,
  Unauthorized = 3,
  Expired = 4,
  AuthorizationPending = 5,
  SlowDown = 6,
  StorageUnavailable = 7,
  VaultAccessDenied = 8,
  Untrusted = 9,
  Unsupported = 10,
  Cancelled = 11,
};

inline constexpr std::size_t kErrorCount = 12;

// Where a result packs success into the same byte as an Error.
inline constexpr std::uint8_t kSuccessByte = 255;

constexpr std::uint8_t code(Error e) { return static_cast<std::uint8_t>(e); }

// The code's name as written in code ("InvalidRequest", ...), for test
// output and diagnostics; never shown to the employee.
std::string_view error_name(Error e);

// A value or exactly one Error.
template <class T>
class [[nodiscard]] Result {
 public:
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>);

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, error) {}         // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  Error error() const { return std::get<1>(v_); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> v_;
};

// Success without a value, or exactly one Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(error) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  Error error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace native_auth
