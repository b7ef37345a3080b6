// Generic-password entries addressed by (service, account), kept by the
// user's credential store, and the process-wide "user interaction allowed"
// switch. No operation ever shows a dialog or unlocks anything: a store that
// would need the user answers with CredentialError::access_denied instead.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "host/secure.h"

namespace host {

// Outcome of a credential-store operation.
enum class CredentialError {
  none = 0,
  not_found,      // no entry for (service, account)
  access_denied,  // the store is locked or refuses this caller
  unusable,       // no store: no session bus, no Secret Service, no default collection
  other,          // any other failure
};

const char* credential_error_name(CredentialError error);

// Secret bytes as the stores hand them out: a wiping container.
using SecretText = SecureString;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Creates the entry or replaces its secret.
  virtual CredentialError store(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // Fills `secret` (its previous content is wiped first).
  virtual CredentialError load(std::string_view service, std::string_view account, SecretText& secret) = 0;
  // Deletes the entry; a missing entry gives CredentialError::not_found.
  virtual CredentialError remove(std::string_view service, std::string_view account) = 0;
};

// The user's Secret Service (gnome-keyring, KWallet) over the session bus,
// through libsecret. Entries live in the default collection with the
// attributes "service" and "account". Every operation connects anew. A
// locked collection or item is never unlocked and no prompt is ever shown:
// the store checks the locked state first and refuses every prompt the
// service asks for (the prompt is dismissed), both giving access_denied.
class SecretServiceStore final : public CredentialStore {
 public:
  CredentialError store(std::string_view service, std::string_view account, std::string_view secret) override;
  CredentialError load(std::string_view service, std::string_view account, SecretText& secret) override;
  CredentialError remove(std::string_view service, std::string_view account) override;
};

// A store in memory for tests, with injectable failures. Thread-safe.
class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Operation { store, load, remove };

  ~MemoryCredentialStore() override;

  CredentialError store(std::string_view service, std::string_view account, std::string_view secret) override;
  CredentialError load(std::string_view service, std::string_view account, SecretText& secret) override;
  CredentialError remove(std::string_view service, std::string_view account) override;

  // Every later call of `operation` fails with `error` (none clears it).
  void fail(Operation operation, CredentialError error);
  // Every operation fails with access_denied while locked, like a locked
  // keyring; entries are kept.
  void set_locked(bool locked);
  // Number of calls of each operation so far (failed ones included).
  std::size_t calls(Operation operation) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, SecureString> entries_;
  CredentialError failures_[3] = {CredentialError::none, CredentialError::none, CredentialError::none};
  std::size_t calls_[3] = {0, 0, 0};
  bool locked_ = false;
};

// The process-wide user-interaction switch of the credential store (allowed
// at start). Reads and writes are serialised by a mutex of their own. On this
// system the stores never prompt whatever its value, so it only records the
// caller's wish; a read or a change never fails.
bool user_interaction_allowed();
void set_user_interaction_allowed(bool allowed);

}  // namespace host
