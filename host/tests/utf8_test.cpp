#include "host/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

TEST(Utf8, WellFormedIsExactlyTheShortestFormsUpToU10FFFFWithoutSurrogates) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ASCII\n", true},
      {"caf\xC3\xA9", true},
      {"\xDF\xBF", true},                    // U+07FF
      {"\xE0\xA0\x80", true},                // U+0800, the first three-byte form
      {"\xED\x9F\xBF", true},                // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},                // U+E000, just above them
      {"\xF0\x90\x80\x80", true},            // U+10000, the first four-byte form
      {"\xF4\x8F\xBF\xBF", true},            // U+10FFFF
      {"\xC0\xAF", false},                   // overlong "/"
      {"\xC1\xBF", false},                   // overlong U+007F
      {"\xE0\x9F\xBF", false},               // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false},           // overlong U+FFFF
      {"\xED\xA0\x80", false},               // U+D800
      {"\xED\xBF\xBF", false},               // U+DFFF
      {"\xF4\x90\x80\x80", false},           // U+110000
      {"\xF5\x80\x80\x80", false},           // lead byte past the range
      {"\xC3", false},                       // cut short
      {"\xE2\x82", false},                   // cut short
      {"ok \xF0\x9F\x98", false},            // cut short at the end
      {"\x80", false},                       // lone continuation byte
      {"\xC3\x28", false},                   // continuation missing
      {"\xFF\xFE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(host::valid_utf8(c.bytes), c.valid);
  }
}

TEST(Utf8, DecodeGivesTheCodePointOrTheMaximalIllFormedPart) {
  struct Case {
    std::string bytes;
    std::size_t length;  // 0 when ill-formed
    char32_t cp;         // when well-formed
    std::size_t bad;     // when ill-formed
  };
  const std::vector<Case> cases = {
      {"A", 1, U'A', 0},
      {"\xC3\xA9", 2, U'\u00E9', 0},
      {"\xE2\x82\xAC", 3, U'\u20AC', 0},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600', 0},
      {"\xE2\x82(", 0, 0, 2},         // two bytes of a three-byte form, then ASCII
      {"\xF0\x9F\x98", 0, 0, 3},      // three bytes of four, at the end
      {"\xED\xA0\x80", 0, 0, 1},      // a surrogate: only the lead byte is one part
      {"\xF4\x90\x80\x80", 0, 0, 1},  // past U+10FFFF: likewise
      {"\xC3(", 0, 0, 1},
      {"\x80", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t n = host::decode_utf8(c.bytes, 0, cp, bad);
    EXPECT_EQ(n, c.length);
    if (c.length != 0) {
      EXPECT_EQ(cp, c.cp);
    } else {
      EXPECT_EQ(bad, c.bad);
    }
  }
}

TEST(Utf8, CodePage437MapsTheHighHalfAndKeepsAscii) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"fonts/a.ttf", "fonts/a.ttf"},
      {"\x80", "\xC3\x87"},               // U+00C7
      {"\x9E", "\xE2\x82\xA7"},           // U+20A7
      {"\xB0", "\xE2\x96\x91"},           // U+2591
      {"\xE1", "\xC3\x9F"},               // U+00DF
      {"\xFF", "\xC2\xA0"},               // U+00A0
      {"caf\x82.ttf", "caf\xC3\xA9.ttf"},  // U+00E9 among ASCII
      {"\xC3\xA9", "\xE2\x94\x9C\xE2\x8C\x90"},  // UTF-8 bytes read as code page 437: U+251C U+2310
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const std::string out = host::cp437_to_utf8(c.bytes);
    EXPECT_EQ(out, c.utf8);
    EXPECT_TRUE(host::valid_utf8(out));
  }
}

}  // namespace
