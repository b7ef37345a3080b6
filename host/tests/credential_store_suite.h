// Tests that every credential store must pass, run against each store
// through a backend type that provides:
//   host::CredentialStore& store();
//   void lock();            // lock the store as a locked keyring would be
//   bool still_locked();    // the store is still locked (nothing unlocked it)
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/credential_store.h"

namespace credential_suite {

using host::CredentialError;

// GoogleTest builds a new fixture, and with it a new Backend, for each test. A backend must start
// unlocked and without the entries used below, since tests store at once or expect not_found. The
// tests reach members through this-> because the base class depends on the type parameter.
template <class Backend>
class CredentialStoreContract : public ::testing::Test {
 protected:
  host::CredentialStore& store() { return backend_.store(); }
  Backend backend_;
};

TYPED_TEST_SUITE_P(CredentialStoreContract);

constexpr const char* kService = "com.tovana.native-auth.v2.desktop";
constexpr const char* kAccount = "tovana-suite-app";

TYPED_TEST_P(CredentialStoreContract, MissingEntryIsNotFoundAndClearsTheOutput) {
  // Starts non-empty so that a failed load which leaves its output alone is caught.
  host::SecretText secret = "stale";
  EXPECT_EQ(this->store().load(kService, kAccount, secret), CredentialError::not_found);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(this->store().remove(kService, kAccount), CredentialError::not_found);
}

TYPED_TEST_P(CredentialStoreContract, StoredBytesComeBackExactly) {
  // A value at the vault's size limit, with every byte value in it.
  std::string value(16384, 'x');
  // Bytes 0 to 255 take their own index as value and the rest stay 'x'. The very first byte is
  // NUL, so a store that handled the value as a C string would return nothing.
  for (int i = 0; i < 256; ++i) value[static_cast<std::size_t>(i)] = static_cast<char>(i);
  ASSERT_EQ(this->store().store(kService, kAccount, value), CredentialError::none);
  host::SecretText loaded;
  ASSERT_EQ(this->store().load(kService, kAccount, loaded), CredentialError::none);
  EXPECT_EQ(loaded.size(), value.size());
  // Compared inside EXPECT_TRUE so that a mismatch prints false rather than 16 KB of raw bytes.
  EXPECT_TRUE(host::view(loaded) == value);
}

TYPED_TEST_P(CredentialStoreContract, StoringAgainReplacesAndRemoveDeletesTheOneEntry) {
  ASSERT_EQ(this->store().store(kService, kAccount, R"({"access":"a1","refresh":"r1"})"), CredentialError::none);
  ASSERT_EQ(this->store().store(kService, kAccount, R"({"access":"a2","refresh":"r2"})"), CredentialError::none);
  host::SecretText loaded;
  ASSERT_EQ(this->store().load(kService, kAccount, loaded), CredentialError::none);
  EXPECT_EQ(loaded, R"({"access":"a2","refresh":"r2"})");
  // One remove must be enough. Had the second store added an entry beside the first, the load
  // after this would still find one.
  EXPECT_EQ(this->store().remove(kService, kAccount), CredentialError::none);
  EXPECT_EQ(this->store().load(kService, kAccount, loaded), CredentialError::not_found);
  EXPECT_EQ(this->store().remove(kService, kAccount), CredentialError::not_found);
}

TYPED_TEST_P(CredentialStoreContract, EntriesAreKeyedByServiceAndAccount) {
  // Each of the two extra entries differs from the first in one part only, service or account, so
  // a store that ignored either part would overwrite "desktop".
  const std::string other_service = "com.tovana.native-auth.v2.photo";
  ASSERT_EQ(this->store().store(kService, kAccount, "desktop"), CredentialError::none);
  ASSERT_EQ(this->store().store(other_service, kAccount, "photo"), CredentialError::none);
  ASSERT_EQ(this->store().store(kService, "someone-else", "other account"), CredentialError::none);
  host::SecretText loaded;
  ASSERT_EQ(this->store().load(kService, kAccount, loaded), CredentialError::none);
  EXPECT_EQ(loaded, "desktop");
  ASSERT_EQ(this->store().load(other_service, kAccount, loaded), CredentialError::none);
  EXPECT_EQ(loaded, "photo");
  ASSERT_EQ(this->store().remove(kService, kAccount), CredentialError::none);
  ASSERT_EQ(this->store().load(kService, "someone-else", loaded), CredentialError::none);
  EXPECT_EQ(loaded, "other account");
}

TYPED_TEST_P(CredentialStoreContract, ALockedStoreDeniesAccessWithoutUnlocking) {
  // Stored before locking, so that access_denied is returned for an entry that does exist.
  ASSERT_EQ(this->store().store(kService, kAccount, "kept"), CredentialError::none);
  this->backend_.lock();
  host::SecretText loaded = "stale";
  EXPECT_EQ(this->store().load(kService, kAccount, loaded), CredentialError::access_denied);
  EXPECT_TRUE(loaded.empty());
  EXPECT_EQ(this->store().store(kService, kAccount, "new"), CredentialError::access_denied);
  EXPECT_EQ(this->store().remove(kService, kAccount), CredentialError::access_denied);
  // Checked last, after a load, a store and a remove have each had the chance to unlock the store.
  EXPECT_TRUE(this->backend_.still_locked());
}

TYPED_TEST_P(CredentialStoreContract, TheInteractionSwitchIsRecordedAndNeverMakesAPrompt) {
  // The switch is reached through free functions and belongs to no store object. The test
  // therefore turns it back on, as a run for another backend in the same process begins by
  // asserting that it is on.
  ASSERT_TRUE(host::user_interaction_allowed());
  host::set_user_interaction_allowed(false);
  EXPECT_FALSE(host::user_interaction_allowed());
  // Turning interaction off must not hinder a store that is unlocked.
  EXPECT_EQ(this->store().store(kService, kAccount, "v"), CredentialError::none);
  host::set_user_interaction_allowed(true);
  EXPECT_TRUE(host::user_interaction_allowed());
  // Allowed or not, a locked store is refused rather than unlocked.
  this->backend_.lock();
  host::SecretText loaded;
  EXPECT_EQ(this->store().load(kService, kAccount, loaded), CredentialError::access_denied);
  EXPECT_TRUE(this->backend_.still_locked());
}

// A new TYPED_TEST_P must also be named here: GoogleTest reports an error for a test that is
// defined but not listed. Each backend then gets the whole list through its own
// INSTANTIATE_TYPED_TEST_SUITE_P.
REGISTER_TYPED_TEST_SUITE_P(CredentialStoreContract, MissingEntryIsNotFoundAndClearsTheOutput,
                            StoredBytesComeBackExactly, StoringAgainReplacesAndRemoveDeletesTheOneEntry,
                            EntriesAreKeyedByServiceAndAccount, ALockedStoreDeniesAccessWithoutUnlocking,
                            TheInteractionSwitchIsRecordedAndNeverMakesAPrompt);

}  // namespace credential_suite
