/*
 * Draws the interface's own widgets straight into ImGui's draw lists: links, a spinner, framed
 * groups, buttons and vertex-coloured meshes. Link and button labels go through
 * window::text::display() before they are measured, so the size and the drawing use the same
 * shaped string, while the raw label makes the ImGui ID and goes to the Recorder. Colours are
 * mostly kept unfaded until the draw call, where faded() applies the disabled alpha. A Frame spans
 * several calls: its constructor opens groups and draw channels, the caller adds the content, and
 * end() paints the background once the size is known.
 */
#include "window/widgets.h"

#include <algorithm>
#include <cmath>

#include "window/context.h"
#include "window/recorder.h"
#include "window/text.h"

namespace widgets {
namespace {

using window::Recorder;
using window::style::visuals;

constexpr ImU32 LINK_COLOUR = window::style::rgb(0x5aaaff);
constexpr float PI = 3.14159265358979f;

// Applies the style's alpha (lowered inside BeginDisabled) to a colour.
ImU32 faded(ImU32 colour) { return ImGui::GetColorU32(colour); }

// The ID comes from the raw label, so it stays the same whether or not the text is shaped. Two
// links with the same label in one ID scope need a PushID around them by the caller.
bool clickable_text(std::string_view label, ImU32 colour, const char* kind) {
  const char* shaped = window::text::display(label);
  const ImVec2 size = ImGui::CalcTextSize(shaped);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::PushID(label.data(), label.data() + label.size());
  // InvisibleButton does not accept a zero size, so an empty label still gets a 1 x 1 item.
  const bool clicked = ImGui::InvisibleButton("##link", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddText(pos, faded(colour), shaped);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const float y = pos.y + size.y - 1;
    list->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), faded(colour), 1.0f);
  }
  // Must follow the button with no other item between them, since it records ImGui's last item;
  // the draw-list calls above add none.
  Recorder::record_last_item(kind, label);
  return clicked;
}

}  // namespace

void spinner(float size, std::optional<ImU32> colour) {
  if (size <= 0) size = ImGui::GetTextLineHeight();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const float radius = size * 0.5f - 2.0f;
  const ImVec2 centre(pos.x + size * 0.5f, pos.y + size * 0.5f);
  const float t = static_cast<float>(ImGui::GetTime());
  // One full turn a second. The sweep swings separately between 0.1 and 1.1 PI, because the sine
  // moves 0.6 by 0.5 either way.
  const float start = t * 2.0f * PI;
  const float sweep = PI * (0.6f + 0.5f * std::sin(t * 1.3f));
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PathArcTo(centre, std::max(radius, 1.0f), start, start + sweep, 24);
  const ImU32 col = faded(colour.value_or(ImGui::GetColorU32(ImGuiCol_Text)));
  // Sizes up to 13.5 get the 1.5 pixel minimum; a size of 18 gives a 2 pixel line.
  list->PathStroke(col, 0, std::max(1.5f, size / 9.0f));
  Recorder::record("spinner", "", pos, ImVec2(pos.x + size, pos.y + size), col);
  // No repaint request of its own: the spinner turns at the rate the frame
  // logic asks for (5 frames a second while something is under way), so a
  // waiting window stays cheap.
}

// The click is returned even when there is no current context to open the address, so the caller
// can still react to it.
bool hyperlink(std::string_view label, std::string_view url, std::optional<ImU32> colour) {
  const bool clicked = clickable_text(label, colour.value_or(LINK_COLOUR), "link");
  if (clicked) {
    if (window::Context* ctx = window::current(); ctx != nullptr) ctx->open_url(url);
  }
  return clicked;
}

bool link(std::string_view label) { return clickable_text(label, LINK_COLOUR, "link"); }

void paint_frame(ImDrawList* list, const ImRect& rect, const FrameStyle& style) {
  const Shadow& sh = style.shadow;
  if ((sh.colour >> IM_COL32_A_SHIFT) != 0) {
    // A blurred shadow as layers that grow and fade outwards.
    const int layers = std::max(1, static_cast<int>(std::ceil(sh.blur / 2.0f)));
    const float alpha = static_cast<float>((sh.colour >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
    for (int i = 0; i < layers; ++i) {
      // Drawn from the largest layer to the smallest. With blur 8 and spread 0 there are 4 layers,
      // growing by 4, 3, 2 and 1 pixels, each with a quarter of the alpha; they overlap near the
      // rectangle, so the shadow is darkest there. Blur 0 gives one layer grown by the spread
      // alone.
      const float grow = sh.spread + sh.blur * 0.5f * static_cast<float>(layers - i) / static_cast<float>(layers);
      ImVec4 c = ImGui::ColorConvertU32ToFloat4(sh.colour);
      c.w = alpha / static_cast<float>(layers);
      list->AddRectFilled(ImVec2(rect.Min.x + sh.offset.x - grow, rect.Min.y + sh.offset.y - grow),
                          ImVec2(rect.Max.x + sh.offset.x + grow, rect.Max.y + sh.offset.y + grow),
                          faded(ImGui::ColorConvertFloat4ToU32(c)), style.radius + grow);
    }
  }
  if ((style.fill >> IM_COL32_A_SHIFT) != 0) list->AddRectFilled(rect.Min, rect.Max, faded(style.fill), style.radius);
  if (style.stroke.width > 0 && (style.stroke.colour >> IM_COL32_A_SHIFT) != 0) {
    // The outline is drawn inside the rectangle, centred on a half-pixel.
    const float half = style.stroke.width * 0.5f;
    // The corner radius shrinks by the same inset as the rectangle, and stops at 0 when half the
    // stroke is wider than the radius.
    list->AddRect(ImVec2(rect.Min.x + half, rect.Min.y + half), ImVec2(rect.Max.x - half, rect.Max.y - half),
                  faded(style.stroke.colour), std::max(0.0f, style.radius - half), 0, style.stroke.width);
  }
}

// The background needs the content's size but must lie beneath it, so the content goes to channel
// 1 and channel 0 waits for end(). The outer group covers the margins and the inner one measures
// the content. Each frame has its own splitter, so frames can nest if the inner one ends first.
Frame::Frame(const FrameStyle& style) : style_(style) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  splitter_.Split(list, 2);
  splitter_.SetCurrentChannel(list, 1);
  ImGui::BeginGroup();
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  start_ = ImVec2(cursor.x + style.outer.left, cursor.y + style.outer.top);
  ImGui::SetCursorScreenPos(ImVec2(start_.x + style.inner.left, start_.y + style.inner.top));
  ImGui::BeginGroup();
}

// Closes the groups and merges the channels for a frame that was not ended by hand; both must be
// balanced before the window ends.
Frame::~Frame() {
  if (!ended_) end();
}

// Must run in the window where the frame began. A second call returns the stored rectangle and
// ignores `behind`. With content of 100 x 20, inner margins of 8 and outer margins of 4, the
// rectangle is 116 x 36 and the whole group takes 124 x 44.
ImRect Frame::end(const std::function<void(ImDrawList*, const ImRect&)>& behind) {
  if (ended_) return rect_;
  ended_ = true;
  ImGui::EndGroup();
  // EndGroup makes the content group the last item, so this is the content's far corner.
  const ImVec2 content_max = ImGui::GetItemRectMax();
  ImVec2 max(content_max.x + style_.inner.right, content_max.y + style_.inner.bottom);
  // The minimum size includes the inner margins but not the outer ones.
  max.x = std::max(max.x, start_.x + style_.min_size.x);
  max.y = std::max(max.y, start_.y + style_.min_size.y);
  rect_ = ImRect(start_, max);
  // The cursor has moved below the content, so it goes back to lay one item over the whole
  // rectangle. The left and top margins are already covered, because the outer group began before
  // them.
  ImGui::SetCursorScreenPos(start_);
  ImGui::Dummy(ImVec2(rect_.GetWidth() + style_.outer.right, rect_.GetHeight() + style_.outer.bottom));
  ImGui::EndGroup();
  ImDrawList* list = ImGui::GetWindowDrawList();
  splitter_.SetCurrentChannel(list, 0);
  paint_frame(list, rect_, style_);
  // Draws over the fill but still under the content, as channel 0 is current until the merge.
  if (behind) behind(list, rect_);
  splitter_.Merge(list);
  Recorder::record("frame", "", rect_.Min, rect_.Max, ImGui::GetColorU32(ImGuiCol_Text), style_.fill);
  return rect_;
}

// Held wins over hovered, since a pressed button is usually both.
const window::style::WidgetVisuals& state_visuals(bool hovered, bool held) {
  const auto& v = visuals();
  if (held) return v.active;
  if (hovered) return v.hovered;
  return v.inactive;
}

namespace {

// The button's size from its label's size (in the button's font).
ImVec2 button_size_of(ImVec2 label_size, const ButtonStyle& style, ImVec2 size) {
  const ImVec2 pad = style.padding.value_or(ImGui::GetStyle().FramePadding);
  // A zero size takes the label plus padding, a negative one is measured from the far edge of the
  // available region. A 40 x 14 label with padding 8 x 4 wants 56 x 22; a minimum width of 64 then
  // makes it 64 x 22, and would widen an explicit size too.
  ImVec2 want = ImGui::CalcItemSize(size, label_size.x + pad.x * 2, label_size.y + pad.y * 2);
  want.x = std::max(want.x, style.min_size.x);
  want.y = std::max(want.y, style.min_size.y);
  return want;
}

// Null means the current font stays; the style's font size counts only together with a family, and
// 14 stands in when it is not set.
ImFont* button_font(const ButtonStyle& style) {
  return style.family ? window::fonts::get(*style.family, style.font_size > 0 ? style.font_size : 14) : nullptr;
}

}  // namespace

// Gives the size button() will take, for layout before drawing. The font is pushed before
// display(), which shapes for the current font, and both functions share button_size_of() so that
// they agree.
ImVec2 button_size(std::string_view label, const ButtonStyle& style, ImVec2 size) {
  ImFont* font = button_font(style);
  if (font != nullptr) ImGui::PushFont(font);
  const ImVec2 label_size = ImGui::CalcTextSize(window::text::display(label), nullptr, true);
  if (font != nullptr) ImGui::PopFont();
  return button_size_of(label_size, style, size);
}

ButtonResult button(std::string_view label, const ButtonStyle& style, ImVec2 size) {
  ButtonResult result;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return result;
  ImFont* font = button_font(style);
  const bool pushed = font != nullptr;
  if (pushed) ImGui::PushFont(font);
  const char* shaped = window::text::display(label);
  const ImGuiID id = window->GetID(label.data(), label.data() + label.size());
  const ImVec2 label_size = ImGui::CalcTextSize(shaped, nullptr, true);
  const ImVec2 pad = style.padding.value_or(ImGui::GetStyle().FramePadding);
  const ImVec2 want = button_size_of(label_size, style, size);
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + want.x, pos.y + want.y));
  // The space is taken before the visibility test, so a clipped button still moves the layout; it
  // then returns early with nothing clicked.
  ImGui::ItemSize(want, pad.y);
  if (!ImGui::ItemAdd(bb, id)) {
    if (pushed) ImGui::PopFont();
    return result;
  }
  result.clicked = ImGui::ButtonBehavior(bb, id, &result.hovered, &result.held);
  result.rect = bb;
  const window::style::WidgetVisuals& v = state_visuals(result.hovered, result.held);
  const bool idle = !result.hovered && !result.held;
  ImRect frame = bb;
  // Only the painted frame grows; the layout, the click area and the returned rectangle keep the
  // original bounds.
  frame.Expand(v.expansion);
  ImU32 fill = style.fill.value_or(v.fill);
  // Clears only the fill: the stroke is still drawn when idle, unless frame_when_idle is off.
  if (idle && style.transparent_when_idle) fill = 0;
  const Stroke stroke = style.stroke.value_or(v.stroke);
  const float radius = style.radius.value_or(v.radius);
  ImDrawList* list = window->DrawList;
  if (style.frame_when_idle || !idle) {
    if ((fill >> IM_COL32_A_SHIFT) != 0) list->AddRectFilled(frame.Min, frame.Max, faded(fill), radius);
    if (stroke.width > 0 && (stroke.colour >> IM_COL32_A_SHIFT) != 0)
      list->AddRect(frame.Min, frame.Max, faded(stroke.colour), radius, 0, stroke.width);
  }
  const ImU32 text_colour = style.text_colour.value_or(ImGui::GetColorU32(ImGuiCol_Text));
  ImGui::PushStyleColor(ImGuiCol_Text, text_colour);
  // The text is aligned within the padded box but clipped to the full bounds, so a label slightly
  // too large may run into the padding.
  ImGui::RenderTextClipped(ImVec2(bb.Min.x + pad.x, bb.Min.y + pad.y), ImVec2(bb.Max.x - pad.x, bb.Max.y - pad.y),
                           shaped, nullptr, &label_size, ImGui::GetStyle().ButtonTextAlign, &bb);
  ImGui::PopStyleColor();
  if (pushed) ImGui::PopFont();
  Recorder::record("button", label, bb.Min, bb.Max, text_colour, fill);
  return result;
}

void paint_mesh(ImDrawList* list, const Mesh& mesh) {
  if (mesh.vertices.empty() || mesh.indices.empty()) return;
  // The atlas's white pixel leaves the vertex colours unchanged, and the GPU blends them across
  // each triangle.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  const unsigned base = list->_VtxCurrentIdx;
  // The counts reserved must match the writes below exactly.
  list->PrimReserve(static_cast<int>(mesh.indices.size()), static_cast<int>(mesh.vertices.size()));
  for (const Vertex& v : mesh.vertices) list->PrimWriteVtx(v.pos, uv, faded(v.colour));
  for (std::uint32_t i : mesh.indices) list->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

// Expects the outline in order around a centre that sees every edge. Four points give (0,1,2),
// (0,2,3), (0,3,4) and the closing (0,4,1). Fewer than two give no indices, which paint_mesh()
// skips.
Mesh fan(Vertex centre, const std::vector<Vertex>& outline) {
  Mesh m;
  m.vertices.reserve(outline.size() + 1);
  m.vertices.push_back(centre);
  m.vertices.insert(m.vertices.end(), outline.begin(), outline.end());
  const auto n = static_cast<std::uint32_t>(outline.size());
  for (std::uint32_t k = 1; k < n; ++k) m.indices.insert(m.indices.end(), {0, k, k + 1});
  if (n >= 2) m.indices.insert(m.indices.end(), {0, n, 1});
  return m;
}

// The radius should be at most half the shorter side, or the corner centres cross. The colour
// depends linearly on y, so blending across the fan's triangles keeps the gradient even with no
// vertices along the straight sides.
Mesh gradient_rounded_rect(const ImRect& rect, float radius, ImU32 top, ImU32 bottom, int points_per_corner) {
  const float height = std::max(rect.GetHeight(), 1.0f);
  auto colour_at = [&](float y) {
    const float t = std::clamp((y - rect.Min.y) / height, 0.0f, 1.0f);
    auto channel = [&](int shift) {
      const float a = static_cast<float>((top >> shift) & 0xFF);
      const float b = static_cast<float>((bottom >> shift) & 0xFF);
      return static_cast<ImU32>(std::clamp((1.0f - t) * a + t * b, 0.0f, 255.0f));
    };
    // The result is opaque whatever alpha `top` and `bottom` carry.
    return IM_COL32(channel(IM_COL32_R_SHIFT), channel(IM_COL32_G_SHIFT), channel(IM_COL32_B_SHIFT), 255);
  };
  // At least two points, because the angle step divides by n - 1.
  const int n = std::max(2, points_per_corner);
  // Corner centres and their arcs (y grows downwards, 0 degrees points right).
  const struct {
    ImVec2 centre;
    float from;
  } corners[4] = {
      {ImVec2(rect.Max.x - radius, rect.Min.y + radius), -90.0f},
      {ImVec2(rect.Max.x - radius, rect.Max.y - radius), 0.0f},
      {ImVec2(rect.Min.x + radius, rect.Max.y - radius), 90.0f},
      {ImVec2(rect.Min.x + radius, rect.Min.y + radius), 180.0f},
  };
  std::vector<Vertex> outline;
  outline.reserve(static_cast<std::size_t>(n) * 4);
  // Runs clockwise on screen from the top right corner, each arc spanning 90 degrees with both
  // ends included; the straight sides come from joining one arc's end to the next one's start.
  for (const auto& c : corners) {
    for (int i = 0; i < n; ++i) {
      const float degrees = c.from + 90.0f * static_cast<float>(i) / static_cast<float>(n - 1);
      const float a = degrees * PI / 180.0f;
      const ImVec2 p(c.centre.x + radius * std::cos(a), c.centre.y + radius * std::sin(a));
      outline.push_back({p, colour_at(p.y)});
    }
  }
  const ImVec2 mid = rect.GetCenter();
  return fan({mid, colour_at(mid.y)}, outline);
}

}  // namespace widgets
