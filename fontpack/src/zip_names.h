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

// One central directory record: the fields that say which bytes a member is.
struct Record {
  std::string raw_name;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // of the local header
};

// Every central directory record, in order, with the sizes and offset of its
// ZIP64 extra field where the record defers to one. The directory is the one
// of the end record whose comment reaches the last byte (the last such
// record). Nothing when that end record or a central directory record cannot
// be read.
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
