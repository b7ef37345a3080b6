// Seeds of fuzz_font_manifest (the whole test manifest, and single file
// records that replace one record of it) and fuzz_font_archive (the small
// pack stored and deflated, in another order, and archives that each break
// one rule).
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "seeds.h"
#include "test_pack.h"
#include "tovana_fontpack/archive.h"
#include "zip_writer.h"

namespace {

void manifests(const fuzz_seeds::Sink& sink) {
  const std::vector<fontpack_test::Record> records = fontpack_test::records_of(fontpack_test::files());
  sink("whole", std::string(1, '\0') + fontpack_test::manifest_text(records));
  fontpack_test::Top top;
  top.extra = "  \"source\": \"https://fonts.example.test/thai\",\n  \"fontBytes\": 47056656,\n";
  sink("extra-top", std::string(1, '\0') + fontpack_test::manifest_text(records, top));
  const std::string digest = tovana_fontpack::hash(std::string("x"));
  const std::string one[] = {
      R"({"family":"Anuphan","path":"families/anuphan/Anuphan[wght].ttf","url":"https://example.test/a","bytes":1,)"
      R"("sha256":")" + digest + R"(","gitBlobSha":"0123456789012345678901234567890123456789","kind":"font",)"
      R"("axes":[{"tag":"wght","min":100,"default":400,"max":700}],"thaiCoverageVerified":true})",
      R"({"path":"families/x/./y//z.ttf","bytes":8388608,"sha256":")" + digest + R"(","kind":"license"})",
      R"({"path":"families/../etc/passwd","bytes":5,"sha256":")" + digest + R"(","kind":"metadata"})",
  };
  int n = 0;
  for (const std::string& record : one) {
    for (int index : {0, 200, 326}) {
      std::string seed(1, '\1');
      seed += static_cast<char>(index & 0xFF);
      seed += static_cast<char>(index >> 8);
      sink("record-" + std::to_string(n++), seed + record);
    }
  }
}

void archives(const fuzz_seeds::Sink& sink) {
  using zip_writer::Entry;
  std::vector<Entry> pack{Entry::file("manifest.json", std::string(fuzz::FONT_MANIFEST))};
  for (const fuzz::FontFile& f : fuzz::FONT_FILES) pack.push_back(Entry::file(std::string(f.path), std::string(f.content)));
  int n = 0;
  const auto put = [&](const std::vector<Entry>& entries) {
    sink("archive-" + std::to_string(n++) + ".zip", zip_writer::build(entries));
  };
  put(pack);
  std::vector<Entry> deflated = pack;
  for (Entry& e : deflated) e.method = 8;
  put(deflated);
  put({pack[3], pack[1], pack[0], pack[2]});
  std::vector<Entry> without_mode = pack;
  for (Entry& e : without_mode) e.unix_mode.reset();
  put(without_mode);
  std::vector<Entry> zip64 = pack;
  for (Entry& e : zip64) e.zip64 = true;
  put(zip64);
  std::vector<Entry> link = pack;
  link[1].unix_mode = 0120777;
  put(link);
  std::vector<Entry> twice = pack;
  twice[2] = twice[1];
  put(twice);
  std::vector<Entry> folder = pack;
  folder[3] = Entry::folder("families/athiti/");
  put(folder);
  std::vector<Entry> bad_crc = pack;
  bad_crc[1].crc = 0;
  put(bad_crc);
  std::vector<Entry> cp437 = pack;
  cp437[0].name = "manifest\x81.json";
  put(cp437);
}

const fuzz_seeds::Registration manifest_registration("fuzz_font_manifest", manifests);
const fuzz_seeds::Registration archive_registration("fuzz_font_archive", archives);

}  // namespace
