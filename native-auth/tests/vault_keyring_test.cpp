// The token vault on a real gnome-keyring in a private D-Bus session
// (scripts/with-keyring): store, load, clear, and a locked collection, which
// answers "access denied" without any prompt.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/credential_store.h"
#include "native_auth/vault.h"

namespace native_auth {
namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

void lock_default_collection() {
  GError* error = nullptr;
  std::unique_ptr<SecretService, Unref> service(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  // The message is streamed only when the assertion fails, so a null `error` is not read.
  ASSERT_EQ(error, nullptr) << error->message;
  std::unique_ptr<SecretCollection, Unref> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  ASSERT_EQ(error, nullptr) << error->message;
  // A missing default alias gives null without setting an error, so it needs its own check.
  ASSERT_TRUE(collection);
  // A one-node list on the stack that borrows the collection, so there is no list to free. The
  // lock call returns how many objects it locked, hence the 1.
  GList objects{collection.get(), nullptr, nullptr};
  ASSERT_EQ(secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, &error), 1);
  ASSERT_EQ(error, nullptr) << error->message;
}

std::shared_ptr<const Settings> keyring_settings() {
  auto s = std::make_shared<Settings>();
  s->store = std::make_shared<host::SecretServiceStore>();
  s->service_name = [] { return Result<std::string>(std::string("com.tovana.native-auth.v2.desktop")); };
  return s;
}

// Different filler letters make swapped access and refresh tokens show up in the comparisons.
const std::string kA = std::string(kAccessTokenPrefix) + "AAAAAAAAAAAAAAAAAAAAAAAA";
const std::string kR = std::string(kRefreshTokenPrefix) + "RRRRRRRRRRRRRRRRRRRRRRRR";

TEST(OsVaultKeyring, StoreLoadClear) {
  OsVault vault(keyring_settings());
  // An absent entry is a success holding no value, not an error. This needs a keyring without the
  // entry, so this test must run before the next one, which leaves its pair stored and the
  // collection locked.
  auto empty = vault.load();
  ASSERT_TRUE(empty) << error_name(empty.error());
  EXPECT_FALSE(empty->has_value());

  ASSERT_TRUE(vault.save(Credentials{Secret(kA), Secret(kR)}));
  auto loaded = vault.load();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->access.view(), kA);
  EXPECT_EQ((*loaded)->refresh.view(), kR);

  // The stored value is the compact JSON pair under (service, client id).
  host::SecretServiceStore store;
  host::SecretText text;
  // Reads past the vault with a separate store object; the service name must equal the one
  // keyring_settings returns.
  ASSERT_EQ(store.load("com.tovana.native-auth.v2.desktop", "tovana-suite-app", text), host::CredentialError::none);
  EXPECT_EQ(host::view(text), R"({"access":")" + kA + R"(","refresh":")" + kR + R"("})");

  // A second save replaces the pair.
  const std::string a2 = std::string(kAccessTokenPrefix) + "BBBBBBBBBBBBBBBBBBBBBBBB";
  ASSERT_TRUE(vault.save(Credentials{Secret(a2), Secret(kR)}));
  EXPECT_EQ((*vault.load())->access.view(), a2);

  ASSERT_TRUE(vault.clear());
  EXPECT_FALSE(vault.load()->has_value());
  // Clearing again with nothing stored still succeeds.
  EXPECT_TRUE(vault.clear());
}

TEST(OsVaultKeyring, LockedCollectionIsAccessDeniedWithoutPrompt) {
  OsVault vault(keyring_settings());
  // Saved while still unlocked, so an entry exists and the later refusals come from the lock, not
  // from an absent pair.
  ASSERT_TRUE(vault.save(Credentials{Secret(kA), Secret(kR)}));
  lock_default_collection();
  EXPECT_EQ(vault.load().error(), Error::VaultAccessDenied);
  EXPECT_EQ(vault.save(Credentials{Secret(kA), Secret(kR)}).error(), Error::VaultAccessDenied);
  EXPECT_EQ(vault.clear().error(), Error::VaultAccessDenied);
  // The refused calls must not leave user interaction switched off afterwards.
  EXPECT_TRUE(host::user_interaction_allowed());
}

}  // namespace
}  // namespace native_auth
