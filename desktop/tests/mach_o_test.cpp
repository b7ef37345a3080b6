/*
 * Checks packages::universal_executable, which accepts only a fat Mach-O holding one arm64 and one
 * x86_64 executable slice. A table of byte strings goes through it twice, from memory and from a
 * real file read through a descriptor, and both ways must give the same message. Most strings
 * start as a sound two-slice file with a few fields changed, so that one rule is broken at a time;
 * others are a bare header of a chosen length. Two more tests cover what only the descriptor form
 * can meet: a file shorter than its stated size, and a read that fails.
 */
#include "packages/mach_o.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "bundle_fixtures.h"
#include "host/io_error.h"

namespace {

namespace bf = bundle_fixtures;

// Has to equal what message_of gives for a success, so that one comparison per case covers both
// acceptance and the exact refusal.
constexpr const char* OK = "";
constexpr const char* TRUNCATED = "Truncated Mach-O";
constexpr const char* NOT_UNIVERSAL = "Expected a two-architecture universal executable";
constexpr const char* BAD_TABLE = "Invalid universal architecture table";
constexpr const char* OUTSIDE = "Mach-O slice outside file";
constexpr const char* BAD_SLICE = "Invalid executable architecture";
constexpr const char* OVERLAP = "Overlapping Mach-O slices";

std::string message_of(const packages::Status& s) { return s.ok() ? std::string() : s.error(); }

// A view of the string's own storage without a copy, so the string has to outlive the call.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The check over a real file, through positioned reads.
std::string check_file(const bf::TempFolder& dir, const std::string& bytes, std::uint64_t claimed_size) {
  const auto path = dir.path() / "exe";
  {
    // The same path is written again for each case; O_TRUNC keeps the tail of a longer earlier
    // case from remaining behind a shorter one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0700);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  // The claimed size is passed apart from the bytes written, so a test can make the two disagree.
  const std::string message = message_of(packages::universal_executable(fd, claimed_size));
  ::close(fd);
  return message;
}

struct Case {
  const char* name;
  std::string bytes;
  const char* expected;
};

// Returns the changed description and not its bytes; each case calls bytes() once its edits are
// complete.
bf::MachO with(std::function<void(bf::MachO&)> change) {
  bf::MachO m = bf::MachO::universal();
  change(m);
  return m;
}

// The length decides how much of the file exists: 7 cuts into the record count, while 4096 leaves
// ample room, so counts of 1 and 3 are refused for the count itself and not as truncated.
std::string header_only(std::uint32_t magic, std::uint32_t count, std::size_t length) {
  bf::MachO m;
  m.magic = magic;
  m.count = count;
  m.length = length;
  return m.bytes();
}

std::vector<Case> cases() {
  using bf::CPU_ARM64;
  using bf::CPU_X86_64;
  return {
      {"sound: arm64 at 16384, x86_64 at 32768, alignment 2^14", bf::MachO::universal().bytes(), OK},
      {"x86_64 record first",
       with([](bf::MachO& m) { std::swap(m.slices[0], m.slices[1]); }).bytes(), OK},
      {"slices touching end to start",
       with([](bf::MachO& m) {
         // Ends at 4096 + 4096 = 8192, exactly where the next slice starts. Ends are exclusive, so
         // touching slices do not overlap.
         m.slices[0] = {.cpu_type = CPU_ARM64, .offset = 4096, .size = 4096, .align = 12};
         m.slices[1] = {.cpu_type = CPU_X86_64, .offset = 8192, .size = 32, .align = 0};
       }).bytes(),
       OK},
      {"later slice placed before the earlier one",
       with([](bf::MachO& m) {
         // The records keep their order while the slices trade places in the file, so the overlap
         // check may not assume ascending offsets.
         m.slices[0].offset = 32768;
         m.slices[1].offset = 16384;
       }).bytes(),
       OK},
      {"slice ending exactly at the end of the file",
       with([](bf::MachO& m) { m.length = 49152; }).bytes(), OK},

      {"empty file", "", TRUNCATED},
      {"three bytes of the magic", std::string("\xCA\xFE\xBA", 3), TRUNCATED},
      {"thin 64-bit executable", bf::thin_mach_o(), NOT_UNIVERSAL},
      {"magic with the wrong byte order", header_only(0xBEBAFECA, 2, 48), NOT_UNIVERSAL},
      {"magic without a record count", header_only(bf::FAT_MAGIC, 2, 7), TRUNCATED},
      {"one architecture", header_only(bf::FAT_MAGIC, 1, 4096), NOT_UNIVERSAL},
      {"three architectures", header_only(bf::FAT_MAGIC, 3, 4096), NOT_UNIVERSAL},
      {"24 bytes: magic, count 2, half a record", header_only(bf::FAT_MAGIC, 2, 24), TRUNCATED},
      {"27 bytes: first record one byte short", header_only(bf::FAT_MAGIC, 2, 27), TRUNCATED},

      {"i386 record", with([](bf::MachO& m) { m.slices[1].cpu_type = bf::CPU_I386; }).bytes(), BAD_TABLE},
      {"arm64 twice", with([](bf::MachO& m) { m.slices[1].cpu_type = CPU_ARM64; }).bytes(), BAD_TABLE},
      {"x86_64 twice", with([](bf::MachO& m) { m.slices[0].cpu_type = CPU_X86_64; }).bytes(), BAD_TABLE},
      {"offset 4096 with alignment 2^14", with([](bf::MachO& m) { m.slices[0].offset = 4096; }).bytes(), BAD_TABLE},
      {"offset inside the fat header",
       with([](bf::MachO& m) {
         // The header takes 8 bytes and each of the two records 20, so the first free offset is
         // 48. Alignment 2^0 accepts any offset, which leaves the position as the only fault, and
         // no slice header is written because it would overwrite the second record.
         m.slices[0].offset = 32;
         m.slices[0].align = 0;
         m.slices[0].write_header = false;
       }).bytes(),
       BAD_TABLE},
      {"offset 48 is the first allowed",
       with([](bf::MachO& m) {
         // 48 is a multiple of 2^4 = 16, so the alignment rule holds as well.
         m.slices[0].offset = 48;
         m.slices[0].size = 64;
         m.slices[0].align = 4;
       }).bytes(),
       OK},
      {"alignment exponent 31",
       with([](bf::MachO& m) {
         // 0x80000000 is 2^31, so the offset does fit its alignment and the exponent itself is
         // what gets refused. The offset is also far past the end, yet the expected message is the
         // table's, so that check comes first.
         m.slices[1].offset = 0x80000000u;
         m.slices[1].align = 31;
         m.slices[1].write_header = false;
         // Fixes the file at 48 KiB although a record points 2 GiB into it.
         m.length = 49152;
       }).bytes(),
       BAD_TABLE},
      {"slice of 31 bytes", with([](bf::MachO& m) { m.slices[1].size = 31; }).bytes(), BAD_TABLE},
      {"slice of 32 bytes",
       with([](bf::MachO& m) {
         // 32 bytes is the size of a 64-bit Mach-O header, so a slice this long can hold the
         // header and nothing more.
         m.slices[1].size = 32;
         m.length = 49152;
       }).bytes(),
       OK},

      {"second slice one byte past the end", with([](bf::MachO& m) { m.length = 49151; }).bytes(), OUTSIDE},
      {"offset and size beyond 32 bits",
       with([](bf::MachO& m) {
         // 0xFFFFC000 + 0x8000 is 0x100004000. Cut to 32 bits it would be 0x4000 = 16384, which
         // lies inside the file, so the end has to be computed in a wider type.
         m.slices[1].offset = 0xFFFFC000u;
         m.slices[1].size = 0x8000;
         m.slices[1].write_header = false;
         m.length = 49152;
       }).bytes(),
       OUTSIDE},

      {"x86_64 record whose slice is arm64",
       with([](bf::MachO& m) { m.slices[1].header_cpu_type = CPU_ARM64; }).bytes(), BAD_SLICE},
      {"dynamic library slice", with([](bf::MachO& m) { m.slices[0].file_type = bf::FILE_DYLIB; }).bytes(), BAD_SLICE},
      {"32-bit slice magic", with([](bf::MachO& m) { m.slices[0].magic = 0xFEEDFACE; }).bytes(), BAD_SLICE},
      {"slice without a header", with([](bf::MachO& m) { m.slices[1].write_header = false; }).bytes(), BAD_SLICE},

      {"second slice starts inside the first",
       with([](bf::MachO& m) {
         // 24576 is a multiple of 4096 but not of 16384; without the lower exponent the alignment
         // rule would refuse the file before the overlap is looked at.
         m.slices[1].offset = 24576;
         m.slices[1].align = 12;
       }).bytes(),
       OVERLAP},
      {"second slice ends inside the first",
       with([](bf::MachO& m) {
         // The x86_64 slice runs from 16384 to 32768 and so reaches into this one, which starts at
         // 24576.
         m.slices[0].offset = 24576;
         m.slices[0].align = 12;
         m.slices[1].offset = 16384;
         m.length = 49152;
       }).bytes(),
       OVERLAP},
  };
}

TEST(UniversalExecutable, HeaderTable) {
  bf::TempFolder dir;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of(packages::universal_executable(as_bytes(c.bytes))), c.expected);
    // Reading only the headers from the file gives the same result.
    EXPECT_EQ(check_file(dir, c.bytes, c.bytes.size()), c.expected);
  }
}

TEST(UniversalExecutable, FileShorterThanItsReportedSize) {
  bf::TempFolder dir;
  std::string bytes = bf::MachO::universal().bytes();
  // The claimed 49152 bytes are just enough for the slice that ends at 32768 + 16384, so the
  // bounds check passes and the fault shows only when the read of the header comes up short.
  bytes.resize(32768 + 8);  // the x86_64 slice header is cut off
  EXPECT_EQ(check_file(dir, bytes, 49152), TRUNCATED);
}

TEST(UniversalExecutable, ReadErrorGivesTheErrorText) {
  bf::TempFolder dir;
  // A folder can be opened for reading, but read calls on it fail with EISDIR, which gives a read
  // error without special hardware. The claimed 4096 bytes keep the size from being the reason for
  // refusal.
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const packages::Status s = packages::universal_executable(fd, 4096);
  ::close(fd);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), host::io_error_text(EISDIR));
}

}  // namespace
