// A private sign-in world for tests: the stand-in sign-in server and the
// scoped services' grants over real TLS on 127.0.0.1 (reached as
// https://signin.test and https://services.test through CONNECT_TO), an
// in-memory credential store and a private home folder for the vault lock.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "host/credential_store.h"
#include "host/temp_dir.h"
#include "native_auth/settings.h"
#include "standin/grants.h"
#include "standin/pki.h"
#include "standin/server.h"
#include "standin/signin.h"

namespace signin_test {

inline constexpr std::string_view kService = "com.tovana.native-auth.v2.desktop";

inline std::filesystem::path make_temp_root() {
  std::error_code ec;
  return std::filesystem::canonical(std::filesystem::temp_directory_path(), ec);
}

// A loopback port on which nothing listens (0 when none could be found).
inline std::uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  return bound ? ntohs(addr.sin_port) : 0;
}

struct World {
  // `keyring`: the credential store the settings use instead of `store`.
  explicit World(standin::SigninServer::Options options = test_options(),
                 std::shared_ptr<host::CredentialStore> keyring = nullptr)
      : signin(std::move(options)),
        grants(signin),
        server(ca.issue(standin::default_server_names())),
        store(std::make_shared<host::MemoryCredentialStore>()),
        credentials(keyring ? std::move(keyring) : store) {
    signin.install(server);
    grants.install(server);
    std::error_code ec;
    home = host::TempDir::create(make_temp_root(), "tovana-signin-test-", ec);
    auto s = std::make_shared<native_auth::Settings>();
    s->signin_host = "signin.test";
    s->signin_web_host = "account.test";
    s->services_host = "services.test";
    s->drive_host = grants.options().drive_host;
    s->cloud_capability_prefix = grants.options().cloud_prefix;
    s->assistant_capability_prefix = grants.options().assistant_prefix;
    s->trust_roots_pem = ca.certificate_pem();
    s->connect_to = {server.connect_to("signin.test"), server.connect_to("services.test")};
    s->store = credentials;
    s->service_name = [] { return native_auth::Result<std::string>(std::string(kService)); };
    s->home = home.path().string();
    settings = std::move(s);
  }

  // Polls are not slowed down by the server, so tests may poll on their own clock.
  static standin::SigninServer::Options test_options() {
    standin::SigninServer::Options o;
    o.enforce_interval = false;
    return o;
  }

  std::string lock_folder() const { return (home.path() / "Library/Application Support/Tovana/NativeAuth").string(); }

  // The stored secret, or nothing.
  std::optional<std::string> stored() const {
    host::SecretText text;
    if (credentials->load(kService, "tovana-suite-app", text) != host::CredentialError::none) return std::nullopt;
    return std::string(text.data(), text.size());
  }

  standin::CertificateAuthority ca;
  standin::SigninServer signin;  // outlives the server's routes
  standin::GrantServer grants;   // likewise
  standin::Server server;
  std::shared_ptr<host::MemoryCredentialStore> store;  // failures can be injected here
  std::shared_ptr<host::CredentialStore> credentials;  // the store in use
  host::TempDir home;
  std::shared_ptr<const native_auth::Settings> settings;
};

}  // namespace signin_test
