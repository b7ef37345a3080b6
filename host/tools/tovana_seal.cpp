// Seals a program or an app bundle with the world's seal key (build step and
// stand-in tools):
//   tovana-seal program <program> <seed-file> <team-id>
//   tovana-seal bundle <bundle> <tree-hash-hex> <seed-file> <team-id>
// The seed file holds the Ed25519 seed as 64 hexadecimal digits.
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/io_error.h"
#include "host/seal.h"

namespace {

int usage() {
  std::fputs(
      "Usage: tovana-seal program <program> <seed-file> <team-id>\n"
      "       tovana-seal bundle <bundle> <tree-hash-hex> <seed-file> <team-id>\n",
      stderr);
  return 2;
}

int fail(const char* what, const std::error_code& ec) {
  std::fprintf(stderr, "tovana-seal: %s: %s\n", what, host::io_error_text(ec).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const bool program = argc == 5 && std::strcmp(argv[1], "program") == 0;
  const bool bundle = argc == 6 && std::strcmp(argv[1], "bundle") == 0;
  if (!program && !bundle) return usage();
  const char* seed_file = argv[program ? 3 : 4];
  const std::string team = argv[program ? 4 : 5];
  if (!host::valid_team_id(team)) {
    std::fputs("tovana-seal: invalid team id\n", stderr);
    return 2;
  }
  std::error_code ec;
  const host::SealSigner signer = host::SealSigner::from_seed_file(seed_file, ec);
  if (ec) return fail(seed_file, ec);
  if (program) {
    if ((ec = host::seal_program(argv[2], signer, team))) return fail(argv[2], ec);
    return 0;
  }
  host::Digest tree{};
  std::size_t length = 0;
  const char* hex = argv[3];
  const char* end = nullptr;
  if (std::strlen(hex) != 64 ||
      sodium_hex2bin(tree.data(), tree.size(), hex, 64, nullptr, &length, &end) != 0 || length != tree.size()) {
    std::fputs("tovana-seal: the tree hash must be 64 hexadecimal digits\n", stderr);
    return 2;
  }
  if ((ec = host::seal_bundle(argv[2], tree, signer, team))) return fail(argv[2], ec);
  return 0;
}
