#include "test_pack.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tovana_fontpack/archive.h"

namespace fontpack_test {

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

std::vector<Record> records_of(const std::vector<File>& fs) {
  std::vector<Record> out;
  for (const File& f : fs) out.push_back({f.path, f.content.size(), sha256(f.content), f.kind, {}, {}});
  return out;
}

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
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

tovana_fontpack::detail::Pack StandinPack::pack() const {
  return {manifest, archive_sha256, tovana_fontpack::ARCHIVE_BYTES};
}

const StandinPack& standin_pack() {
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
