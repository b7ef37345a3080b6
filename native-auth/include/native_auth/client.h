// The sign-in protocol client: device sign-in with PKCE, polling, the token
// exchange and its session check before saving, session checks, refresh with
// request-id reuse, and revoke.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native_auth/approval.h"
#include "native_auth/error.h"
#include "native_auth/records.h"
#include "native_auth/transport.h"
#include "native_auth/url.h"
#include "native_auth/vault.h"

namespace native_auth {

inline constexpr std::uint64_t kSessionCheckValidity = 60;  // seconds
inline constexpr std::size_t kMaxDeviceNameChars = 80;
inline constexpr std::uint64_t kPollBackoffStep = 5;
inline constexpr std::uint64_t kPollCeiling = 60;

// A successful session check; times are whole seconds on the owning
// NativeAuth's clock.
struct ValidatedSession {
  Account account;
  std::uint64_t checked_at = 0;
  std::uint64_t valid_until = 0;  // checked_at + min(60, expires_in)

  // valid_until - now, or 0.
  std::uint64_t remaining(std::uint64_t now) const { return valid_until > now ? valid_until - now : 0; }
};

// The device sign-in in progress. Its secrets are wiped when released.
struct PendingLogin {
  Secret code_verifier;
  Secret device_code;
  std::string user_code;
  std::string verification_uri_complete;
  std::uint64_t expires_at = 0;
  std::uint64_t next_poll_at = 0;
  std::uint64_t interval = 0;
};

// The refresh whose reply has not been received and handled yet, kept in the
// credential store beside the token pair (OsVault::load_pending): the SHA-256
// digest of the refresh token sent and the request id it was sent with. Every
// client, in this process or a later run of the program, repeats a refresh of
// the same stored token with the same request id and gets the pair the server
// already issued for it. Read and changed only under the vault lock; removed
// once a reply has been handled and at sign-out.
namespace pending_refresh {

// The request id for a refresh of `refresh_token`: the stored one when it
// was sent with this token, else a new one, stored (replacing the old one)
// before it is returned. Error::Unavailable when the random source fails;
// the vault's error when the pending refresh cannot be read or stored.
Result<SecureString> request_id_for(const OsVault& vault, const Secret& refresh_token);
// The stored pending request id, if any.
Result<std::optional<SecureString>> current(const OsVault& vault);
// Removes the pending refresh.
Status clear(const OsVault& vault);

}  // namespace pending_refresh

class Client {
 public:
  Client(HttpTransport transport, OsVault vault, CancelFlag cancel);

  // Starts a device sign-in for `device_name` (1 to 80 characters, no
  // control character) at `now`.
  Result<PendingLogin> start(std::string_view device_name, std::uint64_t now);
  // Polls the pending sign-in: a session once approved, exchanged,
  // confirmed and stored; none while still pending; or an Error. Updates
  // `next_poll_at` and `interval` of `pending`. The caller holds the vault lock.
  Result<std::optional<ValidatedSession>> poll(PendingLogin& pending, std::uint64_t now);
  // Checks a token reply, confirms the new access token with the session
  // endpoint for the same account, and stores the pair.
  Result<ValidatedSession> accept_tokens(Reply reply, std::uint64_t now);
  // Checks `access_token` with the session endpoint; stores nothing.
  Result<ValidatedSession> session(std::string_view access_token, std::uint64_t now) const;
  // The stored session when it outlives `minimum` seconds, else refreshed.
  // The caller holds the vault lock.
  Result<ValidatedSession> resume_with_minimum(std::uint64_t now, std::uint64_t minimum);
  // Revokes a refresh token at the server.
  Status revoke(const Secret& refresh_token) const;


  const HttpTransport& transport() const { return transport_; }
  void set_transport(HttpTransport transport) { transport_ = std::move(transport); }
  const OsVault& vault() const { return vault_; }
  const CancelFlag& cancel() const { return cancel_; }
  bool cancelled() const { return cancel_->load(); }

 private:
  HttpTransport transport_;
  OsVault vault_;
  CancelFlag cancel_;
};

// A new request id: 32 random bytes in URL-safe Base64 without padding;
// Error::Unavailable when the random source fails.
Result<std::string> random_id();

}  // namespace native_auth
