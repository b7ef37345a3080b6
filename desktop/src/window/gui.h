// ImGui's stock widgets with shaped Thai text. Each takes the raw UTF-8 text
// (an "##id" part works as in ImGui), hands ImGui the shaped form from
// text::display for the current font, and notes the widget for the recorder.
// Editable fields keep their raw text; their label and hint are shaped, and
// the multi-line field also draws its text shaped.
// Use these instead of the ImGui calls of the same name.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

namespace gui {

// Labels and text.
void text(std::string_view text);
void text_coloured(ImU32 colour, std::string_view text);
void text_disabled(std::string_view text);
// Wrapped at the right edge of the available region (or at `wrap_width`
// when it is above 0); Thai breaks between words.
void text_wrapped(std::string_view text, float wrap_width = 0.0f);

// Buttons and selectable rows.
bool button(std::string_view label, ImVec2 size = ImVec2(0, 0));
bool small_button(std::string_view label);
bool selectable(std::string_view label, bool selected = false, ImGuiSelectableFlags flags = 0,
                ImVec2 size = ImVec2(0, 0));
bool checkbox(std::string_view label, bool* value);
bool radio_button(std::string_view label, bool active);

// Menus, combo boxes, headers, windows. Close them with the ImGui calls
// (EndMenu, EndCombo, End, ...).
bool begin_menu(std::string_view label, bool enabled = true);
bool menu_item(std::string_view label, std::string_view shortcut = {}, bool selected = false, bool enabled = true);
bool begin_combo(std::string_view label, std::string_view preview, ImGuiComboFlags flags = 0);
bool collapsing_header(std::string_view label, ImGuiTreeNodeFlags flags = 0);
bool tree_node(std::string_view label, ImGuiTreeNodeFlags flags = 0);
bool begin_window(std::string_view title, bool* open = nullptr, ImGuiWindowFlags flags = 0);
bool begin_tab_item(std::string_view label, bool* open = nullptr, ImGuiTabItemFlags flags = 0);

// Tooltips: `tooltip` shows one now; `item_tooltip` when the last item is
// hovered.
void tooltip(std::string_view text);
void item_tooltip(std::string_view text);

// A one-line or multi-line text field editing `value` (raw text). Takes the
// keyboard focus when window::Context::request_focus named its label. The
// multi-line field draws its text shaped (the cursor follows the raw advances,
// which the shaped text keeps).
bool input_text(std::string_view label, std::string* value, ImGuiInputTextFlags flags = 0,
                std::string_view hint = {});
bool input_text_multiline(std::string_view label, std::string* value, ImVec2 size = ImVec2(0, 0),
                          ImGuiInputTextFlags flags = 0);

// A progress bar with an optional text over it.
void progress_bar(float fraction, ImVec2 size = ImVec2(-FLT_MIN, 0), std::string_view overlay = {});

// Measuring and painting text the way the widgets draw it.
ImVec2 calc_text_size(std::string_view text, float wrap_width = -1.0f);
void draw_text(ImDrawList* list, ImVec2 pos, ImU32 colour, std::string_view text, float wrap_width = 0.0f);

}  // namespace gui
