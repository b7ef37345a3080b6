// A ZIP writer for tests that controls every field the installer reads: raw
// name bytes (NUL included), the creating system, Unix modes and other
// external attributes, declared sizes, CRC-32s, compression methods, flags,
// ZIP64 size fields and the data bytes themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zip_writer {

inline constexpr std::uint8_t HOST_DOS = 0;
inline constexpr std::uint8_t HOST_UNIX = 3;
inline constexpr std::uint8_t HOST_OS_X = 19;

struct Entry {
  std::string name;  // raw bytes
  std::string data;  // the entry's content (before compression)
  // 0 stored, 8 deflated (the writer encodes `data` as stored deflate
  // blocks); any other method writes `data` as it is.
  std::uint16_t method = 0;
  std::uint8_t host = HOST_UNIX;
  std::optional<std::uint32_t> unix_mode;          // external attributes = mode << 16
  std::optional<std::uint32_t> external;           // raw external attributes (wins over unix_mode)
  std::optional<std::uint64_t> declared_size;      // default: data.size()
  std::optional<std::uint32_t> crc;                // default: the CRC-32 of data
  std::optional<std::string> raw_data;             // written instead of the encoded data
  std::uint16_t flags = 0;                         // general purpose bits (bit 0: encrypted)
  bool zip64 = false;                              // sizes in a ZIP64 extra field

  static Entry folder(std::string name, std::optional<std::uint32_t> mode = 040755) {
    Entry e;
    e.name = std::move(name);
    e.unix_mode = mode;
    return e;
  }
  static Entry file(std::string name, std::string data, std::optional<std::uint32_t> mode = 0100644) {
    Entry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.unix_mode = mode;
    return e;
  }
};

std::uint32_t crc32(const std::string& data);

// The archive's bytes: local headers and data, central directory, end record.
std::string build(const std::vector<Entry>& entries);

void write(const std::filesystem::path& path, const std::vector<Entry>& entries);

// Every file and folder below `root` as entries named "<prefix>/<relative
// path>" (folders with a trailing "/"), in sorted order, with their modes;
// deflated when `deflate` is set.
std::vector<Entry> entries_of(const std::filesystem::path& root, const std::string& prefix, bool deflate = false);

}  // namespace zip_writer
