// The hub's dark theme on ImGui's style: colours, strokes, corner radii,
// spacing and the text styles.
#pragma once

#include <imgui.h>

#include "window/fonts.h"

namespace window::style {

// Opaque sRGB colour from 0xRRGGBB.
constexpr ImU32 rgb(unsigned hex, unsigned alpha = 255) {
  return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, alpha);
}

struct Stroke {
  float width = 0;
  ImU32 colour = 0;
};

// How a widget looks in one state.
struct WidgetVisuals {
  ImU32 fill = 0;
  ImU32 weak_fill = 0;
  Stroke stroke;      // the frame's outline
  float radius = 0;   // corner radius
  float expansion = 0;  // how far the frame grows beyond the widget's rectangle
};

struct Visuals {
  ImU32 text = rgb(0xf2f7ff);
  ImU32 panel_fill = rgb(0x090d17);
  ImU32 window_fill = rgb(0x0e1420);  // windows, menus, popups
  float window_radius = 16;
  ImU32 selection_fill = rgb(0x1e2a3f);
  Stroke selection_stroke{1, rgb(0x82d9ff)};
  WidgetVisuals noninteractive{rgb(0x1b1b1b), rgb(0x1b1b1b), {1, rgb(0x3c3c3c)}, 2, 0};
  WidgetVisuals inactive{rgb(0x131a29), rgb(0x131a29), {1, rgb(0x2b364a)}, 12, 0};
  WidgetVisuals hovered{rgb(0x1e2a3f), rgb(0x1e2a3f), {1, rgb(0x82d9ff)}, 12, 1};
  WidgetVisuals active{rgb(0x1e2a3f), rgb(0x1e2a3f), {1, rgb(0xffffff)}, 12, 0.5f};
  ImVec2 item_spacing{8, 8};
  ImVec2 button_padding{12, 7};
};

// The hub's theme.
const Visuals& visuals();

// Sets ImGui's style from visuals() (the same for a dark and a light system
// theme).
void install();

enum class TextStyle { Small, Body, Button, Heading, Monospace };
struct TextStyleFont {
  fonts::Family family;
  float size;
};
// Small 12 proportional, Body 14 proportional, Button 14 display, Heading 25
// display, Monospace 13 (the toolkit's own).
TextStyleFont text_style(TextStyle style);
// The font of a text style (fonts::install() first).
ImFont* font(TextStyle style);

}  // namespace window::style
