/*
 * Builds sealed packages, serves them on the local world, and seals or reads bundles in the
 * Applications folder. Both the packages and the preinstalled bundles use one signer and team,
 * loaded once from the build's world folder. A caller builds a package first and passes it to
 * offer, which adds the download route before the feed names the release. Key, digest and sealing
 * failures throw.
 */
#include "e2e/releases.h"

#include <plist/plist.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "bundle_fixtures.h"
#include "host/seal.h"
#include "packages/tree_hash.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

// The buffer starts at 1 MiB and shrinks to the count actually read, so a 12-byte file gives 12
// bytes. Content past 1048576 bytes is dropped without an error.
std::string read_small(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string text(1 << 20, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The world's seal key and team id, as the build made them.
struct Sealer {
  host::SealSigner signer;
  std::string team;
};

// The static is filled on the first call and shared afterwards. If loading throws, it stays unset
// and the next call tries again.
const Sealer& sealer() {
  static const Sealer s = [] {
    const fs::path dir = TOVANA_E2E_WORLD_DIR;
    Sealer out;
    std::error_code ec;
    out.signer = host::SealSigner::from_seed_file(dir / "seal.seed.hex", ec);
    if (ec) throw std::runtime_error("cannot read the world's seal key: " + ec.message());
    // Trailing whitespace is stripped below, so "AB12\n" becomes "AB12"; otherwise the newline
    // would become part of the team id in each seal.
    out.team = read_small(dir / "team_id");
    while (!out.team.empty() && std::isspace(static_cast<unsigned char>(out.team.back()))) out.team.pop_back();
    return out;
  }();
  return s;
}

}  // namespace

standin::Package build_package(const catalog::AppSpec& app, std::string_view version, std::uint64_t padding) {
  return standin::build_package(app, version, sealer().signer, sealer().team,
                                standin::PackageExtras{.padding = padding});
}

void offer(LocalWorld& world, const catalog::AppSpec& app, std::string_view version, const standin::Package& package,
           std::optional<standin::Stall> stall) {
  // The route's handler can run long after this call returns, so it shares ownership of the bytes
  // instead of referring to the caller's package.
  auto bytes = std::make_shared<const std::string>(package.bytes);
  // A body of 1001 bytes stops after 500; a position the caller set is kept.
  if (stall && !stall->after) stall->after = bytes->size() / 2;
  world.server().add(standin::Route{.method = "GET",
                                    .path = standin::package_path(app.id, version, package.sha256),
                                    .handler = [bytes, stall](const standin::Received&) {
                                      return standin::Reply{.headers = {{"Content-Type", "application/zip"}},
                                                            .body = *bytes,
                                                            .stall = stall};
                                    }});
  // Published last, so that a client that learns of the release finds its download already served.
  world.feed().publish(app.id, LocalWorld::release(version, package.sha256, package.size));
}

void preinstall(const catalog::AppSpec& app, std::string_view version) {
  fs::create_directories(Machine::applications());
  const fs::path bundle =
      bundle_fixtures::write(Machine::applications(), bundle_fixtures::Bundle::for_app(app, version));
  // The seal is written after the digest is taken and carries it, so the digest must leave the
  // seal out.
  const auto digest = packages::mac_tree_digest(bundle, packages::TreeScope::without_seal);
  if (!digest) throw std::runtime_error(digest.error());
  if (std::error_code ec = host::seal_bundle(bundle, digest.value(), sealer().signer, sealer().team))
    throw std::runtime_error("cannot seal " + bundle.string() + ": " + ec.message());
}

std::optional<std::string> installed_version(const catalog::AppSpec& app) {
  const fs::path info = Machine::applications() / (std::string(app.name) + ".app") / "Contents" / "Info.plist";
  std::error_code ec;
  if (!fs::is_regular_file(info, ec)) return std::nullopt;
  const std::string bytes = read_small(info);
  plist_t root = nullptr;
  // A failed parse leaves root null, which the next line turns into no version.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (root == nullptr) return std::nullopt;
  std::optional<std::string> version;
  if (plist_t node = plist_dict_get_item(root, "CFBundleShortVersionString");
      node != nullptr && plist_get_node_type(node) == PLIST_STRING) {
    std::uint64_t length = 0;
    // The pointer belongs to the plist, so the text is copied before plist_free releases the tree.
    if (const char* text = plist_get_string_ptr(node, &length)) version = std::string(text, length);
  }
  plist_free(root);
  return version;
}

}  // namespace e2e
