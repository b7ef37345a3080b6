// Archive verification over archives written with the test-side ZIP
// writer: each case differs from a valid archive of a test pack in one way,
// and its pack carries the archive's own size and digest so that the member
// checks are reached.
#include "tovana_fontpack/archive.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "pack.h"
#include "test_pack.h"
#include "zip_names.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;
using tovana_fontpack::detail::Pack;
using zip_writer::Entry;
namespace zip_names = tovana_fontpack::zip_names;

// The exact texts expected from verified_archive. They are compared for equality, so rewording a
// message in the library fails these tests. The first two concern the file as a whole, the rest
// its members.
constexpr std::string_view kSizeOrType = "Font download size or file type is invalid";
constexpr std::string_view kArchiveChecksum = "Font download checksum does not match";
constexpr std::string_view kEntryCount = "Unexpected font archive entries";
constexpr std::string_view kNotAFile = "Links, folders and duplicate font entries are not accepted";
constexpr std::string_view kUnexpectedPath = "Unexpected font archive path";
constexpr std::string_view kEntrySize = "Font entry size does not match";
constexpr std::string_view kEntryChecksum = "Font entry checksum does not match";

// Closes a handle without writing anything back, which suits archives that are only inspected.
// unique_ptr does not call it for a null handle.
struct ZipDiscard {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

// libzip's handle on the archive `bytes`, which must outlive it; null when
// libzip cannot open it.
ZipHandle open_zip(const std::string& bytes, int flags) {
  // The zero tells libzip not to free the buffer, which stays the property of the string.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, nullptr);
  if (source == nullptr) return nullptr;
  ZipHandle zip(zip_open_from_source(source, flags, nullptr));
  // A successful open hands the source over to the archive handle; after a failed one it still
  // belongs to the caller. Freeing it in both cases would free it twice.
  if (!zip) zip_source_free(source);
  return zip;
}

class FontPackArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; the removal that
    // follows clears what an earlier process with the same id may have left.
    dir_ = fs::path(::testing::TempDir()) / ("fontpack-archive-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    pack_ = fontpack_test::make_pack();
    // The entries come from the library's own manifest check, so the test pack has to satisfy
    // every rule there before any archive test can run.
    entries_ = tovana_fontpack::detail::manifest(pack_.pack()).value().files;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `bytes` as the archive and verifies it against a pack with this
  // archive's own size and digest.
  tovana_fontpack::Result<std::vector<tovana_fontpack::Member>> verify_own(const std::string& bytes) {
    fontpack_test::write_file(archive(), bytes);
    // Pack holds its digest as a string_view, so the fresh digest is first assigned to the
    // fixture's digest_. A view of the temporary string would dangle by the time the next line
    // uses the pack. With the size and digest taken from these very bytes, a damaged archive gets
    // past the whole-file checks to the member checks.
    const Pack pack{pack_.manifest, digest_ = fontpack_test::sha256(bytes), bytes.size()};
    return tovana_fontpack::detail::verified_archive(archive(), entries_, pack);
  }

  fs::path archive() const { return dir_ / "fonts.zip"; }

  fs::path dir_;
  fontpack_test::TestPack pack_;
  std::vector<tovana_fontpack::Entry> entries_;
  // Storage behind the digest view of the pack in verify_own; each call overwrites it.
  std::string digest_;
};

TEST_F(FontPackArchive, ValidArchiveYieldsEveryMemberInArchiveOrder) {
  // manifest.json comes first in this list and the listed files follow, so index 0 is the manifest
  // in the tests below and index 5 is an ordinary file.
  std::vector<Entry> members = fontpack_test::members(pack_.files, pack_.manifest);
  // manifest.json last and two files swapped: the archive's order is kept.
  std::rotate(members.begin(), members.begin() + 1, members.end());
  std::swap(members[3], members[40]);
  const auto result = verify_own(zip_writer::build(members));
  ASSERT_TRUE(result.ok()) << result.error();
  // 328 is manifest.json plus 327 listed files. Asserting the count before the loop keeps the
  // indexing of the result in range.
  ASSERT_EQ(result.value().size(), 328u);
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(result.value()[i].name, members[i].name);
    EXPECT_EQ(std::string(result.value()[i].contents.begin(), result.value()[i].contents.end()), members[i].data);
  }
  EXPECT_EQ(result.value().back().name, "manifest.json");
  EXPECT_TRUE(fs::exists(archive())) << "the archive is only read";
}

TEST_F(FontPackArchive, StoredMembersAndMembersWithoutUnixModeAreAccepted) {
  std::vector<Entry> members = fontpack_test::members(pack_.files, pack_.manifest);
  // Method 0 is stored, meaning uncompressed data.
  members[1].method = 0;
  // Two ways to lack a Unix mode: member 2 also claims a DOS host, while member 3 keeps its host
  // and only loses the mode. Neither may be taken for a link or a folder.
  members[2].host = zip_writer::HOST_DOS;
  members[2].unix_mode.reset();
  members[3].unix_mode.reset();
  const auto result = verify_own(zip_writer::build(members));
  EXPECT_TRUE(result.ok()) << result.error();
}

// One archive that must be refused. `change` edits the member list before it is written, and
// `patch` edits the finished bytes; most cases need only the first.
struct Case {
  std::string name;
  std::function<void(std::vector<Entry>&, const fontpack_test::TestPack&)> change;
  std::string expected;  // exact message
  std::function<void(std::string&)> patch = {};  // applied to the written archive's bytes
};

// Changes the modification time in the local header of the archive's first
// member, which then disagrees with its central directory record.
void first_local_header_differs(std::string& archive) { archive[10] ^= 1; }

// Each case starts from a valid member list, and the exact message shows which check caught it.
// Cases with two defects fix which of them is reported, so reordering the checks in the library
// can fail them even though the archive is still refused.
TEST_F(FontPackArchive, EachMemberCheckRefusesWhatItMust) {
  // Builds a change that touches member `i` alone. Both arguments are captured by value because
  // the returned function runs after this call has ended.
  const auto at = [](std::size_t i, std::function<void(Entry&)> f) {
    return [i, f](std::vector<Entry>& ms, const fontpack_test::TestPack&) { f(ms[i]); };
  };
  const std::vector<Case> cases = {
      {"an extra folder member",
       [](std::vector<Entry>& ms, auto&) { ms.push_back(Entry::folder("families/family00/")); },
       std::string(kEntryCount)},
      {"a missing member", [](std::vector<Entry>& ms, auto&) { ms.pop_back(); }, std::string(kEntryCount)},
      {"an extra file member",
       [](std::vector<Entry>& ms, auto&) { ms.push_back(Entry::file("families/family00/x.ttf", "x")); },
       std::string(kEntryCount)},
      {"a folder in place of a file", at(5, [](Entry& e) { e = Entry::folder("families/family00/"); }),
       std::string(kNotAFile)},
      {"a name ending in a backslash", at(5, [](Entry& e) { e.name = "families\\family00\\"; }), std::string(kNotAFile)},
      {"a symbolic link named like a manifest path", at(5, [](Entry& e) { e.unix_mode = 0120777; }),
       std::string(kNotAFile)},
      {"a folder mode on a file name", at(5, [](Entry& e) { e.unix_mode = 040755; }), std::string(kNotAFile)},
      {"a named pipe mode", at(5, [](Entry& e) { e.unix_mode = 010644; }), std::string(kNotAFile)},
      {"a member twice", [](std::vector<Entry>& ms, auto&) { ms[6] = ms[5]; }, std::string(kNotAFile)},
      {"every member twice",
       [](std::vector<Entry>& ms, auto&) {
         // The copy is needed because a vector must not insert a range of its own elements: growth
         // would invalidate the iterators. The result has 656 members, and the count is reported
         // ahead of the repeated names.
         const std::vector<Entry> once = ms;
         ms.insert(ms.end(), once.begin(), once.end());
       },
       std::string(kEntryCount)},
      {"a folder member before a repeated name",
       [](std::vector<Entry>& ms, auto&) {
         // Members are replaced, not added, so the count stays 328 and the type and duplicate
         // check is reached. Both defects share one message.
         ms[200] = ms[199];
         ms[3] = Entry::folder("families/family00/");
       },
       std::string(kNotAFile)},
      {"a repeated name before a wrong CRC-32",
       [](std::vector<Entry>& ms, auto&) {
         // The repeat at 20 comes before the bad checksum at 300, so the repeat is reported. The
         // next case swaps the two places and expects the checksum error instead.
         ms[20] = ms[19];
         // Flipping one bit of the true CRC-32 guarantees a wrong value whatever the data are.
         ms[300].crc = zip_writer::crc32(ms[300].data) ^ 1;
       },
       std::string(kNotAFile)},
      {"a wrong CRC-32 before a repeated name",
       [](std::vector<Entry>& ms, auto&) {
         // The counterpart of the case above: now the checksum error stands at 20 and the repeat
         // at 300. A check of all names ahead of all contents would report the repeat and fail
         // here.
         ms[20].crc = zip_writer::crc32(ms[20].data) ^ 1;
         ms[300] = ms[299];
       },
       "CRC error"},
      {"a size one byte off before a name outside the manifest",
       [](std::vector<Entry>& ms, auto&) {
         // The wrong size is at 310 and the unknown name at 327, the last index. The size is
         // reported, so paths are not judged for all members before sizes are.
         ms[310].declared_size = ms[310].data.size() + 1;
         ms[327].name = "families/family00/Other.ttf";
       },
       std::string(kEntrySize)},
      {"a local header that disagrees with its central record", [](std::vector<Entry>&, auto&) {},
       "Zip archive inconsistent", first_local_header_differs},
      // The structure is checked in full even when a name repeats.
      {"a local header that disagrees, and a member twice", [](std::vector<Entry>& ms, auto&) { ms[6] = ms[5]; },
       "Zip archive inconsistent", first_local_header_differs},
      {"a name outside the manifest", at(5, [](Entry& e) { e.name = "families/family00/Other.ttf"; }),
       std::string(kUnexpectedPath)},
      {"a NUL byte in a name", at(5, [](Entry& e) { e.name += std::string(1, '\0'); }), std::string(kUnexpectedPath)},
      {"a NUL byte inside a name",
       at(5, [](Entry& e) { e.name = "families/family00/Family" + std::string(1, '\0') + "4.ttf"; }),
       std::string(kUnexpectedPath)},
      {"a backslash inside a name", at(5, [](Entry& e) { e.name = "families\\family00\\Family-4.ttf"; }),
       std::string(kUnexpectedPath)},
      {"a declared size one byte off", at(5, [](Entry& e) { e.declared_size = e.data.size() + 1; }),
       std::string(kEntrySize)},
      {"a member one byte long",
       at(5, [](Entry& e) { e.declared_size = e.data.size(); e.data += "x"; e.crc = zip_writer::crc32(e.data); }),
       std::string(kEntryChecksum)},
      {"a member one byte short",
       at(5, [](Entry& e) { e.declared_size = e.data.size(); e.data.pop_back(); e.crc = zip_writer::crc32(e.data); }),
       std::string(kEntryChecksum)},
      {"other bytes of the same size", at(5, [](Entry& e) { e.data.back() ^= 1; e.crc.reset(); }),
       std::string(kEntryChecksum)},
      {"a wrong CRC-32", at(5, [](Entry& e) { e.crc = zip_writer::crc32(e.data) ^ 1; }), "CRC error"},
      {"a wrong CRC-32 on a stored member", at(5, [](Entry& e) { e.method = 0; e.crc = zip_writer::crc32(e.data) ^ 1; }),
       "CRC error"},
      {"another compression method", at(5, [](Entry& e) { e.method = 12; }), "Compression method not supported"},
      {"an encrypted member", at(5, [](Entry& e) { e.flags = 1; }), "No password provided"},
      // libzip shows no encryption for bit 6 without bit 0.
      {"strong encryption flagged without encryption", at(5, [](Entry& e) { e.flags = 1 << 6; }),
       "Zip archive inconsistent"},
      {"manifest.json one byte different", at(0, [](Entry& e) { e.data[20] ^= 1; e.crc.reset(); }),
       std::string(kEntryChecksum)},
      {"manifest.json one byte longer", at(0, [](Entry& e) { e.data += "\n"; }), std::string(kEntrySize)},
      {"no manifest.json but a file twice", [](std::vector<Entry>& ms, auto&) { ms[0] = ms[1]; }, std::string(kNotAFile)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh list for each case keeps one case's change from leaking into the next.
    std::vector<Entry> members = fontpack_test::members(pack_.files, pack_.manifest);
    c.change(members, pack_);
    std::string bytes = zip_writer::build(members);
    // The patch has to come before verify_own, which takes the digest from the bytes it is given;
    // a later change would be reported as a wrong archive checksum.
    if (c.patch) c.patch(bytes);
    const auto result = verify_own(bytes);
    // An ASSERT leaves the whole test function, so a case that is wrongly accepted also stops the
    // cases after it; the trace above names it.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
  }
}

// libzip chooses among an archive's end records by its own rule, and the
// reopen after a repeated name may choose another directory than the
// checked open; the member checks must read the very members of the
// directory whose names they compare, or refuse the archive: an archive
// with more than one end record is refused.
TEST_F(FontPackArchive, EveryEntryOfLibzipMustBeARecordOfTheLastDirectory) {
  using fontpack_test::EndRecords;
  const struct {
    std::string name;
    EndRecords kind;
    // True where the directories differ in offsets alone. The refusal is the same as for other
    // members, so matching entries do not rescue an archive with several end records.
    bool same_fields;
    std::string expected;
  } cases[] = {
      // Controls: nothing to choose, or a repeated name libzip reopens on,
      // reach the member count.
      {"one end record", EndRecords::One, false, std::string(kEntryCount)},
      {"three end records, the second with other members", EndRecords::ThreeWithStrayBytes, false,
       "Zip archive inconsistent"},
      {"three end records, the second differing only in offsets", EndRecords::ThreeWithStrayBytes, true,
       "Zip archive inconsistent"},
      {"two end records reaching the end, the first with other members", EndRecords::TwoReachingTheEnd, false,
       "Zip archive inconsistent"},
      {"two end records reaching the end, differing only in offsets", EndRecords::TwoReachingTheEnd, true,
       "Zip archive inconsistent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This archive has far fewer members than the pack, so one with a readable structure fails on
    // the member count. That text marks the control, while the structure error marks an archive
    // refused earlier.
    const auto result = verify_own(fontpack_test::end_records_archive(c.kind, c.same_fields, 1020));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
  }
  // The last argument is the total size in bytes: 1020 are asked for and 1020 are built.
  EXPECT_EQ(fontpack_test::end_records_archive(EndRecords::ThreeWithStrayBytes, false, 1020).size(), 1020u);

  // The archives are what they claim to be for libzip: the size of the
  // first entry it lists (a1 has 300 bytes, a2 of the last directory 6), or
  // its open error.
  const auto first_entry = [](const std::string& bytes, int flags) -> std::string {
    // The source creation and the open both report into this one object, so whichever step fails
    // leaves its message here.
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
    zip_t* zip = source ? zip_open_from_source(source, flags, &e) : nullptr;
    // Copied into a string because libzip's text belongs to the error object, which is released
    // before the return. If the open succeeds, the size of entry 0 replaces it.
    std::string out = zip_error_strerror(&e);
    // As in open_zip, the source is the caller's to free only when the open failed.
    if (zip == nullptr && source != nullptr) zip_source_free(source);
    zip_stat_t st;
    if (zip != nullptr && zip_stat_index(zip, 0, 0, &st) == 0) out = std::to_string(st.size);
    if (zip != nullptr) zip_discard(zip);
    zip_error_fini(&e);
    return out;
  };
  const std::string three = fontpack_test::end_records_archive(EndRecords::ThreeWithStrayBytes, false, 1020);
  const std::string two = fontpack_test::end_records_archive(EndRecords::TwoReachingTheEnd, false);
  const std::string one = fontpack_test::end_records_archive(EndRecords::One, false);
  // The same bytes give two answers. The checked open fails on a repeated name, while the plain
  // open on the next line succeeds and lists the 300-byte member, not the 6-byte one of the last
  // directory.
  EXPECT_EQ(first_entry(three, ZIP_RDONLY | ZIP_CHECKCONS), "File already exists");
  EXPECT_EQ(first_entry(three, ZIP_RDONLY), "300");
  // Here even the checked open succeeds, yet it lists the 300-byte member. Success with
  // ZIP_CHECKCONS therefore does not show that the last directory was the one used.
  EXPECT_EQ(first_entry(two, ZIP_RDONLY | ZIP_CHECKCONS), "300");
  // With a single end record there is nothing to choose, and the 6-byte member appears.
  EXPECT_EQ(first_entry(one, ZIP_RDONLY | ZIP_CHECKCONS), "6");
}

// Changes of a crafted record: each makes the record say what libzip does
// not show for the original one.
void encrypted(std::string& d, std::size_t at) { fontpack_test::set16(d, at + 8, 1); }
// `at` is where the central directory record begins, and the offsets 8, 10 and 38 are those at
// which central_directory reads flags, method and external attributes. The shift binds tighter
// than the bitwise or, so the value is 1 | 64 = 65: bits 0 and 6.
void strongly_encrypted(std::string& d, std::size_t at) { fontpack_test::set16(d, at + 8, 1 | 1 << 6); }
void winzip_aes(std::string& d, std::size_t at) { fontpack_test::set16(d, at + 10, 99); }
// The octal mode 0120777 is a symbolic link with full permissions. It belongs in the high 16 bits,
// and the unsigned suffix matters because 0xA1FF shifted by 16 exceeds a signed int.
void symbolic_link(std::string& d, std::size_t at) { fontpack_test::set32(d, at + 38, 0120777u << 16); }

// Archives whose last directory, the one whose end record reaches the last
// byte, says that a member is encrypted or a link while libzip, which takes
// the first of the two directories, shows a plain regular file: the bytes
// still match the manifest.
TEST_F(FontPackArchive, ADirectoryOtherThanLibzipsIsRefused) {
  using fontpack_test::SecondDirectory;
  // The first case changes nothing, which shows that the second end record is reason enough for
  // the refusal, whatever the two directories say. The other cases differ in one field of one
  // record.
  const struct {
    std::string name;
    fontpack_test::RecordChange change;
  } cases[] = {
      {"the same directory twice", [](std::string&, std::size_t) {}},
      {"a member encrypted", encrypted},
      {"a member strongly encrypted", strongly_encrypted},
      {"a member of method 99 (WinZip AES)", winzip_aes},
      {"a member a symbolic link", symbolic_link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 5 selects the record that the change is applied to. verify_own takes the digest of the
    // finished archive, so the second directory itself does not upset the whole-file checks.
    const auto result =
        verify_own(fontpack_test::with_second_directory(pack_.archive, SecondDirectory::InTheEndRecordsComment, 5, c.change));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Zip archive inconsistent");
  }
}

// The directory that zip_names reads is the one libzip lists, checked or
// not, or there is none and the archive is refused.
TEST_F(FontPackArchive, TheDirectoryReadIsTheOneLibzipTakesOrNone) {
  using fontpack_test::SecondDirectory;
  // The directory reached through the locator marks record 5 as a symbolic link, so the last check
  // of this test can tell which directory was read.
  const std::string behind_locator =
      fontpack_test::with_second_directory(pack_.archive, SecondDirectory::BehindAZip64Locator, 5, symbolic_link);
  // The same with the end record's own fields all ones, deferring to the
  // ZIP64 end record.
  std::string deferring = behind_locator;
  // This archive carries no comment, so its end record is exactly the last 22 bytes.
  const std::size_t end_at = deferring.size() - 22;
  // From here the entry count on this disk, the total count, the directory size and the directory
  // offset are set to all ones. central_directory takes the ZIP64 values whenever a locator is
  // present, so both variants must read alike.
  fontpack_test::set16(deferring, end_at + 8, 0xFFFF);
  fontpack_test::set16(deferring, end_at + 10, 0xFFFF);
  fontpack_test::set32(deferring, end_at + 12, 0xFFFFFFFF);
  fontpack_test::set32(deferring, end_at + 16, 0xFFFFFFFF);
  // The archive with a comment that holds an end record's signature.
  std::string signed_comment = pack_.archive;
  // The space after \x06 ends the hex escape; a hexadecimal digit there would be taken into it.
  // The text is 33 bytes long, more than the 22 that must remain after a signature's start for the
  // search to count it.
  const std::string comment = "PK\x05\x06 is an end record's signature";
  // The comment length is the last field of the end record, so it must be set before the comment
  // is appended, while size() - 2 still points at it. The comment then reaches the last byte, and
  // only the second signature can cause the refusal.
  fontpack_test::set16(signed_comment, signed_comment.size() - 2, static_cast<std::uint16_t>(comment.size()));
  signed_comment += comment;
  // The archive with stray bytes after its end record.
  const std::string stray = pack_.archive + "stray";

  using fontpack_test::EndRecords;
  const struct {
    std::string name;
    std::string bytes;
    bool read;  // whether zip_names reads a directory
  } cases[] = {
      {"one end record", pack_.archive, true},
      {"a ZIP64 locator before an end record of its own fields", behind_locator, true},
      {"a ZIP64 locator before an end record of all ones", deferring, true},
      {"a second directory in the end record's comment",
       fontpack_test::with_second_directory(pack_.archive, SecondDirectory::InTheEndRecordsComment, 5, symbolic_link),
       false},
      {"two end records reaching the end", fontpack_test::end_records_archive(EndRecords::TwoReachingTheEnd, false), false},
      {"three end records, one followed by stray bytes",
       fontpack_test::end_records_archive(EndRecords::ThreeWithStrayBytes, false, 1020), false},
      {"an end record's signature in the comment", signed_comment, false},
      {"stray bytes after the end record", stray, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    const std::optional<std::vector<zip_names::Record>> records = zip_names::central_directory(bytes);
    ASSERT_EQ(records.has_value(), c.read);
    if (!records) continue;
    // Both ways of opening are compared, since an archive may be opened with or without the
    // consistency check and the records must describe the same members either way.
    for (const int flags : {ZIP_RDONLY | ZIP_CHECKCONS, ZIP_RDONLY}) {
      SCOPED_TRACE(flags);
      const ZipHandle zip = open_zip(c.bytes, flags);
      ASSERT_NE(zip, nullptr);
      // Equal counts are asserted first so that the loop's index is valid on both sides.
      ASSERT_EQ(zip_get_num_entries(zip.get(), 0), static_cast<zip_int64_t>(records->size()));
      for (std::size_t i = 0; i < records->size(); ++i) {
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        ASSERT_EQ(zip_file_get_external_attributes(zip.get(), i, 0, &system, &attributes), 0);
        // The raw flag returns the name's bytes without converting their encoding, which is the
        // form raw_name holds.
        EXPECT_EQ(zip_get_name(zip.get(), i, ZIP_FL_ENC_RAW), (*records)[i].raw_name);
        EXPECT_EQ(attributes, (*records)[i].external) << i;
      }
      EXPECT_TRUE(tovana_fontpack::detail::agrees(zip.get(), bytes, *records));
    }
    // The original archive has a regular file with mode 0644 at record 5. In the two other
    // archives that are read, the mode must be the planted link's, which proves that the locator's
    // directory was followed.
    EXPECT_EQ((*records)[5].external >> 16, c.bytes == pack_.archive ? 0100644u : 0120777u);
  }
}

// Each field that agrees() compares, changed in one record of a valid
// archive's directory, makes the records disagree with libzip's entries.
TEST_F(FontPackArchive, RecordsAgreeWithLibzipInEveryComparedField) {
  std::vector<Entry> members = fontpack_test::members(pack_.files, pack_.manifest);
  // Gives one entry that libzip itself reports as encrypted, so that a case below can clear the
  // flag in the record and test a disagreement in that direction too. No member is opened here, so
  // no password is needed.
  members[6].flags = 1;  // encrypted, as libzip shows it too
  const std::string archive = zip_writer::build(members);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
  const std::optional<std::vector<zip_names::Record>> parsed = zip_names::central_directory(bytes);
  ASSERT_TRUE(parsed.has_value());
  // This handle stays the same for all cases; only copies of the parsed records are altered.
  const ZipHandle zip = open_zip(archive, ZIP_RDONLY | ZIP_CHECKCONS);
  ASSERT_NE(zip, nullptr);

  using Record = zip_names::Record;
  // Two cases must still agree: the unchanged records and flag bit 11, which does not concern
  // encryption. "Another offset" borrows member 4's offset, where a real local header stands, so
  // finding a header is not enough. "Another permission" stays a regular file and is refused all
  // the same, so attributes are compared beyond the file type.
  const struct {
    std::string name;
    std::function<void(std::vector<Record>&)> change;
    bool agree;
  } cases[] = {
      {"nothing changed", [](std::vector<Record>&) {}, true},
      {"another name", [](std::vector<Record>& rs) { rs[5].raw_name[0] = 'F'; }, false},
      {"another size", [](std::vector<Record>& rs) { rs[5].size += 1; }, false},
      {"another compressed size", [](std::vector<Record>& rs) { rs[5].compressed_size -= 1; }, false},
      {"another CRC-32", [](std::vector<Record>& rs) { rs[5].crc ^= 1; }, false},
      {"another method", [](std::vector<Record>& rs) { rs[5].method = 0; }, false},
      {"another offset", [](std::vector<Record>& rs) { rs[5].offset = rs[4].offset; }, false},
      {"encrypted (bit 0)", [](std::vector<Record>& rs) { rs[5].flags |= 1; }, false},
      {"strongly encrypted (bits 0 and 6)", [](std::vector<Record>& rs) { rs[5].flags |= 1 | 1 << 6; }, false},
      {"strong encryption (bit 6) alone", [](std::vector<Record>& rs) { rs[5].flags |= 1 << 6; }, false},
      {"method 99 (WinZip AES)", [](std::vector<Record>& rs) { rs[5].method = 99; }, false},
      {"other flag bits", [](std::vector<Record>& rs) { rs[5].flags |= 1 << 11; }, true},
      {"plain where libzip shows encryption", [](std::vector<Record>& rs) { rs[6].flags = 0; }, false},
      {"a symbolic link", [](std::vector<Record>& rs) { rs[5].external = 0120777u << 16; }, false},
      {"a folder", [](std::vector<Record>& rs) { rs[5].external = 040755u << 16; }, false},
      {"another permission", [](std::vector<Record>& rs) { rs[5].external = 0100600u << 16; }, false},
      {"made on another system", [](std::vector<Record>& rs) { rs[5].made_by = zip_writer::HOST_DOS; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own copy, so exactly one field differs from the parsed directory.
    std::vector<Record> records = *parsed;
    c.change(records);
    EXPECT_EQ(tovana_fontpack::detail::agrees(zip.get(), bytes, records), c.agree);
  }
}

TEST_F(FontPackArchive, TheFileItselfMustBeTheExactArchive) {
  // Unlike verify_own, this uses the test pack's own size and digest, so any change to the file is
  // met by the whole-file checks before its members matter.
  const Pack pack = pack_.pack();
  const auto verify = [&](const fs::path& path) {
    return tovana_fontpack::detail::verified_archive(path, entries_, pack);
  };
  fontpack_test::write_file(archive(), pack_.archive);
  // The control: the untouched archive must pass, otherwise the refusals below would prove
  // nothing.
  ASSERT_TRUE(verify(archive()).ok()) << verify(archive()).error();

  struct FileCase {
    std::string name;
    // Called from the loop, not while the table is built, so each file is created just before it
    // is verified.
    std::function<fs::path()> make;
    std::string expected;  // exact, or a text the message contains when it starts with "~"
  };
  const std::vector<FileCase> cases = {
      {"one byte short",
       [&] {
         fontpack_test::write_file(dir_ / "short.zip", pack_.archive.substr(0, pack_.archive.size() - 1));
         return dir_ / "short.zip";
       },
       std::string(kSizeOrType)},
      {"one byte long",
       [&] {
         fontpack_test::write_file(dir_ / "long.zip", pack_.archive + "x");
         return dir_ / "long.zip";
       },
       std::string(kSizeOrType)},
      {"a symbolic link to the archive",
       [&] {
         // The link leads to the valid archive, whose bytes would pass, so the refusal comes from
         // the path being a link.
         fs::create_symlink(archive(), dir_ / "link.zip");
         return dir_ / "link.zip";
       },
       std::string(kSizeOrType)},
      {"a folder",
       [&] {
         fs::create_directory(dir_ / "folder.zip");
         return dir_ / "folder.zip";
       },
       std::string(kSizeOrType)},
      {"one byte changed",
       [&] {
         std::string changed = pack_.archive;
         // One flipped bit in the middle leaves the length as it was, so the size check passes and
         // the digest has to catch the change.
         changed[changed.size() / 2] ^= 1;
         fontpack_test::write_file(dir_ / "changed.zip", changed);
         return dir_ / "changed.zip";
       },
       std::string(kArchiveChecksum)},
      {"missing", [&] { return dir_ / "missing.zip"; }, "~(os error 2)"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = verify(c.make());
    ASSERT_FALSE(result.ok());
    // The marker is cut off and the rest searched for. Only the error number is fixed, 2 being "no
    // such file or directory"; the wording around it may vary.
    if (c.expected.starts_with("~")) {
      EXPECT_NE(result.error().find(c.expected.substr(1)), std::string::npos) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.expected);
    }
  }
  // Read back after all cases, including the one that went through the link, to show that
  // verification does not write to the archive.
  EXPECT_EQ(fontpack_test::read_file(archive()), pack_.archive) << "the archive is left as it was";
}

// Known SHA-256 results for "abc" and for empty input, compared as text, so upper-case digits
// would fail as well.
TEST(FontPackHash, IsLowercaseHexOfSha256) {
  EXPECT_EQ(tovana_fontpack::hash(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A default string_view has a null data pointer and length 0, so this also covers hashing
  // without a buffer.
  EXPECT_EQ(tovana_fontpack::hash(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
