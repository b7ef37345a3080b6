/*
 * Writes application bundles to a temporary folder, runs packages::validate_mac_bundle over them
 * and compares one string per case. A test changes fields of the fixture's in-memory bundle,
 * check() puts it on disk and validates it, and check_written() validates what is already there.
 * The second form is needed once a test has altered files by hand, since check() would write the
 * bundle again. outcome() folds version and error into one string, so a table can hold successes
 * and failures side by side. The exact error text matters, because several cases carry two faults
 * and pin which one is reported.
 */
#include "packages/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "bundle_fixtures.h"
#include "host/io_error.h"

namespace {

namespace bf = bundle_fixtures;
namespace fs = std::filesystem;

constexpr const char* LINKS = "Symbolic links are not allowed for managed applications";
constexpr const char* IDENTITY = "Application bundle identity differs";
constexpr const char* BAD_VERSION = "Invalid application version";

// The catalog must hold a row with the id photo, because the pointer from find is dereferenced
// directly.
const catalog::AppSpec& photo() { return *catalog::find("photo"); }

// The "ok " prefix keeps a version apart from an error: a valid bundle gives "ok 1.2.3", while an
// error text comes back unchanged.
std::string outcome(const packages::Result<std::string>& r) { return r.ok() ? "ok " + r.value() : r.error(); }

class BundleValidation : public ::testing::Test {
 protected:
  // A sound bundle of the photo app at 1.2.3 in a private folder.
  bf::Bundle bundle = bf::Bundle::for_app(photo(), "1.2.3");
  // Declared before apps, whose initialiser calls temp.path(); members are initialised in the
  // order of their declaration.
  bf::TempFolder temp;
  fs::path apps = temp.path() / "Applications";

  void SetUp() override { fs::create_directory(apps); }

  // Writes the bundle in its present state on each call, so a test can change a field and simply
  // call it again.
  std::string check() { return outcome(packages::validate_mac_bundle(photo(), bf::write(apps, bundle))); }
  // Leaves the disk as it is, so links, folders and moved files made by a test survive until
  // validation. The bundle must have been written before.
  std::string check_written() { return outcome(packages::validate_mac_bundle(photo(), apps / bundle.folder_name)); }
};

TEST_F(BundleValidation, SoundBundleGivesItsVersion) {
  // Both encodings of the same list must lead to the same version.
  for (bf::PlistFormat format : {bf::PlistFormat::Xml, bf::PlistFormat::Binary}) {
    bundle.format = format;
    EXPECT_EQ(check(), "ok 1.2.3");
  }
  // Every suite app with its own row.
  for (const catalog::AppSpec& app : catalog::APPS) {
    // The version 0.10.0 also shows that a zero major number and a part with two digits are
    // accepted, whereas 0.0.0 is refused in info_cases().
    const fs::path path = bf::write(apps, bf::Bundle::for_app(app, "0.10.0"));
    EXPECT_EQ(outcome(packages::validate_mac_bundle(app, path)), "ok 0.10.0") << app.id;
  }
}

// One row of the table: change is applied to the list of a fresh photo bundle at 1.2.3, and
// expected is compared with the string from outcome().
struct InfoCase {
  const char* name;
  std::function<void(bf::InfoPlist&)> change;
  std::string expected;
};

// Builds the table in two parts: three generated rows for each of six keys, which makes 18,
// followed by the rows written by hand.
std::vector<InfoCase> info_cases() {
  // The returned function captures key and v by value because it runs long after this call has
  // ended. Only the pointer is copied for key, so callers must pass string literals.
  auto set = [](const char* key, bf::PlistValue v) {
    return [key, v](bf::InfoPlist& info) { info.set(key, v); };
  };
  auto remove = [](const char* key) { return [key](bf::InfoPlist& info) { info.remove(key); }; };
  // The explicit std::string makes the value text; the same table also passes integers and
  // booleans as values.
  auto str = [](const char* s) { return bf::PlistValue(std::string(s)); };
  std::vector<InfoCase> cases;
  // A value of the wrong type must be reported exactly like an absent key, so the three rows of a
  // key share one expected text.
  for (const char* key : {"CFBundleIdentifier", "CFBundleExecutable", "CFBundleName", "CFBundlePackageType",
                          "CFBundleShortVersionString", "CFBundleVersion"}) {
    const std::string missing = std::string("Missing bundle ") + key;
    cases.push_back({"absent", remove(key), missing});
    cases.push_back({"integer", set(key, std::int64_t{123}), missing});
    cases.push_back({"boolean", set(key, true), missing});
  }
  // These rows hold readable strings, so they get past the missing-key error and test the
  // comparison itself, which forgives neither letter case nor blanks. The NUL rows pass an
  // explicit length, since a plain literal would end at the NUL: 16 characters, the NUL and x make
  // 18, and 5 + 1 + 2 make 8.
  const std::vector<InfoCase> more = {
      {"identifier with another letter case", set("CFBundleIdentifier", str("com.tovana.Photo")), IDENTITY},
      {"identifier with a trailing blank", set("CFBundleIdentifier", str("com.tovana.photo ")), IDENTITY},
      {"identifier of another app", set("CFBundleIdentifier", str("com.tovana.film")), IDENTITY},
      {"identifier without its prefix", set("CFBundleIdentifier", str("photo")), IDENTITY},
      {"executable with another letter case", set("CFBundleExecutable", str("Photovorn")), IDENTITY},
      {"executable as a path", set("CFBundleExecutable", str("../MacOS/photovorn")), IDENTITY},
      {"name with another letter case", set("CFBundleName", str("tovana photo")), IDENTITY},
      {"name of another app", set("CFBundleName", str("Tovana Film")), IDENTITY},
      {"package type of a framework", set("CFBundlePackageType", str("FMWK")), IDENTITY},
      {"package type in lower case", set("CFBundlePackageType", str("appl")), IDENTITY},
      {"short version 1.2", set("CFBundleShortVersionString", str("1.2")), BAD_VERSION},
      {"short version v1.2.3", set("CFBundleShortVersionString", str("v1.2.3")), BAD_VERSION},
      {"short version with a leading blank", set("CFBundleShortVersionString", str(" 1.2.3")), BAD_VERSION},
      {"version with a leading zero", set("CFBundleVersion", str("01.2.3")), BAD_VERSION},
      {"version with a pre-release", set("CFBundleVersion", str("1.2.3-beta.1")), BAD_VERSION},
      {"version with build metadata", set("CFBundleVersion", str("1.2.3+7")), BAD_VERSION},
      {"versions 0.0.0",
       [](bf::InfoPlist& i) {
         // Both keys get the same value, so the refusal comes from 0.0.0 itself and not from a
         // difference between the two versions.
         i.set("CFBundleShortVersionString", std::string("0.0.0")).set("CFBundleVersion", std::string("0.0.0"));
       },
       BAD_VERSION},
      {"versions 1.2.3 and 1.2.4", set("CFBundleVersion", str("1.2.4")), "Bundle versions differ"},
      {"extra keys are ignored", set("LSMinimumSystemVersion", str("12.0")), "ok 1.2.3"},
      // Keys are checked in order, each as soon as it is read.
      {"wrong identifier before a missing name",
       [](bf::InfoPlist& i) { i.set("CFBundleIdentifier", std::string("x")).remove("CFBundleName"); }, IDENTITY},
      {"missing executable before a bad version",
       [](bf::InfoPlist& i) {
         // Two faults at once: the executable key is read before the short version, so the missing
         // key is the one reported.
         i.remove("CFBundleExecutable").set("CFBundleShortVersionString", std::string("1.2"));
       },
       "Missing bundle CFBundleExecutable"},
      {"bad short version before a missing version",
       [](bf::InfoPlist& i) { i.set("CFBundleShortVersionString", std::string("1.2")).remove("CFBundleVersion"); },
       BAD_VERSION},
      {"bad package type before bad versions",
       [](bf::InfoPlist& i) { i.set("CFBundlePackageType", std::string("X")).set("CFBundleVersion", std::string("9")); },
       IDENTITY},
      // A NUL must not shorten a value to a match: the list is refused.
      {"NUL inside the identifier", set("CFBundleIdentifier", std::string("com.tovana.photo\0x", 18)),
       "Invalid bundle Info.plist"},
      {"NUL inside the version", set("CFBundleVersion", std::string("1.2.3\0.1", 8)), "Invalid bundle Info.plist"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

TEST_F(BundleValidation, InfoPlistRules) {
  for (bf::PlistFormat format : {bf::PlistFormat::Xml, bf::PlistFormat::Binary}) {
    for (const InfoCase& c : info_cases()) {
      SCOPED_TRACE(std::string(c.name) + (format == bf::PlistFormat::Xml ? " (XML)" : " (binary)"));
      // Built anew for each row, because the row before has changed this same member.
      bundle = bf::Bundle::for_app(photo(), "1.2.3");
      // Must follow the line above, which replaces the whole bundle and its format with it.
      bundle.format = format;
      c.change(bundle.info);
      EXPECT_EQ(check(), c.expected);
    }
  }
}

TEST_F(BundleValidation, InfoPlistFile) {
  for (bf::PlistFormat format : {bf::PlistFormat::Xml, bf::PlistFormat::Binary}) {
    bundle.format = format;
    // The limit is inclusive: 1048576 bytes, which is 1024 x 1024, still pass, and one byte more
    // is refused.
    bundle.info_size = 1048576;
    EXPECT_EQ(check(), "ok 1.2.3");
    bundle.info_size = 1048577;
    EXPECT_EQ(check(), "Bundle metadata is too large");
  }
  // The size override is dropped before raw contents are tried, so that each check below has a
  // single cause.
  bundle.info_size.reset();

  // Plain text, an empty file and a cut-off list must all end in the same parse error.
  bundle.raw_info = "not a property list";
  EXPECT_EQ(check(), "Invalid bundle Info.plist");
  bundle.raw_info = "";
  EXPECT_EQ(check(), "Invalid bundle Info.plist");
  // Takes the first 40 bytes of the binary form, so the file begins like a real list but ends too
  // early.
  bundle.raw_info = bundle.info.serialize(bf::PlistFormat::Binary).substr(0, 40);
  EXPECT_EQ(check(), "Invalid bundle Info.plist");
  // An array or a string at the root is a readable list of the wrong kind and gets its own error,
  // even when the string is the right identifier.
  bundle.raw_info = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>";
  EXPECT_EQ(check(), "Invalid bundle dictionary");
  bundle.raw_info = "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>com.tovana.photo</string></plist>";
  EXPECT_EQ(check(), "Invalid bundle dictionary");
  bundle.raw_info.reset();

  // Earlier checks wrote an Info.plist to this same place, so ENOENT also relies on bf::write
  // leaving no old one behind.
  bundle.write_info = false;
  EXPECT_EQ(check(), host::io_error_text(ENOENT));
  // Needs the Contents folder from the write above, since create_directory makes only the last
  // level. check_written() then keeps this folder in place of the file.
  fs::create_directory(bundle.info_path(apps));
  EXPECT_EQ(check_written(), host::io_error_text(EISDIR));
}

TEST_F(BundleValidation, ExecutableChecks) {
  // Like InfoCase, but the change reaches the whole bundle, so it can set modes, sizes and raw
  // bytes.
  struct Case {
    const char* name;
    std::function<void(bf::Bundle&)> change;
    std::string expected;
  };
  // One execute bit of any class is enough: 0700 and 0605 pass, while 0644 and 0600 have none. A
  // universal header with two entries takes at least 8 + 2 x 20 = 48 bytes, so a length of 24 cuts
  // its table. cpu_type is changed in the table and header_cpu_type inside the slice, because the
  // two are checked separately and give different errors.
  const std::vector<Case> cases = {
      {"mode 0700", [](bf::Bundle& b) { b.executable_mode = 0700; }, "ok 1.2.3"},
      {"mode 0644", [](bf::Bundle& b) { b.executable_mode = 0644; }, "Bundle executable has no execute permission"},
      {"mode 0600", [](bf::Bundle& b) { b.executable_mode = 0600; }, "Bundle executable has no execute permission"},
      {"mode 0605: execute for others only", [](bf::Bundle& b) { b.executable_mode = 0605; }, "ok 1.2.3"},
      {"thin arm64", [](bf::Bundle& b) { b.raw_executable = bf::thin_mach_o(bf::CPU_ARM64); },
       "Expected a two-architecture universal executable"},
      {"shell script", [](bf::Bundle& b) { b.raw_executable = "#!/bin/sh\nexit 0\n"; },
       "Expected a two-architecture universal executable"},
      {"arm64 twice", [](bf::Bundle& b) { b.executable.slices[1].cpu_type = bf::CPU_ARM64; },
       "Invalid universal architecture table"},
      {"i386 and arm64", [](bf::Bundle& b) { b.executable.slices[1].cpu_type = bf::CPU_I386; },
       "Invalid universal architecture table"},
      {"24-byte header",
       [](bf::Bundle& b) { b.executable.length = 24; }, "Truncated Mach-O"},
      {"empty", [](bf::Bundle& b) { b.raw_executable = ""; }, "Truncated Mach-O"},
      {"slice past the end", [](bf::Bundle& b) { b.executable.length = 40000; }, "Mach-O slice outside file"},
      {"x86_64 slice holding arm64",
       [](bf::Bundle& b) { b.executable.slices[1].header_cpu_type = bf::CPU_ARM64; }, "Invalid executable architecture"},
      {"absent", [](bf::Bundle& b) { b.write_executable = false; }, host::io_error_text(ENOENT)},
      {"the size limit exactly", [](bf::Bundle& b) { b.executable_size = packages::MAX_EXECUTABLE_BYTES; },
       "ok 1.2.3"},
      {"one byte above the size limit",
       [](bf::Bundle& b) { b.executable_size = packages::MAX_EXECUTABLE_BYTES + 1; }, "Executable is too large"},
      {"size checked before the execute bit",
       [](bf::Bundle& b) {
         // Both faults are set together; the answer about the size shows that it is judged before
         // the mode.
         b.executable_size = packages::MAX_EXECUTABLE_BYTES + 1;
         b.executable_mode = 0644;
       },
       "Executable is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bundle = bf::Bundle::for_app(photo(), "1.2.3");
    c.change(bundle);
    EXPECT_EQ(check(), c.expected);
  }
}

TEST_F(BundleValidation, ExecutableIsTheOneTheInfoPlistNames) {
  // The file under the app's own code name is checked, not another one.
  bundle.executable_name = "other";
  // ENOENT although an executable named other was written: there is no fallback to whatever the
  // folder holds.
  EXPECT_EQ(check(), host::io_error_text(ENOENT));
  // The name is free, as the check above has just shown. A folder there must give the error for a
  // folder, not the one for a missing file.
  fs::create_directory(apps / bundle.folder_name / "Contents/MacOS/photovorn");
  EXPECT_EQ(check_written(), host::io_error_text(EISDIR));
}

// Each step moves one sound item away, puts a link in its place, checks, and restores it, so that
// only one link is on the path at a time.
TEST_F(BundleValidation, LinksAreRefused) {
  const fs::path written = bf::write(apps, bundle);
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directory(elsewhere);

  // The executable as a link to a sound copy of itself.
  const fs::path exe = bundle.executable_path(apps);
  // The file is moved and not changed, so a refusal can only come from the link.
  fs::rename(exe, elsewhere / "photovorn");
  fs::create_symlink(elsewhere / "photovorn", exe);
  EXPECT_EQ(check_written(), LINKS);
  // fs::remove deletes the link and not the file it points to, which is then moved back.
  fs::remove(exe);
  fs::rename(elsewhere / "photovorn", exe);
  // An assertion, because the refusals below prove nothing unless the bundle is sound again.
  ASSERT_EQ(check_written(), "ok 1.2.3");

  // The Info.plist as a link.
  const fs::path info = bundle.info_path(apps);
  fs::rename(info, elsewhere / "Info.plist");
  fs::create_symlink(elsewhere / "Info.plist", info);
  EXPECT_EQ(check_written(), LINKS);
  fs::remove(info);
  fs::rename(elsewhere / "Info.plist", info);

  // The MacOS folder as a link.
  const fs::path macos = written / "Contents/MacOS";
  // Here the link sits in the middle of the path, while the executable at its end is an ordinary
  // file.
  fs::rename(macos, elsewhere / "MacOS");
  fs::create_symlink(elsewhere / "MacOS", macos);
  EXPECT_EQ(check_written(), LINKS);
  // The link has to go first: a folder cannot be renamed onto a link.
  fs::remove(macos);
  fs::rename(elsewhere / "MacOS", macos);
  // Also covers the Info.plist put back earlier, which had no check of its own.
  ASSERT_EQ(check_written(), "ok 1.2.3");

  // The bundle itself, and a folder above it.
  const fs::path link = temp.path() / "Linked.app";
  // The same bundle has just passed under its real path, so only the way to it differs.
  fs::create_directory_symlink(written, link);
  EXPECT_EQ(outcome(packages::validate_mac_bundle(photo(), link)), LINKS);
  const fs::path linked_apps = temp.path() / "LinkedApplications";
  // Now the bundle folder is real and the link lies one level above it, so parents of the given
  // path count as well.
  fs::create_directory_symlink(apps, linked_apps);
  EXPECT_EQ(outcome(packages::validate_mac_bundle(photo(), linked_apps / bundle.folder_name)), LINKS);
}

// The files on disk stay the same throughout; only the row passed in changes.
TEST_F(BundleValidation, CatalogRowMustBeCompiledIn) {
  const fs::path written = bf::write(apps, bundle);
  catalog::AppSpec row = photo();
  // A different description does not make the row unknown, unlike the alias and the code name
  // below.
  row.description = "something else";
  EXPECT_EQ(outcome(packages::validate_mac_bundle(row, written)), "ok 1.2.3");
  row = photo();
  row.alias = "3z Photo2";
  EXPECT_EQ(outcome(packages::validate_mac_bundle(row, written)), "Unknown application identity");
  // A row that describes this very bundle but is not in the catalog.
  row = photo();
  // The answer is about the row and not IDENTITY, although the bundle still names photovorn, so
  // the row is judged before the bundle's contents.
  row.code_name = "photovorn2";
  EXPECT_EQ(outcome(packages::validate_mac_bundle(row, written)), "Unknown application identity");
}

}  // namespace
