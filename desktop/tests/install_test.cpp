/*
 * Runs install_mac on real zip packages in a temporary home, with scripted tools in place of the
 * system's signing checks and process list. The fixture builds a package, installs it and then
 * compares the bundle's version, its tree hash, the staging folders and the tool log. Together the
 * tests pin the order of an update: check the staged bundle, check the installed one, list the
 * processes, recheck the package, swap, and check again in place. A refusal before the swap must
 * leave the installed bundle as it was, and a failure after it must bring the old bundle back.
 */
#include "packages/install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bundle_fixtures.h"
#include "packages/bundle.h"
#include "packages/tree_hash.h"
#include "scripted_tools.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;
namespace bf = bundle_fixtures;

const catalog::AppSpec& photo() { return *catalog::find("photo"); }

// Sets the version and leaves the other release fields at their defaults.
packages::Release release_at(const std::string& version) {
  packages::Release release;
  release.version = version;
  return release;
}

// An error becomes text instead of ending the test, so a failed comparison shows why the hash
// could not be made.
std::string hash_of(const fs::path& root) {
  const auto r = packages::mac_tree_hash(root);
  return r.ok() ? r.value() : "error: " + r.error();
}

// Each test gets its own home and tools. The members initialize in declaration order, so temp has
// to stay first and apps has to precede destination.
class Install : public ::testing::Test {
 protected:
  bf::TempFolder temp;
  fs::path home = temp.path() / "home";
  fs::path apps = home / "Applications";
  fs::path destination = apps / "Tovana Photo.app";
  fs::path scratch_target = temp.path() / "elsewhere";
  scripted_tools::Tools tools{temp.path() / "tools"};
  int packages_made = 0;
  // Counts over the whole test, including the installation made by install_old(), which clears the
  // tool log but not this counter.
  int rechecks = 0;
  // What the recheck callback answers. The default value is success, and a test stores a failure
  // here to stop the installation just before the swap.
  packages::Status recheck_result;

  // Creates home without Applications, which the first installation has to make itself.
  void SetUp() override { fs::create_directories(home); }

  packages::InstallSetup setup() const { return packages::InstallSetup{home, tools.publisher(), tools.ps()}; }

  // A package of the photo app at `version`; `marked` adds the file that
  // makes the scripted tools refuse it where asked to.
  fs::path package(const std::string& version, bool marked = false) {
    const fs::path source = temp.path() / ("source" + std::to_string(packages_made));
    fs::create_directories(source);
    const fs::path bundle = bf::write(source, bf::Bundle::for_app(photo(), version));
    if (marked) {
      fs::create_directories(bundle / "Contents" / "Resources");
      std::ofstream(bundle / "Contents" / "Resources" / "refuse-marker") << "x";
    }
    // The counter advances here, after the source folder has used it, so source0 belongs to
    // package0.zip and a second package in the same test gets fresh names.
    const fs::path zip = temp.path() / ("package" + std::to_string(packages_made++) + ".zip");
    zip_writer::write(zip, zip_writer::entries_of(bundle, "Tovana Photo.app", /*deflate=*/true));
    return zip;
  }

  // Returns "ok" or the error text, so that one comparison covers both the outcome and its
  // message. The callback stands for the caller's last look at the downloaded file, and counting
  // it shows how far the installation got.
  std::string install(const fs::path& zip, const std::string& version) {
    const packages::Status s = packages::install_mac(
        photo(), zip, release_at(version),
        [&] {
          ++rechecks;
          return recheck_result;
        },
        setup());
    return s.ok() ? "ok" : s.error();
  }

  // Validates the bundle in place rather than just reading its version, so a damaged bundle gives
  // the error text here.
  std::string installed_version() const {
    const auto v = packages::validate_mac_bundle(photo(), destination);
    return v.ok() ? v.value() : v.error();
  }

  // Matches by name alone, so a link with the staging prefix is counted as well. A missing
  // Applications folder gives an empty list.
  std::vector<fs::path> staging_folders() const {
    std::vector<fs::path> found;
    if (!fs::exists(apps)) return found;
    for (const auto& e : fs::directory_iterator(apps)) {
      if (e.path().filename().string().starts_with(".tovana-install-")) found.push_back(e.path());
    }
    return found;
  }

  // Installs version 1.0.0 as the starting point.
  std::string install_old() {
    // EXPECT is used because an ASSERT cannot leave a function that returns a value. Clearing the
    // log afterwards lets a test count just the tool runs of its own installation.
    EXPECT_EQ(install(package("1.0.0"), "1.0.0"), "ok");
    tools.clear_log();
    return hash_of(destination);
  }

  // Counts the runs whose last argument is exactly this path. The opening bracket in the pattern
  // keeps a longer path with the same ending from matching, so the staged copy of the bundle is
  // not counted as the installed one.
  std::size_t runs_on(const fs::path& path) const {
    std::size_t n = 0;
    for (const std::string& line : tools.log()) {
      if (line.ends_with("[" + path.string() + "]")) ++n;
    }
    return n;
  }
};

TEST_F(Install, FirstInstallationCreatesTheApplicationsFolder) {
  ASSERT_FALSE(fs::exists(apps));
  EXPECT_EQ(install(package("1.2.3"), "1.2.3"), "ok");
  EXPECT_EQ(installed_version(), "1.2.3");
  EXPECT_TRUE(staging_folders().empty());
  EXPECT_EQ(rechecks, 1);
  // Checked in the staging folder, then once more in place.
  EXPECT_EQ(runs_on(destination), 3u);
  EXPECT_EQ(tools.log().size(), 3u + 1u + 3u);  // staged, process list, installed
}

TEST_F(Install, UpdateLeavesNeitherStagingNorPreviousBehind) {
  install_old();
  EXPECT_EQ(install(package("2.0.0"), "2.0.0"), "ok");
  EXPECT_EQ(installed_version(), "2.0.0");
  EXPECT_TRUE(staging_folders().empty());
  // The installed bundle was checked before the swap and the new one after.
  EXPECT_EQ(runs_on(destination), 6u);
}

// What earlier runs of this app left in Applications goes with its next
// installation, and so does a folder that a killed run (of any app) was
// making or removing, with no owner file and its lock free; another app's
// staging, an install in progress (its lock held, marked or not yet), a link
// to a folder marked for this app and the other entries stay.
TEST_F(Install, TheNextInstallationRemovesOnlyThisAppsLeftovers) {
  install_old();
  std::error_code ec;
  // keep() leaves the folder on disk without a handle that would remove it, as after a crash. The
  // owner file names photo and the lock is free, so the next photo installation may remove it.
  const fs::path crashed = packages::make_staging(apps, photo(), ec).keep();
  ASSERT_FALSE(ec);
  bf::write(crashed, bf::Bundle::for_app(photo(), "1.0.0"));
  const fs::path recovery = packages::make_staging(apps, photo(), ec).keep();
  fs::create_directories(recovery / "previous.app" / "Contents");
  // Its lock is free too, but the owner file names film, so a photo installation has to leave it
  // alone.
  const fs::path film = packages::make_staging(apps, *catalog::find("film"), ec).keep();
  fs::create_directories(film / "Tovana Film.app");
  // Made without an owner file and without a held lock, unlike the folders from make_staging.
  const fs::path unmarked = host::TempDir::create(apps, ".tovana-install-", ec).keep();
  fs::create_directories(unmarked / "previous.app" / "Contents");
  // This handle and the next two live to the end of the test, which keeps their locks held while
  // the installation below cleans up.
  host::TempDir film_running = packages::make_staging(apps, *catalog::find("film"), ec);
  ASSERT_FALSE(ec);
  host::TempDir being_made = host::TempDir::create_locked(apps, ".tovana-install-", ec);
  ASSERT_FALSE(ec);
  host::TempDir photo_running = packages::make_staging(apps, photo(), ec);
  ASSERT_FALSE(ec);
  fs::create_directories(scratch_target / "Tovana Photo.app");
  // The link's target carries photo's owner mark, so the mark alone would make it removable. It
  // must survive because it is reached through a link.
  std::ofstream(scratch_target / packages::STAGING_OWNER) << "photo";
  const fs::path link = apps / ".tovana-install-LINK00";
  fs::create_directory_symlink(scratch_target, link);
  std::ofstream(apps / "notes.txt") << "mine";

  EXPECT_EQ(install(package("2.0.0"), "2.0.0"), "ok");
  EXPECT_EQ(installed_version(), "2.0.0");
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(recovery));
  EXPECT_TRUE(fs::exists(film / "Tovana Film.app"));
  EXPECT_FALSE(fs::exists(unmarked));
  EXPECT_TRUE(fs::exists(film_running.path() / packages::STAGING_OWNER));
  EXPECT_TRUE(fs::is_directory(being_made.path()));
  // Even one marked for this app stays while its lock is held.
  EXPECT_TRUE(fs::exists(photo_running.path() / packages::STAGING_OWNER));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(scratch_target / "Tovana Photo.app"));
  EXPECT_TRUE(fs::exists(apps / "notes.txt"));
  // Film's, the two running ones, the one being made and the link.
  EXPECT_EQ(staging_folders().size(), 5u);
}

TEST_F(Install, VerificationFailureAfterTheSwapRestoresThePreviousBundle) {
  const std::string old_hash = install_old();
  // A refusal needs both this path and the marker file. The staged bundle has the marker but
  // another path, and the old bundle has the path but no marker, so both pass and the first
  // refusal comes after the swap.
  tools.refuse_when_marked(destination);
  const std::string outcome = install(package("2.0.0", /*marked=*/true), "2.0.0");
  const std::vector<fs::path> kept = staging_folders();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(outcome, "OS helper refused the operation (exit Some(1)); previous bundle restored: true; recovery: " +
                         kept[0].string());
  EXPECT_EQ(hash_of(destination), old_hash);
  EXPECT_EQ(installed_version(), "1.0.0");
  // The refused bundle was moved aside to make room for the old one, and it stays in the recovery
  // folder that the message names.
  EXPECT_TRUE(fs::exists(kept[0] / "failed-new.app"));
}

TEST_F(Install, ARunningAppIsNotReplaced) {
  const std::string old_hash = install_old();
  // The listed path lies in /Applications while the destination is below the temporary home, so
  // the running app is recognized without its full path being equal to the destination.
  tools.set("processes", "/sbin/init\n/Applications/Tovana Photo.app/Contents/MacOS/photovorn\n");
  EXPECT_EQ(install(package("2.0.0"), "2.0.0"), "Close the application before installing its update");
  EXPECT_EQ(hash_of(destination), old_hash);
  EXPECT_TRUE(staging_folders().empty());
  // The count stays at 1 because the process list is read before the recheck, and the refusal ends
  // the installation there.
  EXPECT_EQ(rechecks, 1);  // only the earlier installation's
  // The staged bundle and the installed one were fully checked first.
  const std::vector<std::string> log = tools.log();
  // Three runs for the staged bundle, three for the installed one and one process list make 7.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log.back(), "ps [-ax] [-o] [comm=]");
}

TEST_F(Install, RefusalsBeforeTheSwapChangeNothing) {
  const std::string old_hash = install_old();
  struct Case {
    const char* name;
    // Called after the loop has reset the tools and the recheck result, so what a case changes
    // here lasts for that case alone.
    std::function<fs::path()> prepare;  // gives the package
    std::string version;
    std::string expected;
  } cases[] = {
      {"version differs from the release", [&] { return package("2.0.0"); }, "2.0.1",
       "Bundle version differs from signed metadata"},
      {"staged bundle not the maker's",
       [&] {
         tools.set("details", scripted_tools::good_details("OTHERTEAM1"));
         return package("2.0.0");
       },
       "2.0.0", "Expected notarized M TEV Developer ID application"},
      {"installed bundle refused by the tools",
       [&] {
         // The refusal is bound to the installed path, so the staged bundle passes and the update
         // stops at the check of the old one.
         tools.refuse(destination);
         return package("2.0.0");
       },
       "2.0.0", "OS helper refused the operation (exit Some(1))"},
      {"package changed before the swap",
       [&] {
         recheck_result = packages::fail("Downloaded package changed before installation");
         return package("2.0.0");
       },
       "2.0.0", "Downloaded package changed before installation"},
      {"archive rule", [&] {
         const fs::path zip = temp.path() / "dup.zip";
         // The names differ only in case, which would be one file on a case-insensitive volume, so
         // they count as duplicates.
         zip_writer::write(zip, {zip_writer::Entry::file("Tovana Photo.app/a", "x"),
                                 zip_writer::Entry::file("Tovana Photo.app/A", "x")});
         return zip;
       },
       "2.0.0", "Duplicate package path"},
      {"only the top folder", [&] {
         const fs::path zip = temp.path() / "top.zip";
         // The archive itself unpacks, and the refusal comes from validating the empty bundle. The
         // empty expected text tells the loop to work out the message.
         zip_writer::write(zip, {zip_writer::Entry::folder("Tovana Photo.app/")});
         return zip;
       },
       "2.0.0", ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One installed bundle serves all the cases, so refusals and changed details from the case
    // before have to be undone first.
    tools.clear_refusals();
    tools.set("details", scripted_tools::good_details(tools.team()));
    recheck_result = {};
    const fs::path zip = c.prepare();
    std::string expected = c.expected;
    if (expected.empty()) {
      // The bundle validation's own message for a folder without Info.plist.
      const fs::path bare = temp.path() / "bare" / "Tovana Photo.app";
      fs::create_directories(bare);
      expected = packages::validate_mac_bundle(photo(), bare).error();
    }
    EXPECT_EQ(install(zip, c.version), expected);
    EXPECT_EQ(hash_of(destination), old_hash);
    EXPECT_TRUE(staging_folders().empty());
  }
}

TEST_F(Install, ABrokenInstalledBundleBlocksTheUpdate) {
  install_old();
  std::ofstream(destination / "Contents" / "Info.plist", std::ios::trunc) << "not a property list";
  // Taken after the damage, so the later comparison shows that the refused update neither repaired
  // nor replaced the broken bundle.
  const std::string broken = hash_of(destination);
  const auto expected = packages::validate_mac_bundle(photo(), destination);
  // The message is read from this result below, so it has to be a failure before the update is
  // tried.
  ASSERT_FALSE(expected.ok());
  EXPECT_EQ(install(package("2.0.0"), "2.0.0"), expected.error());
  EXPECT_EQ(hash_of(destination), broken);
  EXPECT_TRUE(staging_folders().empty());
}

TEST_F(Install, HomeAndApplicationsFolder) {
  const fs::path zip = package("1.0.0");
  packages::InstallSetup no_home = setup();
  no_home.home.reset();
  EXPECT_EQ(packages::install_mac(photo(), zip, release_at("1.0.0"),
                                  [] { return packages::Status(); }, no_home).error(),
            "Home directory unavailable");

  fs::create_directories(temp.path() / "elsewhere");
  // Applications does not exist yet, since the installation without a home stopped before making
  // it. Otherwise creating the link under that name would throw.
  fs::create_directory_symlink(temp.path() / "elsewhere", apps);
  EXPECT_EQ(install(zip, "1.0.0"), "Symbolic links are not allowed for managed applications");
  // The refusal has to come before anything is written, because a staging folder made through the
  // link would land here.
  EXPECT_TRUE(fs::is_empty(temp.path() / "elsewhere"));
}

}  // namespace
