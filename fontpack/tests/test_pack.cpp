/*
 * Builds small font packs in memory and crafts ZIP archives in which several central directories
 * compete. Records are derived from the file list, the manifest text from the records, the archive
 * from files and manifest, and the digest from the finished archive, so each step needs the one
 * before it. The crafted archives are written from raw header fields, with offsets and comment
 * lengths computed from the sizes of the parts around them. File reading and writing report
 * failures by throwing std::runtime_error.
 */
#include "test_pack.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tovana_fontpack/archive.h"

namespace fontpack_test {

// The push order is also path order: folder numbers are padded to two digits, and "Family-" sorts
// before "METADATA.pb", which sorts before "OFL.txt". With the 68 text files the list has 259 + 68
// = 327 entries.
std::vector<File> files() {
  std::vector<File> out;
  // 259 fonts over 34 families: 21 families of 8 and 13 of 7.
  for (int f = 0; f < 34; ++f) {
    const std::string folder = "families/family" + std::string(f < 10 ? "0" : "") + std::to_string(f) + "/";
    const int fonts = f < 21 ? 8 : 7;
    for (int k = 0; k < fonts; ++k) {
      out.push_back({folder + "Family-" + std::to_string(k) + ".ttf",
                     "font " + std::to_string(f) + "." + std::to_string(k) + std::string(static_cast<std::size_t>(k + 1), '#'),
                     "font"});
    }
    out.push_back({folder + "METADATA.pb", "name: \"family " + std::to_string(f) + "\"\n", "metadata"});
    out.push_back({folder + "OFL.txt", "licence of family " + std::to_string(f) + "\n", "license"});
  }
  return out;
}

std::string sha256(const std::string& bytes) { return tovana_fontpack::hash(bytes); }

// Sizes and digests come from the content itself, so the records match the files until a test
// alters them; extra stays empty and raw unset.
std::vector<Record> records_of(const std::vector<File>& fs) {
  std::vector<Record> out;
  for (const File& f : fs) out.push_back({f.path, f.content.size(), sha256(f.content), f.kind, {}, {}});
  return out;
}

// The counts are copied from top as text and not taken from records, so a manifest can state
// figures that disagree with its list. Values are inserted without JSON escaping.
std::string manifest_text(const std::vector<Record>& records, const Top& top) {
  std::string out = "{\n  \"schema\": 1,\n  \"id\": \"test-pack\",\n" + top.extra +
                    "  \"familyCount\": " + top.family_count + ",\n  \"fontFileCount\": " + top.font_file_count +
                    ",\n  \"families\": [],\n  \"files\": [\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    if (r.raw) {
      out += *r.raw;
    } else {
      out += "    {\n      \"family\": \"test\",\n      \"path\": \"" + r.path + "\",\n      \"bytes\": " +
             std::to_string(r.bytes) + ",\n      \"sha256\": \"" + r.sha256 + "\",\n      \"kind\": \"" + r.kind +
             "\"" + r.extra + "\n    }";
    }
    out += i + 1 < records.size() ? ",\n" : "\n";
  }
  return out + "  ]\n}\n";
}

std::vector<zip_writer::Entry> members(const std::vector<File>& fs, const std::string& manifest) {
  std::vector<zip_writer::Entry> out{zip_writer::Entry::file("manifest.json", manifest)};
  for (const File& f : fs) {
    zip_writer::Entry e = zip_writer::Entry::file(f.path, f.content);
    e.method = 8;
    out.push_back(std::move(e));
  }
  return out;
}

TestPack make_pack() {
  TestPack p;
  p.files = files();
  p.manifest = manifest_text(records_of(p.files));
  p.archive = zip_writer::build(members(p.files, p.manifest));
  p.archive_sha256 = sha256(p.archive);
  return p;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the test flushes the buffer, so a write that fails late, as on a full disk, is
  // also reported.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

// Writes the low byte first, as ZIP fields are, and drops bits above 15: 0x5821 becomes 21 58.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A stored member: its name, bytes, declared CRC-32 and local header offset.
struct Stored {
  std::string name;
  std::string data;
  // Written as given and not compared with data, so a member can declare the checksum of other
  // bytes.
  std::uint32_t crc = 0;
  std::uint32_t offset = 0;
};

// The fields that the local header and the central record share.
void common_fields(std::string& out, const Stored& m) {
  put16(out, 20);      // version needed
  put16(out, 0);       // flags
  put16(out, 0);       // stored
  put16(out, 0);       // time
  put16(out, 0x5821);  // date
  put32(out, m.crc);
  put32(out, static_cast<std::uint32_t>(m.data.size()));
  put32(out, static_cast<std::uint32_t>(m.data.size()));
  put16(out, static_cast<std::uint32_t>(m.name.size()));
  put16(out, 0);  // extra field
}

std::string local_member(const Stored& m) {
  std::string out;
  put32(out, 0x04034b50);
  common_fields(out, m);
  return out + m.name + m.data;
}

std::string central_directory(const std::vector<const Stored*>& members) {
  std::string out;
  for (const Stored* m : members) {
    put32(out, 0x02014b50);
    // The host in the high byte makes readers take the upper half of the external attributes as a
    // Unix mode, written below as a regular file with permissions 0644.
    put16(out, (zip_writer::HOST_UNIX << 8) | 20);
    common_fields(out, *m);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0100644u << 16);
    put32(out, m->offset);
    out += m->name;
  }
  return out;
}

// Gives the fixed 22 bytes with the comment's length; the comment itself is for the caller to
// append.
std::string end_record(std::size_t count, std::size_t directory_size, std::size_t directory_at, std::size_t comment) {
  std::string out;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(count));
  put16(out, static_cast<std::uint32_t>(count));
  put32(out, static_cast<std::uint32_t>(directory_size));
  put32(out, static_cast<std::uint32_t>(directory_at));
  put16(out, static_cast<std::uint32_t>(comment));
  return out;
}

}  // namespace

std::string end_records_archive(EndRecords kind, bool same_fields, std::size_t size) {
  Stored a2{"a.ttf", "late a", 0, 0};
  Stored b2{"b.ttf", "late b, longer", 0, 0};
  Stored a1{"a.ttf", same_fields ? "early" + std::string(1, '!') : std::string(300, 'A'), 0, 0};
  Stored b1{"b.ttf", same_fields ? "early b, other" : "second early", 0, 0};
  a2.crc = zip_writer::crc32(a2.data);
  b2.crc = zip_writer::crc32(b2.data);
  a1.crc = same_fields ? a2.crc : zip_writer::crc32(a1.data);
  b1.crc = same_fields ? b2.crc : zip_writer::crc32(b1.data);

  std::string out;
  for (Stored* m : {&a1, &a2, &b2, &b1}) {
    // The offset is the archive's length before the member is added. a1 comes first and b1 last,
    // so the early directory spans the whole run and the last one just its middle.
    m->offset = static_cast<std::uint32_t>(out.size());
    out += local_member(*m);
  }
  const std::string early = central_directory({&a1, &b1});
  const std::string last = central_directory({&a2, &b2});
  // The last directory and its end record, placed at `at`.
  const auto last_part = [&](std::size_t at) { return last + end_record(2, last.size(), at, 0); };

  switch (kind) {
    case EndRecords::One:
      return out + last_part(out.size());
    case EndRecords::TwoReachingTheEnd: {
      const std::size_t at = out.size();
      // The last directory starts behind the early one and that one's 22-byte end record, so its
      // offset is known before the tail is built.
      const std::string tail = last_part(at + early.size() + 22);
      return out + early + end_record(2, early.size(), at, tail.size()) + tail;
    }
    case EndRecords::ThreeWithStrayBytes: {
      const std::string repeated = central_directory({&a2, &b2, &b2});
      const std::size_t first_at = out.size();
      const std::size_t early_at = first_at + repeated.size() + 22;
      std::string stray = "stray bytes";
      const std::size_t without_padding =
          early_at + early.size() + 22 + stray.size() + last.size() + 22;
      // Dots fill the gap: with 900 bytes without padding and a size of 1000, 100 are added.
      // last_at is computed afterwards because the padding moves the last directory.
      if (size > without_padding) stray += std::string(size - without_padding, '.');
      const std::size_t last_at = early_at + early.size() + 22 + stray.size();
      const std::string tail = early + end_record(2, early.size(), early_at, 0) + stray + last_part(last_at);
      return out + repeated + end_record(3, repeated.size(), first_at, tail.size()) + tail;
    }
  }
  return out;
}

void set16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void set32(std::string& bytes, std::size_t at, std::uint32_t value) {
  set16(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
  set16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::string with_second_directory(const std::string& archive, SecondDirectory where, std::size_t index,
                                  const RecordChange& change) {
  const auto get16 = [&](std::size_t at) {
    // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended into the upper
    // bits.
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(archive[at]) |
                                      (static_cast<std::uint8_t>(archive[at + 1]) << 8));
  };
  const auto get32 = [&](std::size_t at) { return get16(at) | (get16(at + 2) << 16); };
  const std::size_t end_at = archive.size() - 22;
  if (get32(end_at) != 0x06054b50 || get16(end_at + 20) != 0) throw std::runtime_error("not a plain archive");
  const std::size_t count = get16(end_at + 10);
  const std::size_t directory_size = get32(end_at + 12);
  const std::size_t directory_at = get32(end_at + 16);
  const std::string locals = archive.substr(0, directory_at);
  const std::string original = archive.substr(directory_at, directory_size);

  std::string copy = original;
  std::size_t at = 0;
  for (std::size_t k = 0; k < index; ++k) {
    // A central record has 46 fixed bytes, then a name, an extra field and a comment whose lengths
    // are at offsets 28, 30 and 32. The walk needs an index below the record count.
    at += 46 + get16(directory_at + at + 28) + get16(directory_at + at + 30) + get16(directory_at + at + 32);
  }
  change(copy, at);

  std::string out = locals + original;
  switch (where) {
    case SecondDirectory::InTheEndRecordsComment: {
      const std::string tail = copy + end_record(count, copy.size(), locals.size() + original.size() + 22, 0);
      return out + end_record(count, original.size(), locals.size(), tail.size()) + tail;
    }
    case SecondDirectory::BehindAZip64Locator: {
      const std::size_t copy_at = out.size();
      out += copy;
      const std::size_t end64_at = out.size();
      put32(out, 0x06064b50);
      // The record is 56 bytes long, and its size field leaves out the 12 bytes of signature and
      // size: 56 - 12 = 44.
      put32(out, 44);  // the size of the rest of this record
      put32(out, 0);
      put16(out, 45);  // version made by and needed
      put16(out, 45);
      put32(out, 0);  // this disk
      put32(out, 0);  // the directory's disk
      // These are 64-bit fields, written as a low half and a zero high half: records on this disk,
      // records in total, directory size and directory offset.
      for (const std::size_t v : {count, count, copy.size(), copy_at}) {
        put32(out, static_cast<std::uint32_t>(v));
        put32(out, 0);
      }
      put32(out, 0x07064b50);
      put32(out, 0);  // the ZIP64 end record's disk
      put32(out, static_cast<std::uint32_t>(end64_at));
      put32(out, 0);
      put32(out, 1);  // disks
      return out + end_record(count, original.size(), locals.size(), 0);
    }
  }
  return out;
}

// States the library's fixed ARCHIVE_BYTES and not the size of the file on disk.
tovana_fontpack::detail::Pack StandinPack::pack() const {
  return {manifest, archive_sha256, tovana_fontpack::ARCHIVE_BYTES};
}

const StandinPack& standin_pack() {
  // Made on the first call and kept for the process, so the files are read once; if a read throws,
  // the next call tries again.
  static const StandinPack made = [] {
    const std::filesystem::path dir = TOVANA_FONTPACK_STANDIN_DIR;
    StandinPack p;
    p.archive = std::filesystem::path(TOVANA_FONTPACK_STANDIN_ARCHIVE);
    p.manifest = read_file(dir / "manifest.json");
    p.archive_sha256 = read_file(dir / "archive.sha256");
    while (!p.archive_sha256.empty() && p.archive_sha256.back() == '\n') p.archive_sha256.pop_back();
    return p;
  }();
  return made;
}

}  // namespace fontpack_test
