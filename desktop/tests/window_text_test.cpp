// Thai shaping on the embedded faces: the glyphs HarfBuzz picks, where the
// atlas places them, and how wrapped text breaks.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "window/fonts.h"
#include "window/headless.h"
#include "window/text.h"

namespace {

using window::fonts::Face;
using window::fonts::Family;
namespace text = window::text;
namespace fonts = window::fonts;

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s.data() + i, s.data() + s.size());
    out.push_back(c);
    i += static_cast<std::size_t>(n > 0 ? n : 1);
  }
  return out;
}

// A glyph as ImGui draws it: its box on screen, for text drawn at x = 0.
struct Box {
  char32_t cp;
  float x0, y0, x1, y1;
  float cx() const { return (x0 + x1) / 2; }
};

std::vector<Box> layout(const ImFont* font, std::string_view utf8) {
  std::vector<Box> out;
  float x = 0;
  for (char32_t cp : code_points(utf8)) {
    const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
    EXPECT_NE(g, nullptr) << "no glyph for U+" << std::hex << static_cast<unsigned>(cp);
    if (g == nullptr) continue;
    if (g->Visible) out.push_back({cp, x + g->X0, g->Y0, x + g->X1, g->Y1});
    x += g->AdvanceX;
  }
  return out;
}

bool is_mark(char32_t cp) {
  return cp == 0x0E31 || (cp >= 0x0E34 && cp <= 0x0E3A) || (cp >= 0x0E47 && cp <= 0x0E4E);
}

class ThaiText : public ::testing::Test {
 protected:
  window::Harness harness;  // a context with the fonts installed
  const ImFont* font(Family family = Family::Proportional, float size = 25) { return fonts::get(family, size); }
  // The largest size built, so that a pixel is a small part of a mark.
  std::vector<Box> shaped(std::string_view s, Family family = Family::Display, float size = 28) {
    return layout(font(family, size), text::display_text(family, s));
  }
  std::vector<Box> raw(std::string_view s, Family family = Family::Display, float size = 28) {
    return layout(font(family, size), s);
  }
};

TEST(ThaiShaping, HarfBuzzPicksTheGlyphsAThaiReaderExpects) {
  struct Case {
    const char* text;
    std::vector<std::string> glyphs;
  };
  const Case cases[] = {
      // Tone mark over an above vowel: the small tone variant, raised.
      {"ที่", {"uni0E17", "uni0E35", "uni0E48.small"}},
      // A tall consonant: narrow vowel and small tone moved left of its stem.
      {"ปี่", {"uni0E1B", "uni0E35.narrow", "uni0E48.small"}},
      // Sara am: nikhahit over the consonant, the tone above it, then sara aa.
      {"น้ำ", {"uni0E19", "uni0E4D", "uni0E49.small", "uni0E32"}},
      // A consonant with a descender loses it over a below vowel.
      {"ญุ", {"uni0E0D.less", "uni0E38"}},
  };
  for (Face face : {Face::Thai, Face::ThaiDisplay}) {
    for (const Case& c : cases) {
      std::vector<std::string> names;
      for (const auto& g : text::shape_raw(face, c.text)) names.push_back(text::glyph_name(face, g.glyph));
      EXPECT_EQ(names, c.glyphs) << c.text;
    }
  }
  // The tone of ปี่ is moved left, over the bowl and clear of the stem.
  const auto pi = text::shape_raw(Face::Thai, "ปี่");
  ASSERT_EQ(pi.size(), 3u);
  EXPECT_LT(pi[2].x_offset, -100);
}

TEST_F(ThaiText, StackedMarksDoNotCollide) {
  // ที่: the tone sits above the vowel; drawn nominally they overlap.
  const auto s = shaped("ที่");
  ASSERT_EQ(s.size(), 3u);
  const Box &base = s[0], &vowel = s[1], &tone = s[2];
  EXPECT_LE(tone.y1, vowel.y0 + 1.0f) << "tone bottom " << tone.y1 << " vowel top " << vowel.y0;
  EXPECT_LE(vowel.y1, base.y0 + 2.0f);
  for (const Box* m : {&vowel, &tone}) {
    EXPECT_GT(m->cx(), base.x0);
    EXPECT_LT(m->cx(), base.x1);
  }
  const auto r = raw("ที่");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_GT(r[2].y1, r[1].y0 + 1.0f) << "nominal marks should collide, or the check above proves nothing";
}

TEST_F(ThaiText, MarksMoveLeftOfATallConsonantsStem) {
  const auto s = shaped("ปี่");
  const auto r = raw("ปี่");
  ASSERT_EQ(s.size(), 3u);
  ASSERT_EQ(r.size(), 3u);
  const Box& base = s[0];
  const float stem_left = base.x1 - (base.x1 - base.x0) * 0.25f;
  for (std::size_t k : {1u, 2u}) {
    EXPECT_LE(s[k].x1, stem_left + 1.0f) << "mark " << k << " right edge " << s[k].x1 << " stem " << stem_left;
    EXPECT_LT(s[k].cx(), r[k].cx() - 0.05f * 28) << "mark " << k << " did not move left";
  }
  EXPECT_LE(s[2].y1, s[1].y0 + 1.0f);
}

TEST_F(ThaiText, SaraAmSplitsAroundTheTone) {
  const std::string d = text::display_text(Family::Proportional, "น้ำ");
  const auto cps = code_points(d);
  ASSERT_EQ(cps.size(), 4u);
  EXPECT_EQ(cps[0], U'น');
  EXPECT_EQ(cps[1], U'\u0E4D');  // nikhahit at its nominal place
  EXPECT_GE(cps[2], text::FIRST_PLACEMENT);  // the tone, moved
  EXPECT_EQ(cps[3], U'า');
  const auto s = shaped("น้ำ");
  ASSERT_EQ(s.size(), 4u);
  const Box &base = s[0], &nikhahit = s[1], &tone = s[2], &aa = s[3];
  EXPECT_LE(tone.y1, nikhahit.y0 + 1.0f) << "tone must stand above the nikhahit";
  EXPECT_GT(nikhahit.cx(), base.x0);
  EXPECT_LT(nikhahit.cx(), aa.x1);
  EXPECT_GE(aa.x0, base.x1 - 2.0f);
}

TEST_F(ThaiText, EveryFamilyAndSizeHoldsThePlacements) {
  for (Family family : {Family::Proportional, Family::Display}) {
    Face face{};
    ASSERT_TRUE(fonts::thai_face(family, &face));
    const auto& placements = text::placements(face);
    ASSERT_GT(placements.size(), 100u);
    ASSERT_LE(placements.size(), static_cast<std::size_t>(text::LAST_PLACEMENT - text::FIRST_PLACEMENT + 1));
    for (float size : fonts::sizes(family)) {
      const ImFont* f = fonts::get(family, size);
      ASSERT_EQ(fonts::info(f)->size, size);
      for (std::size_t i = 0; i < placements.size(); ++i)
        ASSERT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(text::FIRST_PLACEMENT + i)), nullptr)
            << "size " << size << " placement " << i;
      const ImFontGlyph* hint = f->FindGlyphNoFallback(static_cast<ImWchar>(text::BREAK_HINT));
      ASSERT_NE(hint, nullptr);
      EXPECT_EQ(hint->AdvanceX, 0.0f);
      EXPECT_FALSE(hint->Visible);
    }
  }
  // The display family shapes with its own face: the same text gives other
  // placements there.
  EXPECT_NE(text::display_text(Family::Proportional, "ปี่"), text::display_text(Family::Display, "ปี่"));
}

// The placements built into the program are exactly what shaping the
// embedded faces gives with the HarfBuzz the program runs with.
TEST(ThaiPlacements, BuiltSetsAreWhatTheFacesShapeTo) {
  for (Face face : {Face::Thai, Face::ThaiDisplay}) {
    SCOPED_TRACE(std::string(fonts::face_name(face)));
    const std::vector<text::Placement> found = text::find_placements(fonts::face_data(face));
    ASSERT_GT(found.size(), 100u);
    const auto built = text::built_placements(face == Face::ThaiDisplay);
    EXPECT_TRUE(std::equal(found.begin(), found.end(), built.begin(), built.end()));
    EXPECT_EQ(text::placements(face), found);
  }
  // The two faces place their marks differently.
  EXPECT_NE(text::find_placements(fonts::face_data(Face::Thai)),
            text::find_placements(fonts::face_data(Face::ThaiDisplay)));
}

TEST_F(ThaiText, OnlyThaiRunsChange) {
  struct Case {
    Family family;
    const char* in;
    bool same;
  } cases[] = {
      {Family::Proportional, "Tovana Desktop  ·  0.1.15", true},
      {Family::Proportional, "ก", true},  // a lone consonant is its nominal glyph
      {Family::Monospace, "ที่", true},    // monospace is not shaped
      {Family::Proportional, "ที่", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text::display_text(c.family, c.in) == c.in, c.same) << c.in;
  // Latin around Thai stays byte for byte.
  const std::string mixed = text::display_text(Family::Proportional, "v1.2 ปี่ HR");
  EXPECT_EQ(mixed.rfind("v1.2 ", 0), 0u);
  EXPECT_EQ(mixed.substr(mixed.size() - 3), " HR");
  // Invalid UTF-8 passes through untouched.
  const std::string broken = "\xE0\xB8 x \xFF";
  EXPECT_EQ(text::display_text(Family::Proportional, broken), broken);
}

TEST_F(ThaiText, AnUnknownPlacementFallsBackToTheRawCluster) {
  // Yamakkan over a consonant is not among the built placements.
  const std::string in = "ก๎";
  const std::string out = text::display_text(Family::Proportional, in);
  const auto cps = code_points(out);
  for (char32_t cp : cps) EXPECT_TRUE(cp < text::FIRST_PLACEMENT || cp > text::LAST_PLACEMENT);
  EXPECT_NE(out.find("\u0E4E"), std::string::npos);
}

TEST(ThaiBreaks, ABreakerMadeAheadServesTheThreadThatTakesIt) {
  text::prepare_breaker();  // made on this thread
  std::vector<std::size_t> got;
  std::thread([&] { got = text::thai_breaks("ภาษาไทยง่ายนิดเดียว"); }).join();
  EXPECT_EQ(got, (std::vector<std::size_t>{12, 21, 33}));
}

TEST(ThaiBreaks, WordStartsFromLibthai) {
  const std::string s = "ภาษาไทยง่ายนิดเดียว";  // ภาษา|ไทย|ง่าย|นิดเดียว
  EXPECT_EQ(text::thai_breaks(s), (std::vector<std::size_t>{12, 21, 33}));
  EXPECT_TRUE(text::thai_breaks("abc").empty());
  // Runs are broken separately; a space already is a break.
  EXPECT_EQ(text::thai_breaks("ไทย ไทย"), (std::vector<std::size_t>{}));
}

TEST_F(ThaiText, WrappingBreaksBetweenWordsNeverBeforeAMark) {
  const std::string sentence =
      "เข้าสู่ระบบเพื่อจัดการแอปดูรุ่นที่ติดตั้งและเริ่มงานต่อได้ทันทีโดยไม่ต้องรอนานน้ำใจที่ดีงาม";
  const ImFont* f = font(Family::Proportional, 14);
  const std::string d = text::display_text(Family::Proportional, sentence);
  const char* begin = d.c_str();
  const char* end = begin + d.size();
  int lines = 0;
  for (const char* s = begin; s < end;) {
    const char* eol = f->CalcWordWrapPositionA(1.0f, s, end, 90.0f);
    if (eol == s) ++eol;
    ++lines;
    if (eol >= end) break;
    // The break is at a hint, and the next line starts with no mark.
    unsigned int before = 0;
    const char* p = eol;
    while (p > begin && (static_cast<unsigned char>(*(p - 1)) & 0xC0) == 0x80) --p;
    if (p > begin) {
      const char* q = p - 1;
      while (q > begin && (static_cast<unsigned char>(*q) & 0xC0) == 0x80) --q;
      ImTextCharFromUtf8(&before, q, end);
    }
    unsigned int next = 0;
    ImTextCharFromUtf8(&next, eol, end);
    const bool at_hint = next == text::BREAK_HINT || before == text::BREAK_HINT;
    EXPECT_TRUE(at_hint) << "line " << lines << " broke inside a word";
    const char* start = eol;
    while (start < end) {
      unsigned int c = 0;
      const int n = ImTextCharFromUtf8(&c, start, end);
      if (c != text::BREAK_HINT && c != ' ') break;
      start += n;
    }
    unsigned int first = 0;
    ImTextCharFromUtf8(&first, start, end);
    const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(first));
    EXPECT_FALSE(is_mark(first) || (g != nullptr && g->AdvanceX == 0)) << "line " << lines + 1 << " starts with a mark";
    s = eol;
  }
  EXPECT_GE(lines, 4);
}

TEST_F(ThaiText, DisplayCachesPerFrameAndForgetsOldTexts) {
  const auto before = text::stats();
  const char* first = nullptr;
  harness.frame([&] {
    first = text::display("สวัสดีครับ");
    EXPECT_EQ(text::display("สวัสดีครับ"), first);
  });
  auto after = text::stats();
  EXPECT_EQ(after.shaped, before.shaped + 1);
  EXPECT_GE(after.cache_hits, before.cache_hits + 1);
  // Not drawn for a while: dropped from the cache.
  for (int i = 0; i < 130; ++i) harness.frame([] {});
  EXPECT_LT(text::stats().cached, after.cached);
  // Switching shaping off gives the raw text.
  text::set_shaping(false);
  harness.frame([] { EXPECT_STREQ(text::display("ที่"), "ที่"); });
  text::set_shaping(true);
  harness.frame([] { EXPECT_STRNE(text::display("ที่"), "ที่"); });
}

}  // namespace
