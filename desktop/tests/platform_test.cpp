/*
 * Checks the rules that decide which versions, catalog rows and paths are accepted, and the search
 * for installed apps that relies on them. The first tests need no files: they run tables of ids,
 * versions and altered rows through the functions. The later ones build folders, symbolic links
 * and app bundles in a temporary folder and look at what no_links and discover make of them.
 * Results are turned into short texts there, so a single comparison tells success, absence and
 * each error message apart.
 */
#include "packages/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "bundle_fixtures.h"
#include "host/io_error.h"

namespace {

TEST(PlatformVersion, OnlyCanonicalReleaseVersions) {
  // The last entry starts with 2^64 - 1, the largest value of an unsigned 64-bit part. The bad
  // list has the number one higher, which must be refused and not wrap round to 0.
  for (const char* good : {"1.2.3", "0.0.1", "0.10.0", "10.20.30", "18446744073709551615.0.0"}) {
    const auto r = platform::version(good);
    ASSERT_TRUE(r.ok()) << good;
    EXPECT_EQ(r.value(), good);
  }
  // Only three plain numbers pass: no leading zeros, no suffix, no surrounding space or newline.
  // 0.0.0 is refused although 0.0.1 is a version.
  for (const char* bad : {"0.0.0", "1.2", "1", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3\n",
                          "1.2.3-beta.1", "1.2.3+7", "1.2.3-0", "", "1..3", "1.2.3.4", "18446744073709551616.0.0"}) {
    const auto r = platform::version(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "Invalid application version") << bad;
  }
}

TEST(PlatformEmployeeAccess, MinimumVersions) {
  // Parts are compared as numbers: for photo 0.10.0 passes and 0.9.3 does not, since 10 > 9 and 3
  // < 26. A pre-release of the minimum itself, an unknown id and a malformed version all give
  // false rather than an error.
  struct Case {
    const char* id;
    const char* version;
    bool expected;
  } cases[] = {
      {"photo", "0.9.26", true},   {"photo", "0.10.0", true},    {"photo", "1.0.0", true},
      {"photo", "0.9.25", false},  {"photo", "0.9.26-rc.1", false}, {"photo", "0.9.3", false},
      {"vector", "0.11.9", false}, {"vector", "0.11.10", true},  {"word", "0.7.3", true},
      {"cad", "0.7.3", true},      {"cad", "0.7.2", false},      {"film", "0.8.34", true},
      {"fig", "0.15.3", false},    {"material", "0.2.6", true},  {"anything", "0.5.1", false},
      {"Photo", "9.9.9", false},   {"unknown", "9.9.9", false},  {"", "9.9.9", false},
      {"photo", "1.0", false},     {"photo", "", false},         {"photo", "v1.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::supports_employee_access(c.id, c.version), c.expected) << c.id << " " << c.version;
  }
  // Every catalog app has a minimum, and accepts exactly from it on.
  for (const catalog::AppSpec& app : catalog::APPS) {
    EXPECT_TRUE(platform::supports_employee_access(app.id, "99.0.0")) << app.id;
    // 0.0.1 is a well-formed version, so it is the app's minimum that turns it down and not the
    // parser.
    EXPECT_FALSE(platform::supports_employee_access(app.id, "0.0.1")) << app.id;
  }
}

TEST(PlatformTrusted, RowsMustMatchTheCatalog) {
  for (const catalog::AppSpec& app : catalog::APPS) {
    catalog::AppSpec copy = app;
    EXPECT_TRUE(platform::trusted(copy).ok()) << app.id;
    // Description and category are not part of an app's identity, so changing them must not
    // matter.
    copy.description = "changed";
    copy.category = catalog::AppCategory::Audio;
    EXPECT_TRUE(platform::trusted(copy).ok()) << app.id;
  }
  using Field = std::string_view catalog::AppSpec::*;
  for (Field field : {&catalog::AppSpec::id, &catalog::AppSpec::name, &catalog::AppSpec::code_name,
                      &catalog::AppSpec::alias}) {
    // A fresh copy for each field, so that only one field differs from the catalog at a time.
    catalog::AppSpec row = *catalog::find("photo");
    // The row holds string views, so this string has to live until trusted() has read the row.
    const std::string changed = std::string(row.*field) + "x";
    row.*field = changed;
    const packages::Status s = platform::trusted(row);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Unknown application identity");
  }
  // Fields of two different rows mixed together.
  catalog::AppSpec mixed = *catalog::find("photo");
  // Each field is a real catalog value on its own; the row is refused only because they do not
  // belong to the same app.
  mixed.alias = catalog::find("film")->alias;
  EXPECT_FALSE(platform::trusted(mixed).ok());
}

namespace bf = bundle_fixtures;
namespace fs = std::filesystem;

constexpr const char* LINKS = "Symbolic links are not allowed for managed applications";

std::string outcome(const packages::Status& s) { return s.ok() ? "ok" : s.error(); }

TEST(PlatformNoLinks, PathAndEveryAncestor) {
  bf::TempFolder temp;
  // Ancestors are checked too, so the results that expect ok also need the temporary folder's own
  // path to be free of links.
  const fs::path real = temp.path() / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, temp.path() / "link");
  fs::create_symlink(temp.path() / "missing", temp.path() / "dangling");

  // Missing parts below a real folder are allowed, so paths can be checked
  // before they are created.
  EXPECT_EQ(outcome(platform::no_links(real / "a.app/Contents/Info.plist")), "ok");
  EXPECT_EQ(outcome(platform::no_links(real)), "ok");
  // A link anywhere on the way, also when the rest does not exist.
  EXPECT_EQ(outcome(platform::no_links(temp.path() / "link")), LINKS);
  EXPECT_EQ(outcome(platform::no_links(temp.path() / "link/a.app/Contents/Info.plist")), LINKS);
  // A check that follows links would see only a missing path here and let it pass as one still to
  // be created; the link itself has to be examined.
  EXPECT_EQ(outcome(platform::no_links(temp.path() / "dangling")), LINKS);
  EXPECT_EQ(outcome(platform::no_links(temp.path() / "dangling/x")), LINKS);
}

// Gives each test its own empty home and system folders, so the order of the search can be seen by
// placing bundles in one, the other or both.
class PlatformDiscover : public ::testing::Test {
 protected:
  bf::TempFolder temp;
  // Built from temp, which therefore has to be declared before it.
  platform::AppFolders folders{temp.path() / "home/Applications", temp.path() / "system/Applications"};
  const catalog::AppSpec& photo = *catalog::find("photo");

  void SetUp() override {
    fs::create_directories(*folders.home);
    fs::create_directories(folders.system);
  }

  // Three outcomes: an error, a search that worked but found nothing, and an app with its version
  // and path. The error has to be ruled out before value() is read.
  static std::string describe(const packages::Result<std::optional<platform::InstalledApp>>& r) {
    if (!r.ok()) return "error: " + r.error();
    if (!r.value()) return "not installed";
    return r.value()->version + " at " + r.value()->executable.string();
  }
  // The text describe() gives for photo in that folder, so expected and actual results compare
  // directly.
  std::string at(const fs::path& folder, const char* version) const {
    return std::string(version) + " at " + (folder / "Tovana Photo.app/Contents/MacOS/photovorn").string();
  }
};

TEST_F(PlatformDiscover, HomeFolderFirst) {
  EXPECT_EQ(describe(platform::discover(photo, folders)), "not installed");

  bf::write(folders.system, bf::Bundle::for_app(photo, "1.0.0"));
  EXPECT_EQ(describe(platform::discover(photo, folders)), at(folders.system, "1.0.0"));

  bf::write(*folders.home, bf::Bundle::for_app(photo, "2.0.0"));
  EXPECT_EQ(describe(platform::discover(photo, folders)), at(*folders.home, "2.0.0"));

  // Without a home folder only the system's is looked at.
  EXPECT_EQ(describe(platform::discover(photo, {std::nullopt, folders.system})), at(folders.system, "1.0.0"));

  // Another app is not found in this one's bundle.
  EXPECT_EQ(describe(platform::discover(*catalog::find("film"), folders)), "not installed");
}

TEST_F(PlatformDiscover, BrokenHomeCopyHidesTheSystemCopy) {
  bf::write(folders.system, bf::Bundle::for_app(photo, "1.0.0"));
  bf::Bundle broken = bf::Bundle::for_app(photo, "2.0.0");
  // Only one of the bundle's version entries is changed, so they disagree. The search must report
  // this and not fall back to the sound system copy.
  broken.info.set("CFBundleVersion", std::string("2.0.1"));
  bf::write(*folders.home, broken);
  EXPECT_EQ(describe(platform::discover(photo, folders)), "error: Bundle versions differ");

  // Whatever stands at the executable's place counts, even a folder.
  broken = bf::Bundle::for_app(photo, "2.0.0");
  broken.write_executable = false;
  bf::write(*folders.home, broken);
  // With a folder in the executable's place the home copy counts as present, and reading it fails
  // with EISDIR instead of the search moving on to the system folder.
  fs::create_directory(broken.executable_path(*folders.home));
  EXPECT_EQ(describe(platform::discover(photo, folders)), "error: " + host::io_error_text(EISDIR));

  // A bundle without its executable is not there at all.
  fs::remove(broken.executable_path(*folders.home));
  EXPECT_EQ(describe(platform::discover(photo, folders)), at(folders.system, "1.0.0"));
}

TEST_F(PlatformDiscover, LinkedApplicationsFolderIsRefused) {
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  bf::write(elsewhere, bf::Bundle::for_app(photo, "1.0.0"));
  // Works because SetUp left the folder empty, as fs::remove does not delete a folder with
  // content. The link then takes its place.
  fs::remove(*folders.home);
  fs::create_directory_symlink(elsewhere, *folders.home);
  // The bundle behind the link is sound, so the link alone causes the refusal, and it is reported
  // as an error and not as "not installed".
  EXPECT_EQ(describe(platform::discover(photo, folders)), std::string("error: ") + LINKS);
}

TEST_F(PlatformDiscover, UnknownRowIsRefused) {
  bf::write(*folders.home, bf::Bundle::for_app(photo, "1.0.0"));
  catalog::AppSpec row = photo;
  // The installed bundle fits the real row, so the altered alias is the only reason for the error.
  row.alias = "other";
  EXPECT_EQ(describe(platform::discover(row, folders)), "error: Unknown application identity");
}

}  // namespace
