// Widgets that ImGui lacks, drawn in the hub's theme: spinner, hyperlink,
// framed areas with fill, stroke, corner radius, inner margin and shadow,
// buttons whose frame changes per state (fill, stroke, hover expansion), and
// painter helpers for coloured meshes.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "window/fonts.h"
#include "window/style.h"

namespace widgets {

using window::style::Stroke;

// A turning arc; `size` 0 means the current font's line height. It turns at
// the frame rate the logic asks for and asks for no frames of its own.
void spinner(float size = 0.0f, std::optional<ImU32> colour = std::nullopt);

// Link-coloured text (or `colour`), underlined while hovered; a click opens
// the address with window::Context::open_url. Returns true on a click.
bool hyperlink(std::string_view text, std::string_view url, std::optional<ImU32> colour = std::nullopt);
// The same text without an address: the caller acts on the click.
bool link(std::string_view text);

struct Margin {
  float left = 0, right = 0, top = 0, bottom = 0;
  static Margin all(float v) { return {v, v, v, v}; }
  static Margin symmetric(float x, float y) { return {x, x, y, y}; }
};

struct Shadow {
  ImVec2 offset{0, 0};
  float blur = 0;
  float spread = 0;
  ImU32 colour = 0;
};

struct FrameStyle {
  ImU32 fill = 0;  // 0: no fill
  Stroke stroke;
  float radius = 0;
  Margin inner;
  Margin outer;
  Shadow shadow;
  ImVec2 min_size{0, 0};  // of the frame, margins included
};

// A frame around content placed between begin() and end(). The frame is
// painted behind the content once its size is known.
class Frame {
 public:
  explicit Frame(const FrameStyle& style);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  // Ends the content; `behind` may paint more behind it (after the fill).
  // Returns the frame's rectangle (without the outer margin).
  ImRect end(const std::function<void(ImDrawList*, const ImRect&)>& behind = {});

 private:
  FrameStyle style_;
  ImDrawListSplitter splitter_;
  ImVec2 start_;
  ImRect rect_;
  bool ended_ = false;
};

// Paints a frame's shadow, fill and stroke into a rectangle.
void paint_frame(ImDrawList* list, const ImRect& rect, const FrameStyle& style);

// A button whose frame follows the theme's widget states (idle, hovered,
// pressed): fill, stroke, corner radius and expansion; each may be replaced.
struct ButtonStyle {
  std::optional<ImU32> fill;        // replaces the theme's fill in every state
  std::optional<Stroke> stroke;     // replaces the theme's stroke in every state
  std::optional<ImU32> text_colour;
  std::optional<float> radius;
  ImVec2 min_size{0, 0};
  std::optional<ImVec2> padding;    // default: the theme's button padding
  std::optional<window::fonts::Family> family;
  float font_size = 0;              // 0: the current font
  bool frame_when_idle = true;      // draw the frame also while idle
  bool transparent_when_idle = false;  // idle fill fully transparent
};
struct ButtonResult {
  bool clicked = false;
  bool hovered = false;
  bool held = false;
  ImRect rect;
};
ButtonResult button(std::string_view label, const ButtonStyle& style, ImVec2 size = ImVec2(0, 0));
// The size `button` gives the same label, style and size, without placing
// anything: for layouts that must know it before they place the button.
ImVec2 button_size(std::string_view label, const ButtonStyle& style, ImVec2 size = ImVec2(0, 0));

// The visuals of a widget in its current state.
const window::style::WidgetVisuals& state_visuals(bool hovered, bool held);

// Coloured triangles for the painter; vertices use the font atlas's white
// texel.
struct Vertex {
  ImVec2 pos;
  ImU32 colour;
};
struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;  // three per triangle
};
void paint_mesh(ImDrawList* list, const Mesh& mesh);
// A fan: the centre vertex, then the outline in order; triangles (centre, k,
// k + 1) and the closing one.
Mesh fan(Vertex centre, const std::vector<Vertex>& outline);
// A rectangle with a vertical colour gradient and rounded corners (points
// per corner), as a fan.
Mesh gradient_rounded_rect(const ImRect& rect, float radius, ImU32 top, ImU32 bottom, int points_per_corner = 9);

}  // namespace widgets
