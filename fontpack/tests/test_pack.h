// Small font packs for tests: 327 listed files of a few bytes each in 34
// family folders (259 fonts), their manifest text, and archives of them
// written with the test-side ZIP writer. Each test pack has its own
// manifest, archive size and archive digest, so the library's checks run on
// them exactly as on the built-in pack.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack.h"
#include "zip_writer.h"

namespace fontpack_test {

struct File {
  std::string path;
  std::string content;
  std::string kind;
};

// One file record as the manifest text holds it; `raw` replaces the whole
// record's text when set.
struct Record {
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string kind;
  std::string extra;  // further members, written before the closing brace (",\n ..." form)
  std::optional<std::string> raw;
};

// 34 families, 259 fonts, a METADATA.pb and an OFL.txt each, in manifest
// order (by family, by path within a family).
std::vector<File> files();

std::vector<Record> records_of(const std::vector<File>& files);

struct Top {
  std::string family_count = "34";
  std::string font_file_count = "259";
  std::string extra;  // further top-level members ("\"key\": value,\n" form), written first
};

// The manifest text: pretty-printed, two-space indentation, a final line
// feed.
std::string manifest_text(const std::vector<Record>& records, const Top& top = {});

// Archive members for every file and "manifest.json", manifest first.
std::vector<zip_writer::Entry> members(const std::vector<File>& files, const std::string& manifest);

std::string sha256(const std::string& bytes);

// A complete test pack: its files, manifest text and archive bytes.
struct TestPack {
  std::vector<File> files;
  std::string manifest;
  std::string archive;
  std::string archive_sha256;

  // The pack as the library sees it: this manifest, this archive's size and
  // digest.
  tovana_fontpack::detail::Pack pack() const {
    return {manifest, archive_sha256, static_cast<std::uint64_t>(archive.size())};
  }
};

TestPack make_pack();

// Small archives of two stored members ("a.ttf", "b.ttf") with more than one
// end record, written byte by byte. Two versions of each member are on disk,
// in the order a1 a2 b2 b1; the archive's last central directory (the one
// whose end record's comment reaches the last byte) lists a2 and b2, and an
// earlier one lists a1 and b1, which libzip takes, because their data spans
// more of the archive.
enum class EndRecords {
  // One end record, listing a2 and b2: nothing to choose between.
  One,
  // First a directory that lists a2, b2 and b2 again, whose end record's
  // comment reaches the last byte; then the directory of a1 and b1, its end
  // record followed by stray bytes; then the last one. libzip's consistency
  // check refuses the repeated name; without the check it takes the second.
  ThreeWithStrayBytes,
  // The directory of a1 and b1, whose end record's comment holds the last
  // directory and its end record: both reach the last byte, and libzip takes
  // the first even with its consistency check.
  TwoReachingTheEnd,
};
// `same_fields`: a1 and b1 have the length and declared CRC-32 of a2 and b2
// (their bytes differ), so that the directories differ only in offsets.
// `size`: stray bytes pad the ThreeWithStrayBytes archive to this size when
// it is larger.
std::string end_records_archive(EndRecords kind, bool same_fields, std::size_t size = 0);

// Where a crafted archive keeps a second central directory, a copy of the
// archive's own with one record changed.
enum class SecondDirectory {
  // In the comment of the archive's end record, followed by an end record
  // of its own: both end records reach the last byte, and libzip takes the
  // first, that of the original directory.
  InTheEndRecordsComment,
  // Between the original directory and the end record, with a ZIP64 end
  // record and locator that lead to it, while the end record's own fields
  // (none of them all ones) lead to the original directory.
  BehindAZip64Locator,
};
// Changes the copy's record that starts at `at` in `directory`.
using RecordChange = std::function<void(std::string& directory, std::size_t at)>;
// `archive` as zip_writer::build writes it (one directory, no comment) with
// a second directory where `where` says, whose record `index` `change`
// alters. The local headers and stored bytes are those of the archive.
std::string with_second_directory(const std::string& archive, SecondDirectory where, std::size_t index,
                                  const RecordChange& change);
// Little-endian fields of crafted records.
void set16(std::string& bytes, std::size_t at, std::uint16_t value);
void set32(std::string& bytes, std::size_t at, std::uint32_t value);

// The generated stand-in pack of the build folder.
struct StandinPack {
  std::filesystem::path archive;
  std::string manifest;
  std::string archive_sha256;
  tovana_fontpack::detail::Pack pack() const;
};
const StandinPack& standin_pack();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace fontpack_test
