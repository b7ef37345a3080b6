// The token vault (the stored token pair in the credential store) and the
// per-user vault lock that serialises every change of the stored tokens.
#pragma once

#include <atomic>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/locks.h"
#include "host/world.h"
#include "native_auth/error.h"
#include "native_auth/records.h"
#include "native_auth/settings.h"

namespace native_auth {

// The shared cancel flag of one sign-in client.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// What the sign-in client needs of a token store.
template <class T>
concept Vault = requires(const T& vault, Credentials credentials) {
  { vault.load() } -> std::same_as<Result<std::optional<Credentials>>>;
  { vault.save(credentials) } -> std::same_as<Status>;
  { vault.clear() } -> std::same_as<Status>;
};

// A refresh sent but whose reply has not been handled yet: the SHA-256
// digest of the refresh token sent (URL-safe Base64, 43 characters) and the
// request id it was sent with (43 characters of the same alphabet).
struct PendingRefresh {
  SecureString token_digest;
  SecureString request_id;
};

// The account of the store entry that keeps the pending refresh, beside the
// pair's entry under the same service name. The pair's entry keeps its exact
// form, so builds that know no pending refresh still read it.
inline constexpr std::string_view kPendingRefreshAccount = "tovana-suite-app.pending-refresh";

// The one Vault: a generic secret in the credential store under (service
// name, "tovana-suite-app") holding the pair as compact JSON, and the
// pending refresh in an entry of its own under (service name,
// kPendingRefreshAccount).
class OsVault {
 public:
  explicit OsVault(std::shared_ptr<const Settings> settings) : settings_(std::move(settings)) {}

  // The stored pair, none when nothing is stored, or an Error.
  Result<std::optional<Credentials>> load() const;
  // Stores the pair after Credentials::validate, replacing what was stored.
  Status save(const Credentials& credentials) const;
  // Removes the stored pair; nothing stored counts as cleared.
  Status clear() const;

  // The stored pending refresh; none when nothing is stored or what is
  // stored is not a pending refresh (the next save replaces it).
  Result<std::optional<PendingRefresh>> load_pending() const;
  // Stores the pending refresh, replacing what was stored.
  Status save_pending(const PendingRefresh& pending) const;
  // Removes the pending refresh; nothing stored counts as removed.
  Status clear_pending() const;

 private:
  std::shared_ptr<const Settings> settings_;
};

static_assert(Vault<OsVault>);

// Parses the stored text: at most 16,384 bytes; an object with exactly
// "access" and "refresh" or an array of two strings (access first);
// Credentials::validate must pass. Error::StorageUnavailable otherwise.
Result<Credentials> parse_stored(std::string_view text);
// The stored text: {"access":"...","refresh":"..."}.
SecureString write_stored(const Credentials& credentials);
// Parses a stored pending refresh: at most 1,024 bytes, an object with
// exactly "digest" and "request_id", each 43 characters of the URL-safe
// Base64 alphabet. Error::StorageUnavailable otherwise.
Result<PendingRefresh> parse_pending(std::string_view text);
// The stored text: {"digest":"...","request_id":"..."}.
SecureString write_pending(const PendingRefresh& pending);

namespace macos_vault {

// "com.tovana.native-auth.v2." and the suffix of an accepted bundle
// identifier ("com.tovana." and a catalog app id or "desktop").
Result<std::string> service_for_identifier(std::string_view identifier);

// The service name of the program at `executable` inside its bundle
// ("<bundle>/Contents/MacOS/<program>"): the bundle identifier from
// "Contents/Info.plist" (no link anywhere on its path, at most 1 MiB, a
// dictionary with a string "CFBundleIdentifier"), then the program's seal
// checked with `world`'s seal key and team id. Error::Untrusted otherwise.
Result<std::string> service_for_program(const std::string& executable, const host::World& world);

// The service name of the running program, checked with the compiled-in
// world. Computed once per process after the first success; a failure is
// computed again at the next use.
Result<std::string> service();

}  // namespace macos_vault

namespace vault {

// The lock folder: "Library/Application Support/Tovana/NativeAuth" in the
// home folder (the settings' home, else HOME); not created here.
Result<std::string> lock_directory(const Settings& settings);

}  // namespace vault

// An open lock file holding an exclusive flock; released when destroyed.
class VaultLock {
 public:
  // Opens (and creates, 0700 folders, 0600 file) "session.lock" in `folder`
  // without following any link. The result is not locked yet; `at`,
  // `try_at` and the waits below lock it.
  static Result<host::FileLock> open_at(const std::string& folder);
  // One non-blocking attempt; a busy lock is Error::StorageUnavailable.
  static Result<VaultLock> at(const std::string& folder);
  // One non-blocking attempt: none when the lock is held elsewhere.
  static Result<std::optional<VaultLock>> try_at(const std::string& folder);
  // Retries every 25 ms for up to 10 s; Error::Cancelled when `cancel` is
  // set, Error::StorageUnavailable when the lock stays busy.
  static Result<VaultLock> acquire_wait(const Settings& settings, const std::atomic<bool>& cancel);
  // The same on an explicit folder.
  static Result<VaultLock> acquire_wait_at(const std::string& folder, const std::atomic<bool>& cancel);

 private:
  explicit VaultLock(host::FileLock lock) : lock_(std::move(lock)) {}
  host::FileLock lock_;
};

}  // namespace native_auth
