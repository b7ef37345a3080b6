// The few drawing helpers that give the hub its look and that several pages
// share: each app's accent colour, a rounded surface with a vertical colour
// gradient, the hub's button, the category filter chip, the caption above a
// section ("eyebrow") and the status badge ("pill"). They keep no state and
// draw into the current ImGui window.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

#include "window/widgets.h"

namespace visual {

// The accent colour of an app id (exact bytes); #b89bff for any id without
// its own.
ImU32 app_accent(std::string_view app_id);

// A filled rounded rectangle (radius 14, never reduced) whose colour runs
// from `top` at the rectangle's top to `bottom` at its bottom, as a fan of
// 36 triangles for the caller to paint.
widgets::Mesh rounded_surface(const ImRect& rect, ImU32 top, ImU32 bottom);

// The hub's button, configured but not yet placed.
class Button {
 public:
  Button(std::string text, const widgets::ButtonStyle& style) : text_(std::move(text)), style_(style) {}
  // Places it at its natural size (at least 76 by 33).
  widgets::ButtonResult show(bool enabled = true) const { return show_sized(ImVec2(0, 0), enabled); }
  // Places it at `size` (a 0 side keeps the natural one).
  widgets::ButtonResult show_sized(ImVec2 size, bool enabled = true) const;
  // The size `show` places it at.
  ImVec2 size() const { return widgets::button_size(text_, style_); }
  const std::string& text() const { return text_; }
  const widgets::ButtonStyle& style() const { return style_; }

 private:
  std::string text_;
  widgets::ButtonStyle style_;
};

// Text at 14 in the display family, #081c2d on #82d9ff when primary, else
// #f2f7ff on the theme's widget fills; corner radius 8.
Button button(std::string_view text, bool primary);

// A category chip: always framed; selected, #f2f7ff text on #2a3149 with a
// #5f5b97 outline, else #a4adca text on nothing with a #2b364a outline.
widgets::ButtonResult filter(std::string_view text, bool selected);

// A caption label: 12 in the display family, #a4adca.
void eyebrow(std::string_view text);

// A small rounded badge in the current window holding the text at 11 in the
// proportional family, 6 by 3 inside a 1-point stroke, corner radius 6:
// highlighted, #82d9ff on #18374c with a #2a5a74 stroke; plain, #a4adca on
// #162032 with a #2b364a stroke.
void pill(std::string_view text, bool highlighted);

}  // namespace visual
