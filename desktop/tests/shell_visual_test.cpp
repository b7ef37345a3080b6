// The hub's look helpers: accents, the rounded gradient surface, the button,
// the filter chip, the eyebrow and the pill.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kit/visual.h"
#include "window/headless.h"
#include "window/style.h"

// ImGui's vectors compare by their two coordinates in these tests.
static bool operator==(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }
// Lets a failed comparison print coordinates. Like the comparison above, it must stay outside the
// unnamed namespace: argument-dependent lookup from inside the test library searches the global
// namespace, where ImVec2 lives.
static std::ostream& operator<<(std::ostream& out, const ImVec2& v) { return out << "(" << v.x << ", " << v.y << ")"; }

namespace {

using window::style::rgb;

// Ids are matched exactly: "Photo" and "photo " both get the fallback colour, as do an empty and
// an unknown id. "word" expects that same colour, so its row cannot show whether it has an entry
// of its own.
TEST(Visual, AppAccents) {
  struct Row {
    std::string_view id;
    unsigned colour;
  };
  const std::vector<Row> rows = {
      {"photo", 0x31a8ff},    {"light", 0x31a8ff}, {"film", 0x9999ff},     {"motion", 0x9999ff},
      {"audio", 0x9999ff},    {"vector", 0xff9a00}, {"design", 0xff3366},  {"pdf", 0xfa5752},
      {"fig", 0xff61f6},      {"texture", 0x99e83f}, {"material", 0x99e83f}, {"deck", 0xf6ac57},
      {"cad", 0x65cadd},      {"grid", 0x69c893},  {"word", 0xb89bff},     {"anything", 0xb89bff},
      {"", 0xb89bff},         {"Photo", 0xb89bff}, {"photo ", 0xb89bff},
  };
  for (const Row& row : rows) EXPECT_EQ(visual::app_accent(row.id), rgb(row.colour)) << "'" << row.id << "'";
}

// Holds alpha as well as the three colours, and the defaulted comparison covers all four, so each
// check through it also checks opacity.
struct Rgb {
  unsigned r, g, b, a;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
// Uses ImGui's own shift constants, so the tests hold whichever byte order ImGui is built with for
// packed colours.
Rgb split(ImU32 c) {
  return {(c >> IM_COL32_R_SHIFT) & 0xFF, (c >> IM_COL32_G_SHIFT) & 0xFF, (c >> IM_COL32_B_SHIFT) & 0xFF,
          (c >> IM_COL32_A_SHIFT) & 0xFF};
}

// The mesh is one centre vertex and 36 on the outline, nine for each corner: 1 to 9 top right, 10
// to 18 bottom right, 19 to 27 bottom left and 28 to 36 top left. Nine points make eight steps of
// 11.25 degrees, a full quarter turn.
TEST(Visual, RoundedSurfaceIsAFanOfThirtySixTriangles) {
  const ImRect rect(ImVec2(100, 50), ImVec2(300, 150));
  const widgets::Mesh m = visual::rounded_surface(rect, rgb(0x131a29), rgb(0x101624));
  ASSERT_EQ(m.vertices.size(), 37u);
  ASSERT_EQ(m.indices.size(), 36u * 3);
  for (std::uint32_t k = 1; k <= 35; ++k) {
    EXPECT_EQ(m.indices[(k - 1) * 3 + 0], 0u);
    EXPECT_EQ(m.indices[(k - 1) * 3 + 1], k);
    EXPECT_EQ(m.indices[(k - 1) * 3 + 2], k + 1);
  }
  // The last triangle goes from vertex 36 back to vertex 1 and closes the outline. Following the
  // pattern of the others it would name vertex 37, which does not exist.
  EXPECT_EQ(m.indices[105], 0u);
  EXPECT_EQ(m.indices[106], 36u);
  EXPECT_EQ(m.indices[107], 1u);
  // The centre is half-way: (17, 24, 38) after truncation, opaque.
  EXPECT_EQ(m.vertices[0].pos, rect.GetCenter());
  // Red is (19 + 16) / 2 = 17.5 and blue (41 + 36) / 2 = 38.5; both drop their fraction, so
  // rounding instead would fail here.
  EXPECT_EQ(split(m.vertices[0].colour), (Rgb{17, 24, 38, 255}));
  // Outline: the top-right corner first, from -90 degrees, in steps of
  // 11.25 degrees on radius 14.
  const auto near = [](ImVec2 a, ImVec2 b) { return std::abs(a.x - b.x) < 1e-3f && std::abs(a.y - b.y) < 1e-3f; };
  EXPECT_TRUE(near(m.vertices[1].pos, ImVec2(286, 50)));
  EXPECT_TRUE(near(m.vertices[9].pos, ImVec2(300, 64)));
  EXPECT_TRUE(near(m.vertices[10].pos, ImVec2(300, 136)));
  EXPECT_TRUE(near(m.vertices[19].pos, ImVec2(114, 150)));
  EXPECT_TRUE(near(m.vertices[28].pos, ImVec2(100, 64)));
  EXPECT_TRUE(near(m.vertices[36].pos, ImVec2(114, 50)));
  // One step on from -90 degrees. The corner's centre is (286, 64), 14 in from the right and top
  // edges, so the point lands near (288.7, 50.3).
  const float a = -78.75f * 3.14159265f / 180.0f;
  EXPECT_TRUE(near(m.vertices[2].pos, ImVec2(286 + 14 * std::cos(a), 64 + 14 * std::sin(a))));
  // The gradient runs from top to bottom: vertex 1 lies on the top edge and has the pure top
  // colour, vertex 19 on the bottom edge and has the pure bottom colour.
  EXPECT_EQ(split(m.vertices[1].colour), (Rgb{0x13, 0x1a, 0x29, 255}));
  EXPECT_EQ(split(m.vertices[19].colour), (Rgb{0x10, 0x16, 0x24, 255}));
}

// The radius stays 14 even when two of them do not fit the height. At 20 high the upper arcs
// centre on y = 14 and the lower ones on 20 - 14 = 6, so vertex 10 sits above vertex 9.
TEST(Visual, RoundedSurfaceKeepsItsRadiusOnALowRectangle) {
  // 20 high: the right side's arcs overlap (the lower one starts above the
  // end of the upper one).
  const widgets::Mesh m20 = visual::rounded_surface(ImRect(ImVec2(0, 0), ImVec2(100, 20)), 0, 0);
  ASSERT_EQ(m20.vertices.size(), 37u);
  EXPECT_NEAR(m20.vertices[9].pos.y, 14, 1e-3);
  EXPECT_NEAR(m20.vertices[10].pos.y, 6, 1e-3);
  EXPECT_NEAR(m20.vertices[18].pos.y, 20, 1e-3);
  // 10 high: the arcs reach beyond the rectangle; vertices above its top
  // get the top colour and those below its bottom the bottom colour, opaque.
  const widgets::Mesh m = visual::rounded_surface(ImRect(ImVec2(0, 0), ImVec2(100, 10)), IM_COL32(200, 0, 0, 10),
                                                  IM_COL32(0, 0, 200, 10));
  // At 10 high the arc centres are y = 14 and y = -4, so vertices fall on both sides of the
  // rectangle. The flags prove that the loop met some; without them the colour checks could pass
  // by never running.
  bool beyond_top = false, beyond_bottom = false;
  for (const widgets::Vertex& v : m.vertices) {
    if (v.pos.y < 0) {
      beyond_top = true;
      // The colour mix has to stop at its ends: y = -4 would otherwise give a share of -0.4 and
      // push the channels out of range. Alpha goes in as 10 and must come out as 255.
      EXPECT_EQ(split(v.colour), (Rgb{200, 0, 0, 255}));
    }
    if (v.pos.y > 10) {
      beyond_bottom = true;
      EXPECT_EQ(split(v.colour), (Rgb{0, 0, 200, 255}));
    }
  }
  EXPECT_TRUE(beyond_top);
  EXPECT_TRUE(beyond_bottom);
}

TEST(Visual, ButtonsDifferOnlyInFillAndTextColour) {
  window::Harness h;
  widgets::ButtonResult primary, plain;
  h.frame([&] {
    primary = visual::button("ติดตั้ง", true).show();
    // The part after ## keeps the two ImGui ids apart without being shown. The recorder lists both
    // buttons under the visible text, in the order drawn, which the indices below rely on.
    plain = visual::button("ติดตั้ง##2", false).show();
    visual::button("ok", true).show(false);
  });
  EXPECT_EQ(primary.rect.GetSize(), plain.rect.GetSize());
  const auto buttons = h.recorder().find_all("ติดตั้ง", "button");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]->fill_colour, rgb(0x82d9ff));
  EXPECT_EQ(buttons[0]->text_colour, rgb(0x081c2d));
  // The plain fill is compared with the current style rather than a fixed number, so it follows a
  // change of theme.
  EXPECT_EQ(buttons[1]->fill_colour, window::style::visuals().inactive.fill);
  EXPECT_EQ(buttons[1]->text_colour, rgb(0xf2f7ff));
  // A short label still gets the minimum size, and a disabled one records so.
  const window::WidgetRecord* ok = h.find("ok", "button");
  ASSERT_NE(ok, nullptr);
  EXPECT_GE(ok->width(), 76);
  EXPECT_GE(ok->height(), 33);
  EXPECT_FALSE(ok->enabled);
}

TEST(Visual, ButtonPlacedAtAGivenSizeAndClicked) {
  window::Harness h;
  int clicks = 0;
  // The drawing is kept in a lambda because an immediate-mode button exists only while its code
  // runs; the click has to run the same code again to reach it.
  auto draw = [&] {
    if (visual::button("เปิดหน้าเข้าสู่ระบบอีกครั้ง", true).show_sized(ImVec2(300, 42)).clicked) ++clicks;
  };
  h.frame(draw);
  const window::WidgetRecord* b = h.find("เปิดหน้าเข้าสู่ระบบอีกครั้ง");
  ASSERT_NE(b, nullptr);
  EXPECT_FLOAT_EQ(b->width(), 300);
  EXPECT_FLOAT_EQ(b->height(), 42);
  ASSERT_TRUE(h.click(draw, "เปิดหน้าเข้าสู่ระบบอีกครั้ง"));
  // Exactly one, so a button that reported its click again on another frame would fail.
  EXPECT_EQ(clicks, 1);
}

// The chip keeps no selection of its own: the caller passes the flag each frame and acts on the
// returned click. Here the flags stay fixed, so the looks can be compared while the click is noted
// separately.
TEST(Visual, FilterChipSelectedAndNot) {
  window::Harness h;
  bool clicked = false;
  auto draw = [&] {
    visual::filter("ทั้งหมด", true);
    ImGui::SameLine();
    if (visual::filter("เสียง", false).clicked) clicked = true;
  };
  h.frame(draw);
  const window::WidgetRecord* on = h.find("ทั้งหมด");
  const window::WidgetRecord* off = h.find("เสียง");
  ASSERT_NE(on, nullptr);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(on->fill_colour, rgb(0x2a3149));
  EXPECT_EQ(on->text_colour, rgb(0xf2f7ff));
  // An unselected chip has a fully transparent fill, so what lies behind it shows through.
  EXPECT_EQ(off->fill_colour, IM_COL32(0, 0, 0, 0));
  EXPECT_EQ(off->text_colour, rgb(0xa4adca));
  EXPECT_GE(off->width(), 60);
  EXPECT_GE(off->height(), 31);
  ASSERT_TRUE(h.click(draw, "เสียง"));
  EXPECT_TRUE(clicked);
}

TEST(Visual, EyebrowAndPill) {
  window::Harness h;
  h.frame([&] {
    visual::eyebrow("พื้นที่ทำงาน");
    visual::pill("ติดตั้งแล้ว", true);
    visual::pill("เตรียมรุ่น", false);
  });
  const window::WidgetRecord* eyebrow = h.find("พื้นที่ทำงาน", "label");
  ASSERT_NE(eyebrow, nullptr);
  EXPECT_EQ(eyebrow->text_colour, rgb(0xa4adca));
  struct Look {
    const char* text;
    unsigned colour, fill;
  };
  for (const Look& look : {Look{"ติดตั้งแล้ว", 0x82d9ff, 0x18374c}, Look{"เตรียมรุ่น", 0xa4adca, 0x162032}}) {
    SCOPED_TRACE(look.text);
    const window::WidgetRecord* label = h.find(look.text, "label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text_colour, rgb(look.colour));
    // The badge's frame holds the label with 6 by 3 inside it.
    const window::WidgetRecord* frame = nullptr;
    // The frame is found by its fill colour, and the last match wins. This works because the two
    // pills have different fills; two pills of the same look would be confused.
    for (const window::WidgetRecord& w : h.recorder().widgets())
      if (w.kind == "frame" && w.fill_colour == rgb(look.fill)) frame = &w;
    ASSERT_NE(frame, nullptr);
    EXPECT_FLOAT_EQ(label->min.x - frame->min.x, 6);
    EXPECT_FLOAT_EQ(label->min.y - frame->min.y, 3);
    EXPECT_FLOAT_EQ(frame->max.x - label->max.x, 6);
    EXPECT_FLOAT_EQ(frame->max.y - label->max.y, 3);
  }
}

}  // namespace
