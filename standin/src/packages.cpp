#include "standin/packages.h"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

#include "bundle_fixtures.h"
#include "host/crypto.h"
#include "packages/tree_hash.h"
#include "zip_writer.h"

namespace standin {

namespace fs = std::filesystem;

Package build_package(const catalog::AppSpec& app, std::string_view version, const host::SealSigner& signer,
                      std::string_view team_id, const PackageExtras& extras) {
  bundle_fixtures::TempFolder work;
  const fs::path bundle = bundle_fixtures::write(work.path(), bundle_fixtures::Bundle::for_app(app, version));
  for (const auto& [relative, content] : extras.files) {
    const fs::path file = bundle / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  if (const std::uint64_t padding = extras.padding; padding > 0) {
    const fs::path resources = bundle / "Contents" / "Resources";
    fs::create_directories(resources);
    std::ofstream out(resources / "payload.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    // Gives varied bytes that are the same on every run: i = 1 yields 2654435761 >> 24 = 158.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 24);
    // Padding of 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB.
    for (std::uint64_t left = padding; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    // Stream errors stick, so one check here covers the open and the writes above.
    if (!out) throw std::runtime_error("package maker: cannot write the payload");
  }
  // Content must be complete by now, since a file added later would be missing from the digest
  // that gets sealed.
  const auto digest = packages::mac_tree_digest(bundle, packages::TreeScope::without_seal);
  if (!digest) throw std::runtime_error("package maker: " + digest.error());
  if (std::error_code ec = host::seal_bundle(bundle, digest.value(), signer, team_id); ec) {
    throw std::runtime_error("package maker: cannot seal the bundle: " + ec.message());
  }
  Package package;
  package.bytes = zip_writer::build(zip_writer::entries_of(bundle, std::string(app.name) + ".app"));
  // This sum covers the zip bytes a client downloads, unlike the tree digest above.
  const auto sum = host::crypto::sha256(host::bytes_of(package.bytes));
  if (!sum) throw std::runtime_error("package maker: cannot hash the package");
  package.sha256 = host::crypto::to_hex(*sum);
  package.size = package.bytes.size();
  return package;
}

std::string package_path(std::string_view app, std::string_view version, std::string_view sha256) {
  std::string path = "/native-updates/";
  path.append(app).append("/universal-apple-darwin/").append(version).append("-").append(sha256).append(".zip");
  return path;
}

PublishedRelease serve_package(Server& server, UpdateFeed& feed, std::string_view app, PublishedRelease release,
                               Package package) {
  release.sha256 = package.sha256;
  release.size = package.size;
  // Copies of the handler share this one buffer, and each reply copies from it.
  auto bytes = std::make_shared<const std::string>(std::move(package.bytes));
  server.add(Route{.method = "GET",
                   .path = package_path(app, release.version, release.sha256),
                   .handler = [bytes](const Received&) {
                     return Reply{.headers = {{"Content-Type", "application/zip"}}, .body = *bytes};
                   }});
  // The route already exists here, so a client that reads the feed can fetch the package at once.
  feed.publish(app, release);
  return release;
}

}  // namespace standin
