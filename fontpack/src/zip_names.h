// The archive's central directory as its own records hold it. libzip turns
// every NUL byte of a name into a blank and does not show where a member's
// local header is, so the records are read here from the bytes themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovana_fontpack::zip_names {

// One central directory record: the fields that say which bytes a member is,
// whether they are encrypted and what kind of file they make.
struct Record {
  std::string raw_name;
  std::uint16_t flags = 0;  // general purpose bits (0: encrypted, 6: strong encryption)
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // of the local header
  std::uint8_t made_by = 0;  // the system that made the record (high byte of "version made by")
  std::uint32_t external = 0;  // external attributes: the Unix mode in the high 16 bits on Unix
};

// Every central directory record, in order, with the sizes and offset of its
// ZIP64 extra field where the record defers to one.
//
// The directory is the one libzip takes. libzip looks for end records in
// the archive's last 65,578 bytes (its longest comment, 65,536 bytes, an end
// record and a ZIP64 locator) and, of several that it can read, keeps the
// one whose members span the most bytes, the first of equally good ones. So
// that no choice is left, the end record's signature must occur exactly once
// there (where 22 bytes remain), and that end record's comment must reach
// the last byte. Where a ZIP64 locator stands right before the end record,
// the ZIP64 end record it leads to gives the directory's place and record
// count, whatever the end record's own fields say, as libzip reads it.
//
// Nothing when there is no such single end record, or an end record, ZIP64
// end record or central directory record cannot be read.
std::optional<std::vector<Record>> central_directory(std::span<const std::uint8_t> archive);

// The raw name of every central directory record, in order; nothing when the
// end record or a central directory record cannot be read.
std::optional<std::vector<std::string>> raw_names(std::span<const std::uint8_t> archive);

// Where the stored bytes of `record` begin: after the local header at its
// offset. Nothing when there is no local header there or the stored bytes
// run past the archive's end.
std::optional<std::uint64_t> data_offset(std::span<const std::uint8_t> archive, const Record& record);

// A raw name as text: itself when it is valid UTF-8, else decoded from code
// page 437.
std::string decoded(std::string_view raw);

}  // namespace tovana_fontpack::zip_names
