// The settings of one world: the maker's servers, keys and tools that the
// program talks to. Exactly one world is compiled into the program (chosen
// at configure time); tests build the record they need and pass it in.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace host {

struct World {
  // Hosts, each as it appears in an https:// address ("name" or "name:port").
  std::string signin_host;      // sign-in API ("/native-auth/v1/...")
  std::string signin_web_host;  // approval page opened in the browser
  std::string update_host;      // update feed and packages
  std::string web_host;         // programs pages
  std::string services_host;    // scoped services (cloud, assistant)
  std::string font_host;        // font pack
  std::string drive_host;       // web links of cloud folders (no port)

  // Fixed prefixes of the capabilities the scoped services grant.
  std::string cloud_capability_prefix;
  std::string assistant_capability_prefix;

  // Ed25519 public keys (raw 32 bytes).
  std::array<std::uint8_t, 32> release_key{};  // signs release envelopes
  std::array<std::uint8_t, 32> seal_key{};     // seals programs and bundles
  std::string team_id;                         // publisher team identifier

  // Tools run as child processes.
  std::string codesign_tool;
  std::string spctl_tool;
  std::string ps_tool;
  std::string open_tool;
  std::string id_tool;
  std::string url_opener;  // opens https:// addresses in the browser

  // Folder of apps installed for every user.
  std::string system_applications;

  // PEM certificates trusted for the maker's servers.
  std::string trust_roots_pem;
};

// The world compiled into this program.
const World& world();

}  // namespace host
