/*
 * Reads a ZIP archive's central directory straight from its bytes. central_directory() finds the
 * single end record, follows a ZIP64 locator if one stands before it, and walks the records in
 * order. raw_names() keeps only the names of that result, and data_offset() leads from one record
 * to its stored bytes through the local header. Offsets and lengths taken from the archive are
 * compared with the bytes that remain before they are used, and a failed comparison gives nothing,
 * not a partial list.
 */
#include "zip_names.h"

#include <algorithm>
#include <utility>

#include "host/utf8.h"

namespace tovana_fontpack::zip_names {
namespace {

// ZIP numbers are little-endian. Joining single bytes needs neither alignment nor a little-endian
// host, but the caller must have checked that the bytes exist.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

}  // namespace

std::optional<std::vector<Record>> central_directory(std::span<const std::uint8_t> archive) {
  constexpr std::size_t kEnd = 22;
  constexpr std::size_t kLocator = 20;
  constexpr std::size_t kSearched = 65536 + kEnd + kLocator;  // where libzip looks for end records
  const std::size_t size = archive.size();
  if (size < kEnd) return std::nullopt;
  const std::uint8_t* data = archive.data();

  // The one end record signature where libzip looks for one.
  std::optional<std::size_t> end_at;
  // For 100,000 bytes the search starts at 100,000 - 65,578 = 34,422; for a short archive it
  // starts at 0. It goes on after a hit, since a second signature must refuse the archive.
  for (std::size_t i = size - std::min(size, kSearched); i + kEnd <= size; ++i) {
    if (le32(data + i) != 0x06054b50) continue;
    if (end_at) return std::nullopt;
    end_at = i;
  }
  // An end record at 1,000 with a 10-byte comment requires a size of 1,000 + 22 + 10 = 1,032.
  if (!end_at || *end_at + kEnd + le16(data + *end_at + 20) != size) return std::nullopt;
  const std::uint8_t* r = data + *end_at;
  if (le16(r + 4) != 0 || le16(r + 6) != 0) return std::nullopt;  // one disk only
  std::uint64_t entries = le16(r + 10);
  std::uint64_t cd_size = le32(r + 12);
  std::uint64_t cd_offset = le32(r + 16);
  if (*end_at >= kLocator && le32(r - kLocator) == 0x07064b50) {
    const std::uint64_t end64 = le64(r - kLocator + 8);
    // Testing end64 against the size first keeps the subtraction from wrapping below zero.
    if (end64 > size || size - end64 < 56 || le32(data + end64) != 0x06064b50) return std::nullopt;
    entries = le64(data + end64 + 32);
    cd_size = le64(data + end64 + 40);
    cd_offset = le64(data + end64 + 48);
  }
  if (cd_offset > size || cd_size > size - cd_offset) return std::nullopt;

  std::vector<Record> records;
  // The record count is only a claim, so the reservation is capped by how many 46-byte records
  // fit: a directory of 460 bytes reserves at most 10.
  records.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entries, cd_size / 46)));
  const std::uint64_t end = cd_offset + cd_size;
  std::uint64_t at = cd_offset;
  for (std::uint64_t k = 0; k < entries; ++k) {
    // `at` never passes `end`, because each record was found to fit before `at` moved over it; the
    // subtraction therefore cannot wrap.
    if (end - at < 46 || le32(data + at) != 0x02014b50) return std::nullopt;
    const std::uint8_t* c = data + at;
    const std::uint64_t name_size = le16(c + 28);
    const std::uint64_t extra_size = le16(c + 30);
    const std::uint64_t record = 46 + name_size + extra_size + le16(c + 32);
    if (end - at < record) return std::nullopt;
    Record r;
    r.raw_name.assign(reinterpret_cast<const char*>(c + 46), static_cast<std::size_t>(name_size));
    r.made_by = c[5];
    r.flags = le16(c + 8);
    r.method = le16(c + 10);
    r.crc = le32(c + 16);
    r.compressed_size = le32(c + 20);
    r.size = le32(c + 24);
    r.offset = le32(c + 42);
    r.external = le32(c + 38);
    // The ZIP64 extra field holds, in this order, each of the uncompressed
    // size, the compressed size and the offset whose own field is all ones.
    const bool wide_size = r.size == 0xFFFFFFFF;
    const bool wide_compressed = r.compressed_size == 0xFFFFFFFF;
    const bool wide_offset = r.offset == 0xFFFFFFFF;
    if (wide_size || wide_compressed || wide_offset) {
      const std::uint8_t* field = c + 46 + name_size;
      const std::uint8_t* const fields_end = field + extra_size;
      bool found = false;
      while (!found && fields_end - field >= 4) {
        const std::size_t length = le16(field + 2);
        if (static_cast<std::size_t>(fields_end - field - 4) < length) return std::nullopt;
        if (le16(field) == 0x0001) {
          found = true;
          const std::uint8_t* value = field + 4;
          std::size_t left = length;
          // Values are packed without gaps. If only the size and the offset are all ones, the
          // first 8 bytes are the size and the next 8 the offset.
          for (auto [wide, target] : {std::pair{wide_size, &r.size}, std::pair{wide_compressed, &r.compressed_size},
                                      std::pair{wide_offset, &r.offset}}) {
            if (!wide) continue;
            if (left < 8) return std::nullopt;
            *target = le64(value);
            value += 8;
            left -= 8;
          }
        }
        field += 4 + length;
      }
      // A field of all ones without a ZIP64 field to replace it leaves the real value unknown.
      if (!found) return std::nullopt;
    }
    records.push_back(std::move(r));
    at += record;
  }
  return records;
}

std::optional<std::vector<std::string>> raw_names(std::span<const std::uint8_t> archive) {
  std::optional<std::vector<Record>> records = central_directory(archive);
  if (!records) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(records->size());
  for (Record& r : *records) names.push_back(std::move(r.raw_name));
  return names;
}

std::optional<std::uint64_t> data_offset(std::span<const std::uint8_t> archive, const Record& record) {
  constexpr std::uint64_t kLocal = 30;
  const std::uint64_t size = archive.size();
  if (record.offset > size || size - record.offset < kLocal) return std::nullopt;
  const std::uint8_t* local = archive.data() + record.offset;
  if (le32(local) != 0x04034b50) return std::nullopt;
  // The name and extra lengths come from the local header, whose extra field may differ in length
  // from the central one. With offset 100, a 10-byte name and 4 extra bytes, the data start at
  // 144.
  const std::uint64_t start = record.offset + kLocal + le16(local + 26) + le16(local + 28);
  if (start > size || size - start < record.compressed_size) return std::nullopt;
  return start;
}

// The bytes alone decide; the record's flag bits are not consulted. Plain ASCII is valid UTF-8 and
// comes back unchanged.
std::string decoded(std::string_view raw) {
  return host::valid_utf8(raw) ? std::string(raw) : host::cp437_to_utf8(raw);
}

}  // namespace tovana_fontpack::zip_names
