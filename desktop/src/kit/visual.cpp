/*
 * Puts the hub's colours and sizes onto the shared widgets. button only returns a configured
 * Button, which can be measured first and is drawn when show or show_sized is called, whereas
 * filter places its chip at once. eyebrow and pill write into the current window; app_accent and
 * rounded_surface draw nothing and hand the caller a colour or a mesh.
 */
#include "kit/visual.h"

#include <array>

#include "window/fonts.h"
#include "window/gui.h"
#include "window/style.h"

namespace visual {
namespace {

using window::style::rgb;
using Family = window::fonts::Family;

struct Accent {
  std::string_view id;
  unsigned colour;
};

// The ids are those of the catalog; "word" and "anything" have no row and so take the default
// accent.
constexpr std::array<Accent, 14> ACCENTS = {{
    {"photo", 0x31a8ff},
    {"light", 0x31a8ff},
    {"film", 0x9999ff},
    {"motion", 0x9999ff},
    {"audio", 0x9999ff},
    {"vector", 0xff9a00},
    {"design", 0xff3366},
    {"pdf", 0xfa5752},
    {"fig", 0xff61f6},
    {"texture", 0x99e83f},
    {"material", 0x99e83f},
    {"deck", 0xf6ac57},
    {"cad", 0x65cadd},
    {"grid", 0x69c893},
}};
constexpr unsigned DEFAULT_ACCENT = 0xb89bff;

}  // namespace

ImU32 app_accent(std::string_view app_id) {
  for (const Accent& a : ACCENTS)
    if (a.id == app_id) return rgb(a.colour);
  return rgb(DEFAULT_ACCENT);
}

widgets::Mesh rounded_surface(const ImRect& rect, ImU32 top, ImU32 bottom) {
  return widgets::gradient_rounded_rect(rect, 14.0f, top, bottom, 9);
}

widgets::ButtonResult Button::show_sized(ImVec2 size, bool enabled) const {
  // ImGui keeps disabled states on a stack, so the result is held until the matching end call has
  // run.
  ImGui::BeginDisabled(!enabled);
  widgets::ButtonResult result = widgets::button(text_, style_, size);
  ImGui::EndDisabled();
  return result;
}

Button button(std::string_view text, bool primary) {
  widgets::ButtonStyle style;
  style.family = Family::Display;
  style.font_size = 14;
  style.text_colour = primary ? rgb(0x081c2d) : rgb(0xf2f7ff);
  // A plain button leaves the fill unset, which keeps the theme's own widget fills.
  if (primary) style.fill = rgb(0x82d9ff);
  // The app card's button_size repeats this minimum, the family and the font size to lay out its
  // row before drawing, so change them together.
  style.min_size = ImVec2(76, 33);
  style.radius = 8;
  return Button(std::string(text), style);
}

widgets::ButtonResult filter(std::string_view text, bool selected) {
  widgets::ButtonStyle style;
  style.family = Family::Display;
  style.font_size = 14;
  style.text_colour = selected ? rgb(0xf2f7ff) : rgb(0xa4adca);
  // The idle chip sets a transparent fill on purpose: left unset, it would get the theme's fill as
  // a plain button does.
  style.fill = selected ? rgb(0x2a3149) : IM_COL32(0, 0, 0, 0);
  style.stroke = widgets::Stroke{1, selected ? rgb(0x5f5b97) : rgb(0x2b364a)};
  style.min_size = ImVec2(60, 31);
  style.radius = 8;
  style.padding = ImVec2(10, 5);
  style.frame_when_idle = true;
  return widgets::button(text, style);
}

void eyebrow(std::string_view text) {
  window::fonts::Use font(Family::Display, 12);
  gui::text_coloured(rgb(0xa4adca), text);
}

void pill(std::string_view text, bool highlighted) {
  const ImU32 text_colour = highlighted ? rgb(0x82d9ff) : rgb(0xa4adca);
  widgets::FrameStyle style;
  style.fill = highlighted ? rgb(0x18374c) : rgb(0x162032);
  style.stroke = widgets::Stroke{1, highlighted ? rgb(0x2a5a74) : rgb(0x2b364a)};
  style.radius = 6;
  // The app card right-aligns the badge by adding 12, twice this side margin, to the text width at
  // size 11, so both places must agree.
  style.inner = widgets::Margin::symmetric(6, 3);
  widgets::Frame frame(style);
  {
    // The inner scope ends the use of the font before the frame is closed.
    window::fonts::Use font(Family::Proportional, 11);
    gui::text_coloured(text_colour, text);
  }
  frame.end();
}

}  // namespace visual
