/*
 * Keeps secrets in an in-process map keyed by service and account, beside a separate process-wide
 * flag for user interaction. Storing, loading and removing pass the same gate under the store's
 * mutex before touching the map: count the call, refuse if locked, then return any failure set for
 * that operation. The gate does not consult the interaction flag.
 */
#include "host/credential_store.h"

namespace host {
namespace {

std::mutex interaction_mutex;
bool interaction_allowed = true;

}  // namespace

const char* credential_error_name(CredentialError error) {
  switch (error) {
    case CredentialError::none:
      return "none";
    case CredentialError::not_found:
      return "not found";
    case CredentialError::access_denied:
      return "access denied";
    case CredentialError::unusable:
      return "storage unusable";
    case CredentialError::other:
      return "other";
  }
  return "unknown";
}

bool user_interaction_allowed() {
  std::lock_guard lock(interaction_mutex);
  return interaction_allowed;
}

void set_user_interaction_allowed(bool allowed) {
  std::lock_guard lock(interaction_mutex);
  interaction_allowed = allowed;
}

MemoryCredentialStore::~MemoryCredentialStore() {
  // A secret short enough to sit inside the string object never reaches the zeroing allocator, so
  // it is cleared here by hand.
  for (auto& [key, secret] : entries_) wipe(secret);
}

CredentialError MemoryCredentialStore::store(std::string_view service, std::string_view account,
                                             std::string_view secret) {
  std::lock_guard lock(mutex_);
  const auto index = static_cast<std::size_t>(Operation::store);
  // Counted before the checks, so refused calls count too.
  ++calls_[index];
  // The lock wins over a set failure: with both in force the result is access_denied.
  if (locked_) return CredentialError::access_denied;
  if (failures_[index] != CredentialError::none) return failures_[index];
  SecureString& slot = entries_[{std::string(service), std::string(account)}];
  // An existing pair is overwritten. Its old secret is cleared first, since a shorter new one
  // could leave the old tail in the reused buffer.
  wipe(slot);
  slot.assign(secret);
  return CredentialError::none;
}

CredentialError MemoryCredentialStore::load(std::string_view service, std::string_view account, SecretText& secret) {
  // Cleared before any check, so a failed load never leaves the caller with an earlier secret.
  wipe(secret);
  std::lock_guard lock(mutex_);
  const auto index = static_cast<std::size_t>(Operation::load);
  ++calls_[index];
  if (locked_) return CredentialError::access_denied;
  if (failures_[index] != CredentialError::none) return failures_[index];
  const auto found = entries_.find({std::string(service), std::string(account)});
  if (found == entries_.end()) return CredentialError::not_found;
  secret.assign(found->second);
  return CredentialError::none;
}

CredentialError MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  const auto index = static_cast<std::size_t>(Operation::remove);
  ++calls_[index];
  if (locked_) return CredentialError::access_denied;
  if (failures_[index] != CredentialError::none) return failures_[index];
  const auto found = entries_.find({std::string(service), std::string(account)});
  if (found == entries_.end()) return CredentialError::not_found;
  // Must come before the erase, which would free the entry without clearing a secret held inside
  // the string object.
  wipe(found->second);
  entries_.erase(found);
  return CredentialError::none;
}

void MemoryCredentialStore::fail(Operation operation, CredentialError error) {
  std::lock_guard lock(mutex_);
  // Stays in force for every later call of that operation until replaced; setting none lifts it.
  failures_[static_cast<std::size_t>(operation)] = error;
}

void MemoryCredentialStore::set_locked(bool locked) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
}

std::size_t MemoryCredentialStore::calls(Operation operation) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<std::size_t>(operation)];
}

}  // namespace host
