// The sign-in object a program holds: one sign-in client with its transport
// and cancel flag, at most one pending browser sign-in, the login generation
// and the monotonic epoch from which its whole-second times are counted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native_auth/client.h"
#include "native_auth/error.h"
#include "native_auth/settings.h"

namespace native_auth {

// What the caller of a sign-in shows.
struct Pairing {
  std::string user_code;
  std::string verification_uri_complete;  // passed the approval address rules
  std::uint64_t expires_in = 0;           // seconds left when it was made
  std::uint64_t generation = 0;
};

class NativeAuth {
 public:
  using Clock = std::chrono::steady_clock;

  // A new sign-in context with the compiled-in world's settings.
  NativeAuth();
  // A new sign-in context with the given settings.
  explicit NativeAuth(std::shared_ptr<const Settings> settings);

  NativeAuth(NativeAuth&&) noexcept = default;
  NativeAuth& operator=(NativeAuth&&) noexcept = default;

  // Starts a browser sign-in.
  Result<Pairing> begin_login(std::string_view device_name);
  // Polls the pending sign-in of `pairing`: a session once approved, none
  // while still pending, or an Error.
  Result<std::optional<ValidatedSession>> poll_login(const Pairing& pairing);
  // The stored session (refreshed when it has less than 46 s left), none
  // when nothing is stored, or an Error.
  Result<std::optional<ValidatedSession>> try_restore_current();
  // Signs out: removes the stored pair (an error when it cannot be removed),
  // then asks the maker to revoke its refresh token. A pair that could not
  // be read, or a revoke that failed, is the error returned, with the pair
  // removed all the same.
  Status logout();
  // Drops a pending sign-in.
  void cancel_login();

  Client& client() { return client_; }
  const Client& client() const { return client_; }
  const CancelFlag& cancel_flag() const { return client_.cancel(); }
  Clock::time_point epoch() const { return epoch_; }
  std::uint64_t generation() const { return generation_; }
  bool has_pending() const { return pending_.has_value(); }
  const std::optional<PendingLogin>& pending() const { return pending_; }
  const std::shared_ptr<const Settings>& settings() const { return settings_; }

  // Whole seconds since the epoch (0 when the clock reads earlier).
  std::uint64_t seconds_since_epoch() const;

 private:
  void drop_pending();

  std::shared_ptr<const Settings> settings_;
  Client client_;
  std::optional<PendingLogin> pending_;
  Clock::time_point epoch_;
  std::optional<Clock::time_point> next_poll_;
  std::uint64_t generation_ = 0;
};

// Whole seconds from `epoch` to `t`, 0 when `t` is earlier.
std::uint64_t seconds_between(std::chrono::steady_clock::time_point epoch, std::chrono::steady_clock::time_point t);

}  // namespace native_auth
