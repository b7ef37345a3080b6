/*
 * Builds ZIP archives in memory from entry descriptions, with each header field either derived
 * from the content or overridden by the caller, so that tests can also produce archives whose
 * fields contradict their data. A folder tree can be turned into entries first; building then
 * makes one pass that appends local headers and data to the output while collecting the central
 * directory in a second string, which goes behind them with the end record. Writing to disk just
 * stores those bytes.
 */
#include "zip_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace zip_writer {
namespace {

// Little-endian, and bits above the low 16 are dropped. The wider writers build on this one, low
// half first, so 0x04034b50 comes out as the bytes 50 4B 03 04.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// A deflate stream of stored blocks (valid input for any inflater).
std::string stored_deflate(const std::string& data) {
  std::string out;
  std::size_t at = 0;
  // The loop body runs at least once because empty data still needs a final block: 01 00 00 FF FF.
  do {
    // A stored block's length field has 16 bits. 70000 bytes become blocks of 65535 and 4465, each
    // with a 5-byte header, 70010 bytes in all.
    const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    const bool last = at + n == data.size();
    out.push_back(static_cast<char>(last ? 1 : 0));
    put16(out, static_cast<std::uint32_t>(n));
    // The format requires the one's complement of the length after it, which inflaters check.
    put16(out, static_cast<std::uint32_t>(~n & 0xFFFF));
    out.append(data, at, n);
    at += n;
  } while (at < data.size());
  return out;
}

}  // namespace

// Table-driven, reflected CRC-32 as ZIP uses it. The table is built on the first call and then
// reused; empty data gives 0.
std::uint32_t crc32(const std::string& data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : data) c = table[(c ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string build(const std::vector<Entry>& entries) {
  std::string out;
  std::string central;
  for (const Entry& e : entries) {
    // Raw data replaces only the bytes written: the default size and CRC below still come from the
    // entry's data.
    const std::string body = e.raw_data ? *e.raw_data : (e.method == 8 ? stored_deflate(e.data) : e.data);
    const std::uint64_t size = e.declared_size.value_or(e.data.size());
    const std::uint32_t crc = e.crc.value_or(crc32(e.data));
    // The Unix mode belongs in the upper 16 bits: 040755 gives 0x41ED0000.
    const std::uint32_t external = e.external.value_or(e.unix_mode ? (*e.unix_mode << 16) : 0);
    // Must be taken before the local header is appended, since the central record points at that
    // header.
    const std::uint64_t offset = out.size();
    std::string extra;
    if (e.zip64) {
      put16(extra, 0x0001);
      put16(extra, 16);
      // ZIP64 puts the uncompressed size first, the reverse of the fixed header fields below.
      put64(extra, size);
      put64(extra, body.size());
    }
    // All ones tells a reader to take the real size from the ZIP64 extra field.
    const std::uint32_t size32 = e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
    const std::uint32_t comp32 = e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(body.size());
    const std::uint32_t needed = e.zip64 ? 45 : 20;

    put32(out, 0x04034b50);
    put16(out, needed);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);       // time
    put16(out, 0x5821);  // date: 2024-01-01
    put32(out, crc);
    put32(out, comp32);
    put32(out, size32);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(extra.size()));
    out += e.name;
    out += extra;
    out += body;

    put32(central, 0x02014b50);
    put16(central, (static_cast<std::uint32_t>(e.host) << 8) | 63);
    put16(central, needed);
    put16(central, e.flags);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x5821);
    put32(central, crc);
    put32(central, comp32);
    put32(central, size32);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, static_cast<std::uint32_t>(extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, external);
    put32(central, static_cast<std::uint32_t>(offset));
    central += e.name;
    central += extra;
  }
  // Read before the directory is appended, so it marks where the directory starts.
  const std::uint64_t central_offset = out.size();
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, static_cast<std::uint32_t>(central_offset));
  put16(out, 0);
  return out;
}

void write(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = build(entries);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so it is reported here too.
  if (!out) throw std::runtime_error("zip writer: cannot write " + path.string());
}

std::vector<Entry> entries_of(const std::filesystem::path& root, const std::string& prefix, bool deflate) {
  std::vector<std::filesystem::path> paths;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) paths.push_back(item.path());
  // Directory iteration order is unspecified; sorting makes it repeatable and puts each folder
  // before its contents.
  std::sort(paths.begin(), paths.end());
  std::vector<Entry> entries{Entry::folder(prefix + "/")};
  for (const std::filesystem::path& p : paths) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("zip writer: cannot read " + p.string());
    const std::string name = prefix + "/" + std::filesystem::relative(p, root).string();
    if (S_ISDIR(st.st_mode)) {
      entries.push_back(Entry::folder(name + "/", st.st_mode));
    } else {
      std::ifstream in(p, std::ios::binary);
      Entry e = Entry::file(name, std::string(std::istreambuf_iterator<char>(in), {}), st.st_mode);
      if (deflate) e.method = 8;
      entries.push_back(std::move(e));
    }
  }
  return entries;
}

}  // namespace zip_writer
