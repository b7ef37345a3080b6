/*
 * Checks how a packaged application is expanded from a ZIP archive into a staging folder. Small
 * helpers describe entries, many bent on purpose, and zip_writer turns them into bytes; the
 * fixture writes those to a package file, expands it and returns the outcome as text together with
 * the staging folder. One table drives accepted and refused archives, comparing exact error texts
 * and, for refusals due before any extraction, that staging stayed empty. Separate tests cover
 * files that are not archives, extracted contents and permissions, and single names without an
 * archive.
 */
#include "packages/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bundle_fixtures.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;
namespace bf = bundle_fixtures;
using zip_writer::Entry;

constexpr const char* TOP = "Tovana Photo.app";
const std::string T = TOP;

// Stands for success in the outcome text. The others are compared whole with the error returned,
// so rewording a message in the archive code needs the same change here.
constexpr const char* OK = "ok";
constexpr const char* UNSAFE = "Unsafe package path";
// Covers more than a second bundle: empty, "." and ".." components, control characters and a name
// of 33 components are expected to give this text too.
constexpr const char* NOT_ONE = "Package must contain exactly one expected application bundle";
constexpr const char* DUPLICATE = "Duplicate package path";
// A name repeated by a later entry is DUPLICATE, even as folder then file. This one is for
// ancestors: a parent spelled in two letter cases, or a file that other entries lie below.
constexpr const char* CONFLICT = "Case alias or file/directory conflict in package ancestors";
// Also expected when the mode's type disagrees with the name, as for a folder name carrying a
// regular file's mode.
constexpr const char* LINK = "Package contains a link or special file";
constexpr const char* TOO_LARGE = "Expanded package is too large";
constexpr const char* SIZE_DIFFERS = "Archive entry size differs";
constexpr const char* CANNOT_EXPAND = "Cannot expand package";
constexpr const char* INVALID_ENTRY = "Invalid archive entry";
constexpr const char* INVALID_ARCHIVE = "Invalid app archive";
constexpr const char* TOO_MANY = "Too many package entries";

// 2,147,483,648 bytes: the largest size one entry may declare, and half of what all may declare
// together. The cases only declare such sizes; the entries hold a byte or so of data.
constexpr std::uint64_t GiB2 = std::uint64_t{1} << 31;

// Works on its own copy and returns it, so an entry can be altered in place inside the table's
// initialiser lists.
Entry with(Entry e, const std::function<void(Entry&)>& change) {
  change(e);
  return e;
}

// In the default mode 0100000 marks a regular file and 0644 is its permissions; the "Kinds" cases
// change the type bits.
Entry file(const std::string& name, const std::string& data = "x", std::optional<std::uint32_t> mode = 0100644) {
  return Entry::file(name, data, mode);
}
Entry folder(const std::string& name, std::optional<std::uint32_t> mode = 040755) { return Entry::folder(name, mode); }

// A name of exactly `bytes` bytes below the top folder, in components of at
// most 200 bytes.
std::string long_name(std::size_t bytes) {
  // For 1023 bytes: less the 16 of the top folder leaves 1007, which needs 6 components; their 6
  // slashes leave 1001 letters, so five components get 167 and one 166. `bytes` must not be below
  // 16, or the subtraction wraps.
  const std::size_t remaining = bytes - T.size();
  const std::size_t count = (remaining + 200) / 201;  // each component: "/" and 1 to 200 bytes
  const std::size_t letters = remaining - count;
  std::string name = T;
  for (std::size_t i = 0; i < count; ++i) {
    name += "/" + std::string(letters / count + (i < letters % count ? 1 : 0), 'n');
  }
  return name;
}

// The top folder counts as one of the `n`, so components(3) ends in "/c/c".
std::string components(int n) {
  std::string name = T;
  for (int i = 1; i < n; ++i) name += "/c";
  return name;
}

// The top folder's own entry is one of the `n`, so the count limit is met exactly.
std::vector<Entry> many_folders(int n, bool last_unreadable = false) {
  std::vector<Entry> entries{folder(T + "/")};
  for (int i = 1; i < n; ++i) entries.push_back(folder(T + "/d" + std::to_string(i) + "/"));
  if (last_unreadable) entries.back().method = 12;
  return entries;
}

// One archive and its expected outcome. `nothing_written` matters only for a refusal; it is false
// where the fault shows up only as data is expanded (wrong size, checksum or deflate stream), as
// something may be in staging by then.
struct Case {
  const char* name;
  std::vector<Entry> entries;
  std::string expected;
  // The validation pass refuses it: nothing may have been written.
  bool nothing_written = true;
};

std::vector<Case> cases() {
  const std::string content = "#!/bin/sh\necho photo\n";
  return {
      {"a single folder entry", {folder(T + "/")}, OK},
      {"a file, deflated", {with(file(T + "/Contents/Info.plist", content), [](Entry& e) { e.method = 8; })}, OK},
      {"empty archive", {}, TOO_MANY},
      // Accepted by the count (and refused only for its last entry, which
      // keeps the extraction of 16,000 folders out of the test).
      {"16,000 entries", many_folders(16000, true), INVALID_ENTRY},
      {"16,001 entries", many_folders(16001), TOO_MANY},
      // Names.
      {"traversal", {file(T + "/../evil")}, NOT_ONE},
      {"traversal below the top", {file(T + "/Contents/../../evil")}, NOT_ONE},
      {"absolute path", {file("/" + T + "/x")}, UNSAFE},
      {"another top folder", {file("Other.app/x")}, NOT_ONE},
      {"top folder in another letter case", {file("tovana photo.app/x")}, NOT_ONE},
      {"two top folders", {file(T + "/x"), file("Second.app/x")}, NOT_ONE},
      {"a file beside the bundle", {file("README")}, NOT_ONE},
      {"empty component", {file(T + "//x")}, NOT_ONE},
      {"two trailing slashes", {folder(T + "/Contents//")}, NOT_ONE},
      {"dot component", {file(T + "/./x")}, NOT_ONE},
      {"empty name", {file("")}, NOT_ONE},
      {"colon", {file(T + "/a:b")}, UNSAFE},
      {"backslash", {file(T + "\\Contents\\x")}, UNSAFE},
      {"NUL in a name", {file(T + "/Contents/a" + std::string(1, '\0') + "b")}, UNSAFE},
      {"UTF-8 beyond ASCII", {file(T + "/caf\xc3\xa9")}, UNSAFE},
      {"bytes that are not UTF-8", {file(T + "/\xff\xfe")}, UNSAFE},
      {"control character", {file(T + "/a\x01" "b")}, NOT_ONE},
      {"DEL character", {file(T + "/a\x7f")}, NOT_ONE},
      {"name of 1,024 bytes", {folder(long_name(1023) + "/")}, OK},
      {"name of 1,025 bytes", {folder(long_name(1024) + "/")}, UNSAFE},
      {"32 components", {file(components(32))}, OK},
      {"33 components", {file(components(33))}, NOT_ONE},
      // Duplicates and ancestors.
      {"duplicate name", {file(T + "/a"), file(T + "/a")}, DUPLICATE},
      {"duplicate ignoring letter case",
       {file(T + "/Contents/Info.plist"), file(T + "/contents/info.plist")},
       DUPLICATE},
      {"duplicate folder entry", {folder(T + "/"), folder(T + "/")}, DUPLICATE},
      {"ancestor in two letter cases", {file(T + "/Contents/a"), file(T + "/contents/b")}, CONFLICT},
      {"file, then a file below it", {file(T + "/x"), file(T + "/x/y")}, CONFLICT},
      {"file below, then the file", {file(T + "/x/y"), file(T + "/x")}, CONFLICT},
      {"folder entry after files below it", {file(T + "/Contents/a"), folder(T + "/Contents/")}, OK},
      {"folder entry, then a file of that name", {folder(T + "/x/"), file(T + "/x", "x", std::nullopt)}, DUPLICATE},
      // Kinds.
      {"symbolic link", {file(T + "/link", "target", 0120777)}, LINK},
      {"named pipe", {file(T + "/pipe", "", 010644)}, LINK},
      {"character device", {file(T + "/dev", "", 020644)}, LINK},
      {"block device", {file(T + "/blk", "", 060644)}, LINK},
      {"socket", {file(T + "/sock", "", 0140755)}, LINK},
      {"folder name with a file mode", {folder(T + "/d/", 0100644)}, LINK},
      {"file name with a folder mode", {file(T + "/f", "", 040755)}, LINK},
      {"no Unix mode (DOS)",
       {with(folder(T + "/", std::nullopt), [](Entry& e) { e.host = zip_writer::HOST_DOS; e.external = 0x10; }),
        with(file(T + "/f", "x", std::nullopt), [](Entry& e) { e.host = zip_writer::HOST_DOS; e.external = 0x20; })},
       OK},
      {"DOS host with Unix-looking bits is not read as Unix",
       {with(file(T + "/f"), [](Entry& e) { e.host = zip_writer::HOST_DOS; e.external = 0120777u << 16; })},
       OK},
      {"macOS host reads as Unix", {with(file(T + "/l", "t", 0120755), [](Entry& e) { e.host = 19; })}, LINK},
      // Sizes.
      {"entry of exactly 2 GiB (declared)",
       {with(file(T + "/big"), [](Entry& e) { e.declared_size = GiB2; })},
       SIZE_DIFFERS,
       false},
      {"entry above 2 GiB", {with(file(T + "/big"), [](Entry& e) { e.declared_size = GiB2 + 1; })}, TOO_LARGE},
      {"sum of exactly 4 GiB",
       {with(file(T + "/a"), [](Entry& e) { e.declared_size = GiB2; }),
        with(file(T + "/b"), [](Entry& e) { e.declared_size = GiB2; })},
       SIZE_DIFFERS,
       false},
      {"sum above 4 GiB",
       {with(file(T + "/a"), [](Entry& e) { e.declared_size = GiB2; }),
        with(file(T + "/b"), [](Entry& e) { e.declared_size = GiB2; }), file(T + "/c")},
       TOO_LARGE},
      {"sum overflows 64 bits",
       {with(file(T + "/a"), [](Entry& e) { e.declared_size = GiB2; }),
        with(file(T + "/b"), [](Entry& e) {
          // 2^31 + (2^64 - 11) wraps to 2^31 - 11, which would pass for a small total. The entry
          // is above 2 GiB as well, so the expected text also fixes that overflow is reported
          // ahead of TOO_LARGE.
          e.declared_size = ~std::uint64_t{0} - 10;
          // A size this large does not fit ZIP's ordinary 32-bit field.
          e.zip64 = true;
        })},
       "Expanded size overflow"},
      {"more bytes than declared", {with(file(T + "/f", "hello world"), [](Entry& e) { e.declared_size = 5; })},
       SIZE_DIFFERS, false},
      {"fewer bytes than declared", {with(file(T + "/f", "hi"), [](Entry& e) { e.declared_size = 5; })},
       SIZE_DIFFERS, false},
      {"fewer bytes than declared, deflated",
       {with(file(T + "/f", "hi"), [](Entry& e) {
         e.declared_size = 5;
         e.method = 8;
       })},
       SIZE_DIFFERS, false},
      {"CRC-32 does not match", {with(file(T + "/f", "hello"), [](Entry& e) { e.crc = 0x12345678; })}, CANNOT_EXPAND,
       false},
      {"CRC-32 does not match, deflated",
       {with(file(T + "/f", "hello"), [](Entry& e) {
         e.crc = 0x12345678;
         e.method = 8;
       })},
       CANNOT_EXPAND, false},
      {"broken deflate data",
       {with(file(T + "/f", "hello"), [](Entry& e) {
         // Deflate itself is an accepted method, so the failure comes from expanding the data and
         // not as INVALID_ENTRY.
         e.method = 8;
         e.raw_data = std::string("\x07\xff\xff\xff", 4);
       })},
       CANNOT_EXPAND, false},
      // Methods and encryption.
      {"bzip2", {with(file(T + "/f"), [](Entry& e) { e.method = 12; })}, INVALID_ENTRY},
      {"LZMA", {with(file(T + "/f"), [](Entry& e) { e.method = 14; })}, INVALID_ENTRY},
      {"zstd", {with(file(T + "/f"), [](Entry& e) { e.method = 93; })}, INVALID_ENTRY},
      {"xz", {with(file(T + "/f"), [](Entry& e) { e.method = 95; })}, INVALID_ENTRY},
      {"shrunk", {with(file(T + "/f"), [](Entry& e) { e.method = 1; })}, INVALID_ENTRY},
      {"unknown method", {with(file(T + "/f"), [](Entry& e) { e.method = 77; })}, INVALID_ENTRY},
      {"encrypted", {with(file(T + "/f"), [](Entry& e) { e.flags = 1; })}, INVALID_ENTRY},
      {"bad entry after good ones", {folder(T + "/"), file(T + "/a"), with(file(T + "/b"), [](Entry& e) {
                                       // The two entries before it are good, yet staging must stay
                                       // empty: all entries are checked before the first is
                                       // written.
                                       e.method = 12;
                                     })},
       INVALID_ENTRY},
  };
}

class ArchiveRules : public ::testing::Test {
 protected:
  bf::TempFolder temp;
  // Gives each expand() call in a test its own folder, so what one case extracts cannot spoil the
  // next one's check for an empty staging folder.
  int round = 0;

  // Writes the archive, expands it into a fresh staging folder and returns
  // the outcome and that folder.
  std::pair<std::string, fs::path> expand(const std::string& bytes) {
    const fs::path dir = temp.path() / std::to_string(round++);
    const fs::path staging = dir / "staging";
    fs::create_directories(staging);
    // Beside staging, not in it, or staging would never be empty.
    const fs::path package = dir / "package.zip";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // package is read.
    std::ofstream(package, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const packages::Status s = packages::expand_package(package, TOP, staging);
    return {s.ok() ? OK : s.error(), staging};
  }
};

TEST_F(ArchiveRules, OneTable) {
  for (const Case& c : cases()) {
    // Names the case in a failure, as all of them share the expectations below.
    SCOPED_TRACE(c.name);
    const auto [outcome, staging] = expand(zip_writer::build(c.entries));
    EXPECT_EQ(outcome, c.expected);
    if (outcome != OK && c.nothing_written) {
      EXPECT_TRUE(fs::is_empty(staging));
    }
  }
}

TEST_F(ArchiveRules, ArchivesThatAreNotZip) {
  const std::string good = zip_writer::build({file(T + "/f")});
  EXPECT_EQ(expand("this is not an archive").first, INVALID_ARCHIVE);
  EXPECT_EQ(expand("").first, INVALID_ARCHIVE);
  // A ZIP's closing record takes at least 22 bytes, so the cut leaves it incomplete.
  EXPECT_EQ(expand(good.substr(0, good.size() - 10)).first, INVALID_ARCHIVE);
  // A central directory that points past the end of the file.
  std::string beyond = good;
  // In a closing record without a comment, the central directory's offset is the four bytes before
  // the last two, lowest first; this alters the lowest.
  beyond[beyond.size() - 6] = '\x7f';
  EXPECT_EQ(expand(beyond).first, INVALID_ARCHIVE);
  // Called directly, since expand() always creates the package. A file that cannot be opened
  // reports the system's error, not INVALID_ARCHIVE.
  EXPECT_EQ(packages::expand_package(temp.path() / "missing.zip", TOP, temp.path()).error(),
            "No such file or directory (os error 2)");
}

// Stored permissions are not copied: 0700 and 0711 both come out as 0755, while 0600, 0666 and
// entries without a Unix mode come out as 0644.
TEST_F(ArchiveRules, ExtractedFilesAndModes) {
  const std::string big(300000, 'b');
  const auto [outcome, staging] = expand(zip_writer::build({
      folder(T + "/"),
      file(T + "/Contents/MacOS/photovorn", "exe", 0100700),
      file(T + "/Contents/MacOS/helper", "helper", 0100711),
      file(T + "/Contents/Info.plist", "plist", 0100600),
      file(T + "/Contents/Resources/plain", "plain", std::nullopt),
      with(file(T + "/Contents/Resources/big", big, 0100666), [](Entry& e) { e.method = 8; }),
      folder(T + "/Contents/Empty/", 040700),
      with(file(T + "/Contents/Resources/dos", "dos", std::nullopt), [](Entry& e) {
        e.host = zip_writer::HOST_DOS;
        // The DOS read-only attribute, which must not take away the owner's write permission.
        e.external = 0x01;
      }),
  }));
  // Stops here on failure, as the checks below read the extracted files.
  ASSERT_EQ(outcome, OK);
  const fs::path bundle = staging / T / "Contents";
  auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
  // A file that is missing reads as empty text, so the comparisons below fail for it too.
  auto content = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(mode(bundle / "MacOS" / "photovorn"), 0755u);
  EXPECT_EQ(mode(bundle / "MacOS" / "helper"), 0755u);
  EXPECT_EQ(mode(bundle / "Info.plist"), 0644u);
  EXPECT_EQ(mode(bundle / "Resources" / "plain"), 0644u);
  EXPECT_EQ(mode(bundle / "Resources" / "big"), 0644u);
  EXPECT_EQ(mode(bundle / "Resources" / "dos"), 0644u);
  EXPECT_EQ(content(bundle / "MacOS" / "photovorn"), "exe");
  EXPECT_EQ(content(bundle / "Resources" / "big"), big);
  // No file lies below this folder, so only its own entry can have created it.
  EXPECT_TRUE(fs::is_directory(bundle / "Empty"));
}

// The accepted name comes back without its trailing slash, so a folder and a file of one name
// compare equal.
TEST(ArchiveName, Examples) {
  EXPECT_EQ(packages::archive_name("Tovana Photo.app/", TOP).value(), "Tovana Photo.app");
  EXPECT_EQ(packages::archive_name("Tovana Photo.app/Contents/MacOS/photovorn", TOP).value(),
            "Tovana Photo.app/Contents/MacOS/photovorn");
  for (const char* refused : {"Tovana Photo.app//x", "other.app/x", "tovana photo.app/x", "Tovana Photo.app/../x"}) {
    EXPECT_EQ(packages::archive_name(refused, TOP).error(), NOT_ONE) << refused;
  }
}

}  // namespace
