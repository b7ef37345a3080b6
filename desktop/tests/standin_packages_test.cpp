// The local world's packages: built by the stand-in maker with the world's
// seal key and team, installed by the installer with the world's stand-in
// code-signing and assessment tools, and opened with its open stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "bundle_fixtures.h"
#include "host/world.h"
#include "packages/install.h"
#include "packages/launch.h"
#include "packages/tree_hash.h"
#include "standin/packages.h"

namespace {

namespace fs = std::filesystem;

TEST(StandinPackages, WorldPackageInstallsAndOpensWithTheWorldsTools) {
  std::error_code ec;
  const host::SealSigner signer = host::SealSigner::from_seed_file(fs::path(TOVANA_WORLD_DIR) / "seal.seed.hex", ec);
  ASSERT_FALSE(ec) << ec.message();
  const catalog::AppSpec& photo = *catalog::find("photo");
  const standin::Package package = standin::build_package(photo, "1.0.0", signer, host::world().team_id);
  ASSERT_EQ(package.size, package.bytes.size());
  ASSERT_EQ(package.sha256.size(), 64u);

  bundle_fixtures::TempFolder temp;
  const fs::path zip = temp.path() / "package.zip";
  std::ofstream(zip, std::ios::binary) << package.bytes;
  ASSERT_EQ(packages::file_hash(zip).value(), package.sha256);

  // A process list without the app in it.
  const fs::path ps = temp.path() / "ps";
  std::ofstream(ps) << "#!/bin/sh\necho /sbin/init\n";
  fs::permissions(ps, fs::perms(0755));
  packages::Release release;
  release.version = "1.0.0";
  const packages::InstallSetup setup{temp.path() / "home", mac_publisher::Tools::from_world(host::world()),
                                     ps.string()};
  fs::create_directories(temp.path() / "home");
  const packages::Status installed =
      packages::install_mac(photo, zip, release, [] { return packages::Status{}; }, setup);
  ASSERT_TRUE(installed.ok()) << installed.error();

  // The open stand-in records the launch in the cache folder.
  ::setenv("XDG_CACHE_HOME", (temp.path() / "cache").c_str(), 1);
  const platform::LaunchSetup launch{platform::AppFolders{temp.path() / "home" / "Applications", temp.path() / "none"},
                                     setup.publisher, host::world().open_tool, temp.path() / "cache"};
  const fs::path bundle = temp.path() / "home" / "Applications" / "Tovana Photo.app";
  const packages::Status opened =
      platform::launch(photo, {"1.0.0", bundle / "Contents" / "MacOS" / std::string(photo.code_name)}, launch);
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::ifstream log(temp.path() / "cache" / "Tovana Desktop" / "standin-open.log");
  std::string line;
  std::getline(log, line);
  EXPECT_EQ(line, bundle.string());
}

}  // namespace
