// The local world's stand-ins for the system's code-signing, assessment and
// app-opening tools. Built three times, as "codesign", "spctl" and "open"
// (TOVANA_STANDIN_TOOL names which), into the folder the local world's
// settings point at. They take the arguments the hub passes and print what
// the real tools print:
//
//   codesign --verify --deep --strict --verbose=2 <bundle>
//   codesign --display --verbose=4 <bundle>
//   spctl --assess --type execute --verbose=2 <bundle>
//   open -a <bundle>
//
// A bundle counts as signed and notarized when it carries a valid seal of
// the world's seal key and team over its tree hash (without the seal folder).
// The open stand-in does not run anything: it records the launch as one line
// in "<cache>/Tovana Desktop/standin-open.log".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/crypto.h"
#include "host/files.h"
#include "host/folders.h"
#include "host/seal.h"
#include "host/world.h"
#include "packages/tree_hash.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTool = TOVANA_STANDIN_TOOL;
constexpr std::size_t kMaxLogLine = 8192;

enum class Signature { sealed, unsigned_bundle, modified };

struct SealState {
  Signature signature = Signature::unsigned_bundle;
  std::string tree_hash;  // hex, when the tree could be hashed
  std::string problem;    // why the tree could not be hashed
};

SealState check_seal(const fs::path& bundle) {
  SealState state;
  const auto digest = packages::mac_tree_digest(bundle, packages::TreeScope::without_seal);
  if (!digest) {
    state.problem = digest.error();
    state.signature = Signature::modified;
    return state;
  }
  state.tree_hash = host::crypto::to_hex(digest.value());
  switch (host::verify_bundle(bundle, digest.value(), host::world())) {
    case host::SealCheck::valid:
      state.signature = Signature::sealed;
      break;
    case host::SealCheck::missing:
      state.signature = Signature::unsigned_bundle;
      break;
    default:
      state.signature = Signature::modified;
      break;
  }
  return state;
}

std::string authority() { return "Developer ID Application: Tovana Co., Ltd. (" + host::world().team_id + ")"; }

int refuse(const std::string& bundle, const SealState& state) {
  if (!state.problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", bundle.c_str(), state.problem.c_str());
  } else if (state.signature == Signature::unsigned_bundle) {
    std::fprintf(stderr, "%s: code object is not signed at all\n", bundle.c_str());
  } else {
    std::fprintf(stderr, "%s: invalid signature (code or signature have been modified)\n", bundle.c_str());
  }
  return 1;
}

int usage(const char* text) {
  std::fprintf(stderr, "Usage: %s\n", text);
  return 2;
}

int codesign(const std::vector<std::string>& args) {
  const bool verify = args.size() == 5 && args[0] == "--verify" && args[1] == "--deep" && args[2] == "--strict" &&
                      args[3] == "--verbose=2";
  const bool display = args.size() == 3 && args[0] == "--display" && args[1] == "--verbose=4";
  if (!verify && !display) {
    return usage("codesign --verify --deep --strict --verbose=2 <bundle> | codesign --display --verbose=4 <bundle>");
  }
  const std::string& bundle = args.back();
  const SealState state = check_seal(bundle);
  if (state.signature != Signature::sealed) return refuse(bundle, state);
  if (verify) {
    std::fprintf(stderr, "%s: valid on disk\n%s: satisfies its Designated Requirement\n", bundle.c_str(),
                 bundle.c_str());
    return 0;
  }
  const std::string team = host::world().team_id;
  std::fprintf(stderr,
               "Executable=%s\n"
               "Format=app bundle with Mach-O universal (x86_64 arm64)\n"
               "CodeDirectory v=20500 flags=0x10000(runtime) location=embedded\n"
               "Hash type=sha256 size=32\n"
               "CDHash=%s\n"
               "Signature size=9046\n"
               "Authority=%s\n"
               "Authority=Developer ID Certification Authority\n"
               "Authority=Apple Root CA\n"
               "Notarization Ticket=stapled\n"
               "TeamIdentifier=%s\n"
               "Sealed Resources version=2 rules=13\n"
               "Internal requirements count=1 size=212\n",
               bundle.c_str(), state.tree_hash.substr(0, 40).c_str(), authority().c_str(), team.c_str());
  return 0;
}

int spctl(const std::vector<std::string>& args) {
  if (args.size() != 5 || args[0] != "--assess" || args[1] != "--type" || args[2] != "execute" ||
      args[3] != "--verbose=2") {
    return usage("spctl --assess --type execute --verbose=2 <bundle>");
  }
  const std::string& bundle = args.back();
  const SealState state = check_seal(bundle);
  if (state.signature != Signature::sealed) {
    std::fprintf(stderr, "%s: rejected\nsource=no usable signature\n", bundle.c_str());
    return 3;
  }
  std::fprintf(stderr, "%s: accepted\nsource=Notarized Developer ID\norigin=%s\n", bundle.c_str(),
               authority().c_str());
  return 0;
}

int open_app(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "-a") return usage("open -a <application>");
  const std::string& bundle = args[1];
  struct stat st {};
  if (!bundle.ends_with(".app") || host::stat_nofollow(bundle, st) || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "Unable to find application named '%s'\n", bundle.c_str());
    return 1;
  }
  const std::optional<fs::path> cache = host::cache_folder();
  if (!cache) {
    std::fputs("open: no cache folder to record the launch in\n", stderr);
    return 1;
  }
  std::error_code ec;
  host::UniqueFd folder = host::make_folder_chain(*cache / "Tovana Desktop", 0777, std::nullopt, ec);
  host::UniqueFd log;
  if (!ec) log = host::open_at_nofollow(folder.get(), "standin-open.log", O_WRONLY | O_CREAT | O_APPEND, 0666, ec);
  if (ec) {
    std::fprintf(stderr, "open: cannot record the launch: %s\n", ec.message().c_str());
    return 1;
  }
  std::string line = bundle.substr(0, kMaxLogLine) + "\n";
  if (::write(log.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fputs("open: cannot record the launch\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (kTool == "codesign") return codesign(args);
  if (kTool == "spctl") return spctl(args);
  return open_app(args);
}
