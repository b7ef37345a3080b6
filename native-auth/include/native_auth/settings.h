// Where one sign-in context finds the maker's servers and this machine's
// protected storage. The program uses the settings of its compiled-in world
// (`default_settings`); tests build their own and pass them in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/https.h"
#include "native_auth/error.h"

namespace host {
class CredentialStore;
}

namespace native_auth {

struct Settings {
  // Hosts as written in an https:// address: "name" or "name:port".
  std::string signin_host;      // sign-in API, under "/native-auth/v1/"
  std::string signin_web_host;  // the approval page opened in the browser
  std::string services_host;    // scoped services
  // The maker's drive host, the only host of a cloud folder's web link.
  std::string drive_host;
  // The fixed prefixes of the capabilities of the cloud and assistant
  // grants: two lower-case letters and a dot each.
  std::string cloud_capability_prefix;
  std::string assistant_capability_prefix;

  // PEM certificates trusted for the maker's servers; empty means the
  // system's public roots, read from `system_roots_file`.
  std::string trust_roots_pem;
  std::string system_roots_file{host::https::kSystemRootsFile};
  // "host:port:address:port" redirections of connections (tests keep the
  // addresses byte-exact while the stand-in listens on 127.0.0.1).
  std::vector<std::string> connect_to;

  // The credential store that holds the token pair.
  std::shared_ptr<host::CredentialStore> store;
  // The credential store's service name for this program: by default the
  // running program's bundle identifier after the check of its seal.
  std::function<Result<std::string>()> service_name;
  // The home folder for the vault lock; by default the HOME variable.
  std::optional<std::string> home;
};

// The settings of the compiled-in world, the Secret Service store and the
// running program's own identity. Made once per process.
std::shared_ptr<const Settings> default_settings();

}  // namespace native_auth
