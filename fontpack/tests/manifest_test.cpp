// The manifest's checks, over test manifests that differ from a valid one
// in one way each, and the built-in manifest as shipped.
#include "tovana_fontpack/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pack.h"
#include "test_pack.h"

namespace {

using fontpack_test::Record;
using fontpack_test::Top;
using tovana_fontpack::detail::Pack;

// The refusal texts are compared whole with EXPECT_EQ below, so any change of wording in the
// library has to be made here too. This one covers the two declared counts and the number of
// records, while the next covers a single record's size, path or digest.
constexpr std::string_view kInvalidManifest = "Invalid built-in font pack manifest";
constexpr std::string_view kInvalidEntry = "Invalid built-in font entry";
constexpr std::string_view kInvalidKind = "Invalid font file type";
constexpr std::string_view kTooLarge = "Font pack exceeds size limit";
constexpr std::uint64_t kMiB = 1024 * 1024;

// Wraps the text in a Pack whose other two fields are the same on every call, so a difference
// between two results can only come from the manifest text.
tovana_fontpack::Result<tovana_fontpack::Manifest> check(const std::string& text) {
  return tovana_fontpack::detail::manifest(Pack{text, std::string(64, '0'), 1});
}

// Spreads `total` bytes over the records: as many 8 MiB records as fit,
// then the rest on the next record and one byte on every other one.
void set_total(std::vector<Record>& records, std::uint64_t total) {
  // The subtraction is unsigned, so `total` must not be below the number of records or it wraps
  // round. For 327 records and 52 MiB (54,525,952 bytes), 54,525,625 bytes are left to hand out.
  std::uint64_t left = total - records.size();  // every record keeps at least one byte
  for (Record& r : records) {
    // The cap is one byte short of 8 MiB because the reserved byte is added on the next line. No
    // record then exceeds the size limit for one entry, which would be refused before the total is
    // looked at. For 52 MiB, six records get 8 MiB, the seventh 4,193,984 bytes and the other 320
    // one byte each.
    const std::uint64_t extra = std::min<std::uint64_t>(left, 8 * kMiB - 1);
    r.bytes = 1 + extra;
    left -= extra;
  }
  // Fails when the total is more than the records can hold at 8 MiB each. A fatal assertion
  // returns from this function only, so the calling test still goes on.
  ASSERT_EQ(left, 0u);
}

TEST(FontPackManifest, ValidTestManifestYieldsEveryRecordInOrder) {
  const std::vector<fontpack_test::File> files = fontpack_test::files();
  const auto result = check(fontpack_test::manifest_text(fontpack_test::records_of(files)));
  ASSERT_TRUE(result.ok()) << result.error();
  const tovana_fontpack::Manifest& m = result.value();
  EXPECT_EQ(m.familyCount, 34u);
  EXPECT_EQ(m.fontFileCount, 259u);
  // Fatal, because the loop below indexes `m.files` by the position in `files` and would read past
  // the end of a shorter list.
  ASSERT_EQ(m.files.size(), 327u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(m.files[i].path, files[i].path);
    EXPECT_EQ(m.files[i].bytes, files[i].content.size());
    EXPECT_EQ(m.files[i].sha256, fontpack_test::sha256(files[i].content));
    EXPECT_EQ(m.files[i].kind, files[i].kind);
  }
}

TEST(FontPackManifest, BuiltInManifestAsShippedPasses) {
  const auto result = tovana_fontpack::manifest();
  ASSERT_TRUE(result.ok()) << result.error();
  const tovana_fontpack::Manifest& m = result.value();
  EXPECT_EQ(m.familyCount, tovana_fontpack::FAMILY_COUNT);
  EXPECT_EQ(m.fontFileCount, tovana_fontpack::FONT_FILE_COUNT);
  EXPECT_EQ(m.files.size(), tovana_fontpack::LISTED_FILE_COUNT);
  // Counts the records by kind instead of trusting the declared `fontFileCount`, so the header
  // number and the list are checked separately.
  EXPECT_EQ(std::count_if(m.files.begin(), m.files.end(), [](const auto& e) { return e.kind == "font"; }), 259);
  // Pins the exact length, final newline included, so an edit that adds or drops a single byte of
  // the built-in text fails here.
  EXPECT_EQ(tovana_fontpack::builtin_manifest_text().size(), 203'612u);
  EXPECT_EQ(tovana_fontpack::builtin_manifest_text().back(), '\n');
}

// One row of the table: `change` edits a fresh set of valid records and top-level values before
// they are turned into text, and the outcome is compared with `expected`. An empty `expected` is
// tested first, so `json` has no effect on an accepted case.
struct Case {
  std::string name;
  std::function<void(std::vector<Record>&, Top&)> change;
  // Empty: accepted. Otherwise the exact message, or with `json` set a
  // message of the JSON reading that contains this text.
  std::string expected;
  bool json = false;
};

TEST(FontPackManifest, EachCheckRefusesWhatItMust) {
  // The index and the edit are captured by value because the returned function is stored in the
  // table and runs long after this call has ended.
  const auto at = [](std::size_t i, std::function<void(Record&)> f) {
    return [i, f](std::vector<Record>& rs, Top&) { f(rs[i]); };
  };
  const auto path = [&](std::string p) { return at(5, [p](Record& r) { r.path = p; }); };
  // Some rows pin the order of checks. Size comes before kind within a record, an earlier record's
  // fault is reported before a later one's, and the total is judged only after every record has
  // passed. The backslash and NUL paths are spelled as JSON escapes: `\\\\` in C++ is two
  // backslashes, which JSON reads as one. Messages count records from one, so index 2 is "record
  // 3".
  const std::vector<Case> cases = {
      {"valid", [](auto&, auto&) {}, ""},
      // Counts.
      {"33 families", [](auto&, Top& t) { t.family_count = "33"; }, std::string(kInvalidManifest)},
      {"260 fonts", [](auto&, Top& t) { t.font_file_count = "260"; }, std::string(kInvalidManifest)},
      {"326 records", [](std::vector<Record>& rs, auto&) { rs.pop_back(); }, std::string(kInvalidManifest)},
      {"328 records", [](std::vector<Record>& rs, auto&) { rs.push_back(rs.back()); rs.back().path += "x"; },
       std::string(kInvalidManifest)},
      // Sizes.
      {"size 0", at(7, [](Record& r) { r.bytes = 0; }), std::string(kInvalidEntry)},
      {"size 8 MiB", at(7, [](Record& r) { r.bytes = 8 * kMiB; }), ""},
      {"size 8 MiB + 1", at(7, [](Record& r) { r.bytes = 8 * kMiB + 1; }), std::string(kInvalidEntry)},
      // Paths.
      {"repeated path", at(9, [](Record& r) { r.path = "families/family00/Family-0.ttf"; }),
       std::string(kInvalidEntry)},
      {"parent component", path("families/../family01/x.ttf"), std::string(kInvalidEntry)},
      {"parent component at the end", path("families/family00/.."), std::string(kInvalidEntry)},
      {"leading slash", path("/families/family00/x.ttf"), std::string(kInvalidEntry)},
      {"backslash", path("families\\\\family00\\\\x.ttf"), std::string(kInvalidEntry)},
      {"colon", path("families/family00/a:b.ttf"), std::string(kInvalidEntry)},
      {"NUL", path("families/family00/a\\u0000b.ttf"), std::string(kInvalidEntry)},
      {"other first folder", path("fonts/family00/x.ttf"), std::string(kInvalidEntry)},
      {"leading current folder", path("./families/family00/x.ttf"), std::string(kInvalidEntry)},
      {"bare families", path("families"), std::string(kInvalidEntry)},
      {"inner current folder and doubled separator", path("families/./family00//x.ttf"), ""},
      // Digests.
      {"digest of 63", at(3, [](Record& r) { r.sha256.pop_back(); }), std::string(kInvalidEntry)},
      {"digest of 65", at(3, [](Record& r) { r.sha256 += "a"; }), std::string(kInvalidEntry)},
      {"digest with g", at(3, [](Record& r) { r.sha256[10] = 'g'; }), std::string(kInvalidEntry)},
      {"digest in upper case",
       at(3, [](Record& r) { std::transform(r.sha256.begin(), r.sha256.end(), r.sha256.begin(), ::toupper); }), ""},
      // Kinds.
      {"kind Font", at(4, [](Record& r) { r.kind = "Font"; }), std::string(kInvalidKind)},
      {"kind empty", at(4, [](Record& r) { r.kind = ""; }), std::string(kInvalidKind)},
      {"kind checked after size", at(4, [](Record& r) { r.kind = "Font"; r.bytes = 0; }), std::string(kInvalidEntry)},
      {"kind before a later bad path",
       [](std::vector<Record>& rs, auto&) { rs[4].kind = "fonts"; rs[6].path = "/x"; }, std::string(kInvalidKind)},
      {"the first failing record decides",
       [](std::vector<Record>& rs, auto&) { rs[4].bytes = 0; rs[6].kind = "x"; }, std::string(kInvalidEntry)},
      // The pack's total.
      {"52 MiB in all", [&](std::vector<Record>& rs, auto&) { set_total(rs, 52 * kMiB); }, ""},
      {"52 MiB + 1 in all", [&](std::vector<Record>& rs, auto&) { set_total(rs, 52 * kMiB + 1); },
       std::string(kTooLarge)},
      {"entry check before the total",
       [&](std::vector<Record>& rs, auto&) { set_total(rs, 52 * kMiB + 1); rs.back().kind = "x"; },
       std::string(kInvalidKind)},
      // Keys.
      {"unknown top-level key", [](auto&, Top& t) { t.extra = "  \"note\": {\"any\": [1, 2.5, null]},\n"; }, ""},
      {"unknown record key", at(2, [](Record& r) { r.extra = ",\n      \"comment\": 12.5"; }), ""},
      {"repeated bytes key", at(2, [](Record& r) { r.extra = ",\n      \"bytes\": 3"; }), "repeated", true},
      {"repeated top-level key", [](auto&, Top& t) { t.extra = "  \"familyCount\": 34,\n"; }, "repeated", true},
      {"missing bytes key",
       at(2, [](Record& r) {
         // The record is written out by hand because `extra` can only add a key, and this case
         // needs `bytes` to be absent while the other three keys stay valid.
         r.raw = "    {\"path\": \"" + r.path + "\", \"sha256\": \"" + r.sha256 + "\", \"kind\": \"font\"}";
       }),
       "`bytes`", true},
      {"bytes as text", at(2, [](Record& r) { r.raw = "    {\"path\": \"" + r.path + "\", \"bytes\": \"3\", \"sha256\": \"" + r.sha256 + "\", \"kind\": \"font\"}"; }),
       "`bytes`", true},
      {"negative bytes", at(2, [](Record& r) { r.raw = "    {\"path\": \"" + r.path + "\", \"bytes\": -3, \"sha256\": \"" + r.sha256 + "\", \"kind\": \"font\"}"; }),
       "`bytes`", true},
      {"fractional family count", [](auto&, Top& t) { t.family_count = "34.0"; }, "`familyCount`", true},
      {"record that is not an object", at(2, [](Record& r) { r.raw = "    [1]"; }), "record 3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case, so that one case's edit cannot carry over into the next.
    std::vector<Record> records = fontpack_test::records_of(fontpack_test::files());
    Top top;
    c.change(records, top);
    const auto result = check(fontpack_test::manifest_text(records, top));
    if (c.expected.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else if (c.json) {
      // The error is read only once the result is known to be a refusal. Being fatal, a wrongly
      // accepted case ends the whole test, and the cases after it do not run.
      ASSERT_FALSE(result.ok());
      // A partial match is enough here: the row names the key or the record at fault and leaves
      // the rest of the reader's wording free to change.
      EXPECT_NE(result.error().find(c.expected), std::string::npos) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST(FontPackManifest, TextMustEndAfterTheObject) {
  const std::string valid = fontpack_test::manifest_text(fontpack_test::records_of(fontpack_test::files()));
  struct Tail {
    std::string name;
    std::string text;
    bool ok;
  };
  // The accepted tail holds all four characters that JSON counts as white space: space, line feed,
  // tab and carriage return. The byte order mark goes in front instead, and shows that nothing may
  // precede the object either.
  const std::vector<Tail> tails = {
      {"white space", valid + " \n\t\r\n", true},
      {"a second value", valid + "{}", false},
      {"a stray byte", valid + "x", false},
      {"cut short", valid.substr(0, valid.size() - 3), false},
      {"byte order mark", "\xEF\xBB\xBF" + valid, false},
      {"not an object", "[]", false},
  };
  for (const Tail& t : tails) {
    SCOPED_TRACE(t.name);
    const auto result = check(t.text);
    EXPECT_EQ(result.ok(), t.ok) << (result.ok() ? "" : result.error());
    // The check above is not fatal, so a wrongly accepted text still gets here and has no error to
    // read. A refusal must also say something, whatever its wording.
    if (!t.ok && !result.ok()) {
      EXPECT_NE(result.error(), "");
    }
  }
}

}  // namespace
