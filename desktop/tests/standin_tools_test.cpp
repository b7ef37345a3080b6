// The local world's stand-in tools, run as the hub runs the real ones: a
// bundle sealed with the world's seal key passes the publisher checks and
// installs; anything else is refused the way the real tools refuse.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bundle_fixtures.h"
#include "host/seal.h"
#include "host/world.h"
#include "packages/install.h"
#include "packages/publisher.h"
#include "packages/runner.h"
#include "packages/tree_hash.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;
namespace bf = bundle_fixtures;

constexpr const char* kWorldDir = TOVANA_WORLD_DIR;

// The pointer from find is dereferenced at once, so the catalog must hold an app with the id
// photo.
const catalog::AppSpec& photo() { return *catalog::find("photo"); }

packages::Release release_at(const std::string& version) {
  packages::Release release;
  release.version = version;
  return release;
}

host::SealSigner world_signer() {
  std::error_code ec;
  host::SealSigner signer = host::SealSigner::from_seed_file(fs::path(kWorldDir) / "seal.seed.hex", ec);
  EXPECT_FALSE(ec) << ec.message();
  return signer;
}

// Seals the bundle as it stands now. The digest leaves the seal itself out, so a bundle that
// already has one can be sealed again after a change. A failed ASSERT leaves only this helper; the
// calling test goes on.
void seal(const fs::path& bundle, const host::SealSigner& signer, const std::string& team) {
  const auto digest = packages::mac_tree_digest(bundle, packages::TreeScope::without_seal);
  ASSERT_TRUE(digest.ok()) << digest.error();
  ASSERT_FALSE(host::seal_bundle(bundle, digest.value(), signer, team));
}

// Folds the result into one string, so a test can compare success and the exact refusal alike.
std::string verify(const fs::path& bundle) {
  const auto s = mac_publisher::verify(bundle, mac_publisher::Tools::from_world(host::world()));
  return s.ok() ? "ok" : s.error();
}

TEST(StandinTools, SealedBundlesPassAndOthersAreRefused) {
  bf::TempFolder temp;
  const host::SealSigner signer = world_signer();
  const fs::path bundle = bf::write(temp.path(), bf::Bundle::for_app(photo(), "1.0.0"));
  EXPECT_EQ(verify(bundle), "OS helper refused the operation (exit Some(1))");  // not sealed yet

  seal(bundle, signer, host::world().team_id);
  EXPECT_EQ(verify(bundle), "ok");

  // Any change of a file breaks the seal; so does a seal for another team
  // or by another key.
  std::ofstream(bundle / "Contents" / "Info.plist", std::ios::app) << " ";
  EXPECT_EQ(verify(bundle), "OS helper refused the operation (exit Some(1))");
  // Info.plist keeps its added space, but this new seal covers it, so only the team is wrong here;
  // the next seal has the right team and only its key is wrong.
  seal(bundle, signer, "OTHERTEAM1");
  EXPECT_EQ(verify(bundle), "OS helper refused the operation (exit Some(1))");
  seal(bundle, host::SealSigner::from_seed(std::array<std::uint8_t, 32>{7}), host::world().team_id);
  EXPECT_EQ(verify(bundle), "OS helper refused the operation (exit Some(1))");

  // What the assessment prints for an accepted bundle, read by the hub.
  seal(bundle, signer, host::world().team_id);
  const auto assessed = platform::capture_output(
      {host::world().spctl_tool, {"--assess", "--type", "execute", "--verbose=2", bundle.string()}}, 120, true);
  ASSERT_TRUE(assessed.ok()) << assessed.error();
  // The newline in front requires the source to start a line of its own, after the first one.
  EXPECT_NE(assessed.value().find("\nsource=Notarized Developer ID\n"), std::string::npos);
}

TEST(StandinTools, OpenRecordsTheLaunch) {
  bf::TempFolder temp;
  ASSERT_EQ(::setenv("XDG_CACHE_HOME", (temp.path() / "cache").c_str(), 1), 0);
  const fs::path bundle = bf::write(temp.path(), bf::Bundle::for_app(photo(), "1.0.0"));
  const auto opened = platform::capture_output({host::world().open_tool, {"-a", bundle.string()}}, 15, false);
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::ifstream log(temp.path() / "cache" / "Tovana Desktop" / "standin-open.log");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_EQ(line, bundle.string());

  const auto missing =
      platform::capture_output({host::world().open_tool, {"-a", (temp.path() / "Gone.app").string()}}, 15, false);
  EXPECT_EQ(missing.error(), "OS helper refused the operation (exit Some(1))");
}

TEST(StandinTools, ASealedPackageInstalls) {
  bf::TempFolder temp;
  const fs::path source = temp.path() / "source";
  fs::create_directories(source);
  const fs::path bundle = bf::write(source, bf::Bundle::for_app(photo(), "1.0.0"));
  // Sealed before it is zipped, so the seal travels inside the package.
  seal(bundle, world_signer(), host::world().team_id);
  const fs::path zip = temp.path() / "package.zip";
  zip_writer::write(zip, zip_writer::entries_of(bundle, "Tovana Photo.app", true));

  packages::InstallSetup setup = packages::InstallSetup::from_world();
  // Only the home is replaced: the app goes below the temporary folder while the checks still use
  // the world's tools.
  setup.home = temp.path() / "home";
  const auto installed = packages::install_mac(photo(), zip, release_at("1.0.0"),
                                               [] { return packages::Status(); }, setup);
  ASSERT_TRUE(installed.ok()) << installed.error();
  // Verifying the installed copy shows that zipping and unpacking kept what the seal covers.
  EXPECT_EQ(verify(temp.path() / "home" / "Applications" / "Tovana Photo.app"), "ok");
}

}  // namespace
