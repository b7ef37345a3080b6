// The settings of the compiled-in world.
#include "host/credential_store.h"
#include "host/world.h"
#include "native_auth/settings.h"
#include "native_auth/vault.h"

namespace native_auth {

// Builds the process-wide settings on the first call, taking hosts, capability prefixes and trust
// roots from the compiled-in world and adding a credential store; later calls share that one
// immutable object. Initialization of the static local is thread-safe, so concurrent first callers
// wait for a single build.
std::shared_ptr<const Settings> default_settings() {
  static const std::shared_ptr<const Settings> settings = [] {
    const host::World& world = host::world();
    auto s = std::make_shared<Settings>();
    s->signin_host = world.signin_host;
    s->signin_web_host = world.signin_web_host;
    s->services_host = world.services_host;
    s->drive_host = world.drive_host;
    s->cloud_capability_prefix = world.cloud_capability_prefix;
    s->assistant_capability_prefix = world.assistant_capability_prefix;
    s->trust_roots_pem = world.trust_roots_pem;
    s->store = std::make_shared<host::SecretServiceStore>();
    // Kept as a callable, so the checks behind the name run when a vault entry is used, not while
    // the settings are built.
    s->service_name = [] { return macos_vault::service(); };
    return std::shared_ptr<const Settings>(std::move(s));
  }();
  return settings;
}

}  // namespace native_auth
