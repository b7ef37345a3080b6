// The child of refresh_restart_test.cpp: one start of a program that
// restores the stored session from the user's credential store (the Secret
// Service of the parent's private keyring) against the parent's stand-in
// sign-in server over real TLS, as the hub does at start.
//
//   refresh_restart_child CONFIG_JSON [--stay]
//
// It writes one line: "signed-in ACCOUNT_ID", "signed-out" or "error NAME".
// With "--stay" it then waits for standard input to close, so that the
// parent can kill it at that point.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/credential_store.h"
#include "native_auth/native_auth.h"

namespace {

constexpr std::string_view kService = "com.tovana.native-auth.v2.desktop";

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool stay = argc > 2 && std::strcmp(argv[2], "--stay") == 0;
  std::ifstream in(argv[1]);
  const nlohmann::json config = nlohmann::json::parse(in, nullptr, false);
  if (config.is_discarded()) return 2;

  auto s = std::make_shared<native_auth::Settings>();
  s->signin_host = "signin.test";
  s->signin_web_host = "account.test";
  s->services_host = "services.test";
  s->trust_roots_pem = config["ca"].get<std::string>();
  s->connect_to = config["connect_to"].get<std::vector<std::string>>();
  s->store = std::make_shared<host::SecretServiceStore>();
  s->service_name = [] { return native_auth::Result<std::string>(std::string(kService)); };
  s->home = config["home"].get<std::string>();

  {
    native_auth::NativeAuth auth(std::move(s));
    auto restored = auth.try_restore_current();
    if (!restored)
      say("error " + std::string(native_auth::error_name(restored.error())));
    else if (!restored->has_value())
      say("signed-out");
    else
      say("signed-in " + (*restored)->account.id);
    // Still running, as the hub is until its next re-read, when killed.
    if (stay) {
      char c;
      while (::read(STDIN_FILENO, &c, 1) > 0) {
      }
    }
  }
  return 0;
}
