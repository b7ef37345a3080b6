// The font pack manifest's parser and checks (`detail::manifest`, which the
// built-in manifest goes through) on any text. The first input byte's lowest
// bit chooses what the rest is:
//   0: the whole manifest text;
//   1: two bytes choosing one of the 327 file records of a valid test
//      manifest, then the text that replaces that record (so the checks
//      past the counts are reached with every other record sound).
//
// A manifest that passes holds 34 families, 259 fonts and 327 records,
// each with a distinct relative path below "families/" in plain components
// without backslash, colon or NUL, a size of 1 byte to 8 MiB, a digest of
// 64 hexadecimal digits and one of the three kinds, and its sizes add up to
// at most 52 MiB.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "pack.h"
#include "test_pack.h"
#include "tovana_fontpack/manifest.h"

namespace {

namespace fs = std::filesystem;
using namespace tovana_fontpack;

// The valid test manifest around record `index`: the text before it and the
// text after it.
const std::pair<std::string, std::string>& around(std::size_t index) {
  static const std::vector<fontpack_test::Record> records = fontpack_test::records_of(fontpack_test::files());
  static std::vector<std::optional<std::pair<std::string, std::string>>> cache(records.size());
  std::optional<std::pair<std::string, std::string>>& slot = cache[index];
  if (!slot) {
    constexpr std::string_view MARK = "\x01record\x01";
    std::vector<fontpack_test::Record> marked = records;
    marked[index].raw = std::string(MARK);
    const std::string text = fontpack_test::manifest_text(marked);
    const std::size_t at = text.find(MARK);
    slot.emplace(text.substr(0, at), text.substr(at + MARK.size()));
  }
  return *slot;
}

bool hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

void check(std::string_view text) {
  const detail::Pack pack{text, std::string_view(), ARCHIVE_BYTES};
  const Result<Manifest> parsed = detail::manifest(pack);
  if (!parsed) {
    FUZZ_EXPECT(!parsed.error().empty());
    return;
  }
  const Manifest& m = parsed.value();
  FUZZ_EXPECT(m.familyCount == FAMILY_COUNT && m.fontFileCount == FONT_FILE_COUNT);
  FUZZ_EXPECT(m.files.size() == LISTED_FILE_COUNT);
  std::set<std::string> paths;
  std::uint64_t total = 0;
  for (const Entry& e : m.files) {
    FUZZ_EXPECT(paths.insert(e.path).second);
    FUZZ_EXPECT(e.path.starts_with("families/"));
    FUZZ_EXPECT(e.path.find_first_of(std::string_view("\\:\0", 3)) == std::string::npos);
    const fs::path path(e.path);
    FUZZ_EXPECT(path.is_relative() && !path.has_root_path());
    for (const fs::path& part : path) FUZZ_EXPECT(part != "..");
    FUZZ_EXPECT(path.lexically_normal().string().starts_with("families/"));
    FUZZ_EXPECT(e.bytes >= 1 && e.bytes <= MAX_FILE_BYTES);
    FUZZ_EXPECT(hex(e.sha256));
    FUZZ_EXPECT(e.kind == "font" || e.kind == "license" || e.kind == "metadata");
    total += e.bytes;
  }
  FUZZ_EXPECT(total <= MAX_PACK_BYTES);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::as_text(data, size));
  const std::uint8_t mode = in.byte();
  if ((mode & 1) == 0) {
    check(in.rest());
  } else {
    const std::size_t index = in.u16() % LISTED_FILE_COUNT;
    const auto& [before, after] = around(index);
    std::string text;
    text.reserve(before.size() + in.rest().size() + after.size());
    text.append(before).append(in.rest()).append(after);
    check(text);
  }
  return 0;
}
