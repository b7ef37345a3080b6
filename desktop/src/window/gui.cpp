#include "window/gui.h"

#include <imgui_internal.h>

#include "window/context.h"
#include "window/recorder.h"
#include "window/text.h"

namespace gui {
namespace {

using window::Recorder;
using window::text::display;

ImU32 colour_of(ImGuiCol col) { return ImGui::GetColorU32(col); }

int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* value = static_cast<std::string*>(data->UserData);
    value->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = value->data();
  }
  return 0;
}

void take_focus(std::string_view label) {
  window::Context* ctx = window::current();
  if (ctx != nullptr && ctx->take_focus_request(label)) ImGui::SetKeyboardFocusHere();
}

}  // namespace

void text(std::string_view s) {
  const char* shaped = display(s);
  ImGui::TextUnformatted(shaped);
  Recorder::record_last_item("label", s);
}

void text_coloured(ImU32 colour, std::string_view s) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  text(s);
  ImGui::PopStyleColor();
}

void text_disabled(std::string_view s) { text_coloured(colour_of(ImGuiCol_TextDisabled), s); }

void text_wrapped(std::string_view s, float wrap_width) {
  const char* shaped = display(s, true);
  ImGui::PushTextWrapPos(wrap_width > 0 ? ImGui::GetCursorPosX() + wrap_width : 0.0f);
  ImGui::TextUnformatted(shaped);
  ImGui::PopTextWrapPos();
  Recorder::record_last_item("label", s);
}

bool button(std::string_view label, ImVec2 size) {
  const bool clicked = ImGui::Button(display(label), size);
  Recorder::record_last_item("button", label, colour_of(ImGuiCol_Button));
  return clicked;
}

bool small_button(std::string_view label) {
  const bool clicked = ImGui::SmallButton(display(label));
  Recorder::record_last_item("button", label, colour_of(ImGuiCol_Button));
  return clicked;
}

bool selectable(std::string_view label, bool selected, ImGuiSelectableFlags flags, ImVec2 size) {
  const bool clicked = ImGui::Selectable(display(label), selected, flags, size);
  Recorder::record_last_item("selectable", label, selected ? colour_of(ImGuiCol_Header) : 0);
  return clicked;
}

bool checkbox(std::string_view label, bool* value) {
  const bool changed = ImGui::Checkbox(display(label), value);
  Recorder::record_last_item("checkbox", label, colour_of(ImGuiCol_FrameBg));
  return changed;
}

bool radio_button(std::string_view label, bool active) {
  const bool clicked = ImGui::RadioButton(display(label), active);
  Recorder::record_last_item("radio", label, colour_of(ImGuiCol_FrameBg));
  return clicked;
}

bool begin_menu(std::string_view label, bool enabled) {
  const bool open = ImGui::BeginMenu(display(label), enabled);
  // BeginMenu's item is the menu's own label, also while it is open.
  ImGuiContext& g = *GImGui;
  if (Recorder::active() != nullptr) {
    Recorder::record("menu", label, g.LastItemData.Rect.Min, g.LastItemData.Rect.Max, colour_of(ImGuiCol_Text));
  }
  return open;
}

bool menu_item(std::string_view label, std::string_view shortcut, bool selected, bool enabled) {
  // display() pointers stay valid for the whole frame.
  const char* shaped_shortcut = shortcut.empty() ? nullptr : display(shortcut);
  const bool clicked = ImGui::MenuItem(display(label), shaped_shortcut, selected, enabled);
  Recorder::record_last_item("menu_item", label);
  return clicked;
}

bool begin_combo(std::string_view label, std::string_view preview, ImGuiComboFlags flags) {
  const char* shaped_preview = display(preview);
  const bool open = ImGui::BeginCombo(display(label), shaped_preview, flags);
  ImGuiContext& g = *GImGui;
  if (Recorder::active() != nullptr)
    Recorder::record("combo", label, g.LastItemData.Rect.Min, g.LastItemData.Rect.Max, colour_of(ImGuiCol_Text),
                     colour_of(ImGuiCol_FrameBg));
  return open;
}

bool collapsing_header(std::string_view label, ImGuiTreeNodeFlags flags) {
  const bool open = ImGui::CollapsingHeader(display(label), flags);
  Recorder::record_last_item("header", label, colour_of(ImGuiCol_Header));
  return open;
}

bool tree_node(std::string_view label, ImGuiTreeNodeFlags flags) {
  const bool open = ImGui::TreeNodeEx(display(label), flags);
  Recorder::record_last_item("tree", label);
  return open;
}

bool begin_window(std::string_view title, bool* open, ImGuiWindowFlags flags) {
  const bool shown = ImGui::Begin(display(title), open, flags);
  if (Recorder::active() != nullptr) {
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    Recorder::record("window", title, pos, ImVec2(pos.x + size.x, pos.y + size.y), colour_of(ImGuiCol_Text),
                     colour_of(ImGuiCol_WindowBg));
  }
  return shown;
}

bool begin_tab_item(std::string_view label, bool* open, ImGuiTabItemFlags flags) {
  const bool shown = ImGui::BeginTabItem(display(label), open, flags);
  Recorder::record_last_item("tab", label);
  return shown;
}

void tooltip(std::string_view s) {
  ImGui::BeginTooltip();
  text(s);
  if (Recorder* r = Recorder::active(); r != nullptr) {
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    Recorder::record("tooltip", s, pos, ImVec2(pos.x + size.x, pos.y + size.y), colour_of(ImGuiCol_Text),
                     colour_of(ImGuiCol_PopupBg));
  }
  ImGui::EndTooltip();
}

void item_tooltip(std::string_view s) {
  if (ImGui::IsItemHovered()) tooltip(s);
}

bool input_text(std::string_view label, std::string* value, ImGuiInputTextFlags flags, std::string_view hint) {
  take_focus(label);
  const char* shaped_label = display(label);
  flags |= ImGuiInputTextFlags_CallbackResize;
  bool changed = false;
  if (hint.empty()) {
    changed = ImGui::InputText(shaped_label, value->data(), value->capacity() + 1, flags, resize_string, value);
  } else {
    changed = ImGui::InputTextWithHint(shaped_label, display(hint), value->data(), value->capacity() + 1,
                                       flags, resize_string, value);
  }
  Recorder::record_last_item("input", label, colour_of(ImGuiCol_FrameBg));
  return changed;
}

bool input_text_multiline(std::string_view label, std::string* value, ImVec2 size, ImGuiInputTextFlags flags) {
  take_focus(label);
  flags |= ImGuiInputTextFlags_CallbackResize;
  const bool changed = ImGui::InputTextMultiline(display(label), value->data(), value->capacity() + 1, size, flags,
                                                 resize_string, value);
  Recorder::record_last_item("input", label, colour_of(ImGuiCol_FrameBg));
  return changed;
}

void progress_bar(float fraction, ImVec2 size, std::string_view overlay) {
  ImGui::ProgressBar(fraction, size, overlay.empty() ? "" : display(overlay));
  Recorder::record_last_item("progress", overlay, colour_of(ImGuiCol_PlotHistogram));
}

ImVec2 calc_text_size(std::string_view s, float wrap_width) {
  return ImGui::CalcTextSize(display(s, wrap_width >= 0), nullptr, false, wrap_width);
}

void draw_text(ImDrawList* list, ImVec2 pos, ImU32 colour, std::string_view s, float wrap_width) {
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), pos, colour, display(s, wrap_width > 0), nullptr, wrap_width);
}

}  // namespace gui
