// The sidebar: the six pages with their pictograms and counts, and at the
// bottom the program's name and version and the state of the Thai fonts.
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <string>

#include "kit/pages.h"
#include "kit/visual.h"
#include "main/app_pages.h"
#include "main/desktop.h"
#include "window/fonts.h"
#include "window/gui.h"
#include "window/recorder.h"
#include "window/style.h"
#include "window/widgets.h"

namespace {

using window::style::rgb;
using Family = window::fonts::Family;

// The array alone sets the order from top to bottom. Each value also serves as the item's ImGui
// id, so a page may stand here only once.
constexpr std::array<Page, 6> ORDER = {Page::Home,    Page::AllApps, Page::Installed,
                                       Page::Updates, Page::Cloud,   Page::Assistant};
constexpr float ITEM_HEIGHT = 42;
constexpr float RADIUS = 9;
constexpr float LINE = 1.3f;
constexpr ImU32 ACCENT = rgb(0x82d9ff);
constexpr ImU32 MUTED = rgb(0xa4adca);

// An outlined rectangle with its stroke inside the edge.
void outline(ImDrawList* list, ImVec2 c, float x0, float y0, float x1, float y1, float radius, ImU32 colour) {
  // The path runs half a stroke, 0.65, inside the given corners so that the line does not spill
  // over them. The radius shrinks by the same amount to keep the curve concentric with the edge.
  const float h = LINE * 0.5f;
  list->AddRect(ImVec2(c.x + x0 + h, c.y + y0 + h), ImVec2(c.x + x1 - h, c.y + y1 - h), colour, radius - h, 0, LINE);
}

// Ends are offsets from the centre `c`, with y growing downwards. Unlike outline(), the stroke
// lies on the line itself, half to each side.
void line(ImDrawList* list, ImVec2 c, float x0, float y0, float x1, float y1, ImU32 colour) {
  list->AddLine(ImVec2(c.x + x0, c.y + y0), ImVec2(c.x + x1, c.y + y1), colour, LINE);
}

// The page's pictogram around the centre `c`, drawn in a 15 by 15 square.
void pictogram(ImDrawList* list, Page page, ImVec2 c, ImU32 colour) {
  switch (page) {
    case Page::Home:
      line(list, c, -7.5f, 0, 0, -7.5f, colour);
      line(list, c, 0, -7.5f, 7.5f, 0, colour);
      line(list, c, -4.5f, 0, -4.5f, 7.5f, colour);
      line(list, c, -4.5f, 7.5f, 4.5f, 7.5f, colour);
      line(list, c, 4.5f, 7.5f, 4.5f, 0, colour);
      break;
    case Page::AllApps:
      // Four squares of side 6: each axis covers -7.5 to -1.5 and 1.5 to 7.5, which leaves a gap
      // of 3 in the middle.
      for (const ImVec2 at : {ImVec2(-7.5f, -7.5f), ImVec2(1.5f, -7.5f), ImVec2(-7.5f, 1.5f), ImVec2(1.5f, 1.5f)})
        outline(list, c, at.x, at.y, at.x + 6, at.y + 6, 2, colour);
      break;
    case Page::Installed:
      outline(list, c, -7.5f, -5.5f, 7.5f, 5.5f, 3, colour);
      break;
    case Page::Updates:
      list->AddCircle(c, 6.5f, colour, 0, LINE);
      line(list, c, 7.5f, -7.5f, 7.5f, -2.5f, colour);
      line(list, c, 7.5f, -2.5f, 3.5f, -2.5f, colour);
      break;
    case Page::Cloud: {
      // The last point repeats the first, so the outline closes although PathStroke gets no
      // closing flag.
      static const std::array<ImVec2, 13> points = {{{-5, 5},
                                                  {-7, 3},
                                                  {-7, 0},
                                                  {-5, -2},
                                                  {-3, -2},
                                                  {-2, -5},
                                                  {1, -6},
                                                  {4, -4},
                                                  {4, -1},
                                                  {7, 0},
                                                  {7, 3},
                                                  {5, 5},
                                                  {-5, 5}}};
      for (const ImVec2 p : points) list->PathLineTo(ImVec2(c.x + p.x, c.y + p.y));
      list->PathStroke(colour, 0, LINE);
      break;
    }
    case Page::Assistant:
      outline(list, c, -7.5f, -5.5f, 7.5f, 5.5f, 3, colour);
      line(list, c, -4.5f, 5.5f, -4.5f, 8.5f, colour);
      line(list, c, -4.5f, 8.5f, -1.5f, 5.5f, colour);
      for (const float x : {-3.0f, 0.0f, 3.0f}) list->AddCircleFilled(ImVec2(c.x + x, c.y), 0.7f, colour);
      break;
  }
}

// Paints a text with its left edge (or, when `right_aligned`, its right
// edge) at x and its middle at y, and notes it for the recorder.
void paint_text(ImDrawList* list, std::string_view text, Family family, float size, ImU32 colour, float x, float y,
                bool right_aligned = false) {
  // The font must be in force before the text is measured, and stay so while it is drawn;
  // otherwise the extent, and with it the alignment, belongs to another font.
  window::fonts::Use font(family, size);
  const ImVec2 extent = gui::calc_text_size(text);
  // With x = 200 and a text 12 wide, a right-aligned text starts at 188 and a left-aligned one at
  // 200.
  const ImVec2 at(right_aligned ? x - extent.x : x, y - extent.y * 0.5f);
  gui::draw_text(list, at, colour, text);
  window::Recorder::record("label", text, at, ImVec2(at.x + extent.x, at.y + extent.y), colour);
}

}  // namespace

void Desktop::sidebar(window::Context&, float width) {
  // The items and the footer's rule share this width; a panel 232 wide gives 200.
  const float item_width = width - 32;
  ImDrawList* list = ImGui::GetWindowDrawList();

  // A gap of 13, the caption, a gap of 14.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 13);
  visual::eyebrow("พื้นที่ทำงาน");
  pages::gap(14);

  for (const Page p : ORDER) {
    const bool current = page == p;
    const std::string_view text = pages::sidebar_label(p);
    // The button serves the click; what shows is painted over it.
    widgets::ButtonStyle style;
    style.fill = current ? rgb(0x1d2a3e) : IM_COL32(0, 0, 0, 0);
    style.stroke = widgets::Stroke{0, 0};
    // The button's own label is invisible because paint_text() draws the same text at its place
    // beside the pictogram.
    style.text_colour = IM_COL32(0, 0, 0, 0);
    style.radius = RADIUS;
    style.family = Family::Display;
    style.font_size = 14;
    // The id comes from the page, so an item keeps its identity whatever its label says.
    ImGui::PushID(static_cast<int>(p));
    const widgets::ButtonResult button = widgets::button(text, style, ImVec2(item_width, ITEM_HEIGHT));
    // ImGui answers this for the item submitted last, so the question has to follow the button
    // directly.
    const bool focused = ImGui::IsItemFocused();
    ImGui::PopID();
    const ImRect r = button.rect;
    const float middle = (r.Min.y + r.Max.y) * 0.5f;
    // The draw list paints in call order: this fill covers the button's background and must come
    // before the pictogram and the texts. The current page keeps its own fill under the pointer.
    if (!current && button.hovered) list->AddRectFilled(r.Min, r.Max, rgb(0x182131), RADIUS);
    // Keyboard focus wins over the other two states: a focused item gets the accent outline even
    // when it is the current page.
    if (current || button.hovered || focused) {
      const float h = 0.5f;
      list->AddRect(ImVec2(r.Min.x + h, r.Min.y + h), ImVec2(r.Max.x - h, r.Max.y - h),
                    focused ? ACCENT : rgb(0x2b364a), RADIUS - h, 0, 1.0f);
    }
    if (current) list->AddRectFilled(ImVec2(r.Min.x, middle - 8), ImVec2(r.Min.x + 2, middle + 8), ACCENT, 1);
    // The pictogram's square spans 12.5 to 27.5 from the item's left edge, clear of the label that
    // starts at 38.
    pictogram(list, p, ImVec2(r.Min.x + 20, middle), current ? ACCENT : MUTED);
    paint_text(list, text, Family::Display, 14, current ? rgb(0xf2f7ff) : MUTED, r.Min.x + 38, middle);
    // Without a value nothing is painted; a count of zero would still show as "0".
    if (const std::optional<std::size_t> n = pages::count(apps, p))
      paint_text(list, std::to_string(*n), Family::Proportional, 11, current ? ACCENT : MUTED, r.Max.x - 11, middle,
                 true);
    // The clicked item has already been painted in its old look. Items further down compare with
    // the new page at once, and the next frame shows the whole list in the new state.
    if (button.clicked) page = p;
    pages::gap(4);
  }

  // The footer, from the bottom of the panel upwards.
  const ImGuiWindow* panel = ImGui::GetCurrentWindow();
  const float left = panel->Pos.x + panel->WindowPadding.x;
  const float bottom = panel->Pos.y + panel->Size.y - panel->WindowPadding.y;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // Each top is worked out from the one below it. With a bottom of 784 and a spacing of 8, the
  // version starts at 773, the font line at 753 and the rule at 736.
  const float version_top = bottom - 11;
  const float fonts_top = version_top - spacing - 12;
  const float rule = fonts_top - spacing - 9;
  // Positions are absolute on the screen, so the length of the list above does not move the
  // footer.
  auto footer_line = [&](float top, std::string_view text, float size) {
    ImGui::SetCursorScreenPos(ImVec2(left, top));
    pages::label(text, Family::Proportional, size, MUTED);
  };
  footer_line(version_top, "Tovana Desktop  ·  0.1.15", 11);
  footer_line(fonts_top, fonts_installed ? "ฟอนต์ไทยพร้อมใช้งาน" : "จัดการฟอนต์ในเมนูบัญชี", 12);
  ImGui::SetCursorScreenPos(ImVec2(left, rule));
  pages::separator_line(item_width);
}
