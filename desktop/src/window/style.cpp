/*
 * Copies one constant set of colours, strokes and radii into ImGui's style, and maps text styles
 * to fonts. install() needs a current ImGui context and changes that context's style, so widgets
 * drawn later take the theme from ImGui itself. font() goes through text_style for the family and
 * size, and needs the fonts to be installed first.
 */
#include "window/style.h"

namespace window::style {
namespace {
ImVec4 v4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }
}  // namespace

const Visuals& visuals() {
  // Built on the first call from the defaults in the struct and constant from then on, so callers
  // may keep the reference.
  static const Visuals v;
  return v;
}

void install() {
  const Visuals& v = visuals();
  ImGuiStyle& s = ImGui::GetStyle();
  // This fills in the colour table, so it has to come before the colours below; entries not set
  // there keep ImGui's dark values.
  ImGui::StyleColorsDark(&s);
  s.WindowRounding = v.window_radius;
  s.ChildRounding = 0;
  s.PopupRounding = 8;
  // ImGui has one frame radius and one border width for all states, so the idle state's values, 12
  // and 1, serve hovered and active widgets too.
  s.FrameRounding = v.inactive.radius;
  s.GrabRounding = 6;
  s.TabRounding = 8;
  s.ScrollbarRounding = 6;
  s.WindowBorderSize = 1;
  s.PopupBorderSize = 1;
  s.FrameBorderSize = v.inactive.stroke.width;
  s.ChildBorderSize = 0;
  s.ItemSpacing = v.item_spacing;
  s.FramePadding = v.button_padding;
  s.WindowPadding = ImVec2(8, 8);

  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = v4(v.text);
  // Alpha 160 of 255 draws disabled text at about 63 % opacity.
  c[ImGuiCol_TextDisabled] = v4(rgb(0xa4adca, 160));
  c[ImGuiCol_WindowBg] = v4(v.panel_fill);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = v4(v.window_fill);
  c[ImGuiCol_MenuBarBg] = v4(v.window_fill);
  // Frames of widgets use the idle widgets' outline; panel edges and
  // separators the non-interactive stroke.
  c[ImGuiCol_Border] = v4(v.inactive.stroke.colour);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_Separator] = v4(v.noninteractive.stroke.colour);
  c[ImGuiCol_SeparatorHovered] = v4(v.hovered.stroke.colour);
  c[ImGuiCol_SeparatorActive] = v4(v.hovered.stroke.colour);
  // Each row is one kind of widget and each column a state: idle, hovered, active. The loop below
  // relies on that column order.
  const int states[3][3] = {{ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive},
                            {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive},
                            {ImGuiCol_Tab, ImGuiCol_TabHovered, ImGuiCol_TabActive}};
  for (const auto& s3 : states) {
    c[s3[0]] = v4(v.inactive.fill);
    c[s3[1]] = v4(v.hovered.fill);
    c[s3[2]] = v4(v.active.fill);
  }
  c[ImGuiCol_Header] = v4(v.selection_fill);
  c[ImGuiCol_HeaderHovered] = v4(v.hovered.fill);
  c[ImGuiCol_HeaderActive] = v4(v.active.fill);
  c[ImGuiCol_TextSelectedBg] = v4(v.selection_fill);
  c[ImGuiCol_CheckMark] = v4(v.selection_stroke.colour);
  c[ImGuiCol_SliderGrab] = v4(v.selection_stroke.colour);
  c[ImGuiCol_SliderGrabActive] = v4(v.selection_stroke.colour);
  c[ImGuiCol_NavHighlight] = v4(v.selection_stroke.colour);
  c[ImGuiCol_PlotHistogram] = v4(v.selection_stroke.colour);
  c[ImGuiCol_TitleBg] = v4(v.window_fill);
  c[ImGuiCol_TitleBgActive] = v4(v.window_fill);
  c[ImGuiCol_TitleBgCollapsed] = v4(v.window_fill);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = v4(v.inactive.stroke.colour);
  c[ImGuiCol_ScrollbarGrabHovered] = v4(v.hovered.fill);
  c[ImGuiCol_ScrollbarGrabActive] = v4(v.selection_stroke.colour);
  c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
}

TextStyleFont text_style(TextStyle style) {
  switch (style) {
    case TextStyle::Small: return {fonts::Family::Proportional, 12};
    case TextStyle::Body: return {fonts::Family::Proportional, 14};
    case TextStyle::Button: return {fonts::Family::Display, 14};
    case TextStyle::Heading: return {fonts::Family::Display, 25};
    case TextStyle::Monospace: return {fonts::Family::Monospace, 13};
  }
  // Reached only with a value outside the enum, which gets the same font as Body.
  return {fonts::Family::Proportional, 14};
}

ImFont* font(TextStyle style) {
  const TextStyleFont f = text_style(style);
  return fonts::get(f.family, f.size);
}

}  // namespace window::style
