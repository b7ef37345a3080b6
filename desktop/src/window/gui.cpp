/*
 * Draws ImGui widgets with shaped text while the rest of the program keeps using the raw text. A
 * call shapes its strings with display(), runs the stock widget, then reports the raw label to the
 * Recorder, which must happen before another item is submitted because it reads ImGui's last item.
 * The multi-line field takes a longer path: ImGui lays it out and edits it in an invisible colour,
 * and paint_field then draws shaped lines and a cursor from ImGui's own window and edit state. The
 * functions keep no state of their own and need a current ImGui context.
 */
#include "window/gui.h"

#include <imgui_internal.h>

#include <algorithm>

#include "window/context.h"
#include "window/recorder.h"
#include "window/text.h"

namespace gui {
namespace {

using window::Recorder;
using window::text::display;

// Resolves against the style as it is at the call, so a colour that is pushed at that moment is
// the one returned.
ImU32 colour_of(ImGuiCol col) { return ImGui::GetColorU32(col); }

// Lets ImGui grow a std::string it edits in place. BufTextLen is the wanted length without the
// terminator, so typing a 16th byte into a string of capacity 15 arrives here as a resize to 16.
int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* value = static_cast<std::string*>(data->UserData);
    value->resize(static_cast<std::size_t>(data->BufTextLen));
    // The resize may have moved the storage. ImGui goes on writing through Buf, so it has to be
    // pointed at the new block.
    data->Buf = value->data();
  }
  return 0;
}

// Must run just before the field is submitted, because SetKeyboardFocusHere applies to the next
// item. Without a current context nothing is focused.
void take_focus(std::string_view label) {
  window::Context* ctx = window::current();
  if (ctx != nullptr && ctx->take_focus_request(label)) ImGui::SetKeyboardFocusHere();
}

// Paints the text of the multi-line field `id` that was just submitted, as
// ImGui places it (one line per FontSize, at the field's text origin minus its
// scroll, clipped to the field) but in its shaped form, and its cursor. The
// shaped form of a line advances like its raw code points (marks have no
// advance), so ImGui's cursor and selection, measured on the raw text, stay
// on the shaped glyphs.
void paint_field(ImGuiID id, const std::string& value, ImU32 ink, ImGuiInputTextFlags flags) {
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  // A multi-line field is a child window of the current window, and the newest child is the one
  // just submitted. When ImGui skipped the field, the last child has another id or there is none,
  // and nothing is painted.
  if (parent->DC.ChildWindows.empty() || parent->DC.ChildWindows.back()->ChildId != id) return;
  ImGuiWindow* field = parent->DC.ChildWindows.back();
  if (field->Hidden || field->SkipItems) return;
  const ImGuiContext& g = *GImGui;
  ImGuiInputTextState* state = ImGui::GetInputTextState(id);
  // The edit state outlives the focus, so the active id is checked as well. Without that, a field
  // that lost the focus would keep its cursor and horizontal scroll here.
  const bool active = state != nullptr && g.ActiveId == id;
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  // Horizontal scroll lives in the edit state, vertical scroll in the child window. A field at x
  // 100 with window padding 8, frame padding 4 and a scroll of 30 starts its text at 82.
  const ImVec2 origin(field->Pos.x + field->WindowPadding.x + pad.x - (active ? state->ScrollX : 0.0f),
                      field->Pos.y + field->WindowPadding.y + pad.y - field->Scroll.y);
  const ImRect clip = field->InnerClipRect;
  const float line_height = g.FontSize;
  ImDrawList* list = field->DrawList;
  // False replaces the list's current clip rectangle instead of intersecting with it.
  list->PushClipRect(clip.Min, clip.Max, false);
  float y = origin.y;
  std::size_t start = 0;
  // The test is <= so that an empty last line gets its turn. For "a\n" start runs 0, 2, 3: the
  // line "a", the empty line, then the end. An empty value makes one pass and draws nothing.
  while (start <= value.size() && y < clip.Max.y) {
    const std::size_t end = std::min(value.find('\n', start), value.size());
    // Lines above the visible part are not shaped or drawn, but y still advances past them.
    if (y + line_height > clip.Min.y && end > start) {
      list->AddText(g.Font, g.FontSize, ImVec2(origin.x, y), ink,
                    display(std::string_view(value).substr(start, end - start)));
    }
    start = end + 1;
    y += line_height;
  }
  // The cursor where ImGui puts it: after the raw advances of its line.
  const bool blink_on = !g.IO.ConfigInputTextCursorBlink || (active && state->CursorAnim <= 0.0f) ||
                        (active && ImFmod(state->CursorAnim, 1.20f) <= 0.80f);
  // A cursor that has just moved has CursorAnim at or below 0 and shows at once. After that it is
  // on for 0.8 of every 1.2 seconds: at 2.1 the remainder is 0.9, so it is off.
  if (active && (flags & ImGuiInputTextFlags_ReadOnly) == 0 && blink_on) {
    // The cursor counts wide characters of TextW, not bytes of value, so the cursor maths below
    // stays in TextW throughout.
    const int cursor = std::clamp(state->Stb.cursor, 0, state->CurLenW);
    const ImWchar* text = state->TextW.Data;
    int line_start = cursor;
    while (line_start > 0 && text[line_start - 1] != '\n') --line_start;
    int line = 0;
    // Counts the line breaks before the cursor's line. In "ab\ncd" with the cursor at 4,
    // line_start is 3, line is 1, and x becomes the advance of "c".
    for (int i = 0; i < line_start; ++i) line += text[i] == '\n' ? 1 : 0;
    float x = 0;
    // Glyph advances are stored for the size the font was loaded at, so they are scaled to the
    // size in use.
    const float scale = g.FontSize / g.Font->FontSize;
    for (int i = line_start; i < cursor; ++i) x += g.Font->GetCharAdvance(text[i]) * scale;
    const ImVec2 at = ImFloor(ImVec2(origin.x + x, origin.y + static_cast<float>(line + 1) * line_height));
    list->AddLine(ImVec2(at.x, at.y - line_height + 0.5f), ImVec2(at.x, at.y - 1.5f), ink);
  }
  list->PopClipRect();
}

}  // namespace

void text(std::string_view s) {
  const char* shaped = display(s);
  ImGui::TextUnformatted(shaped);
  Recorder::record_last_item("label", s);
}

// The item is recorded inside text(), while the colour is still pushed.
void text_coloured(ImU32 colour, std::string_view s) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  text(s);
  ImGui::PopStyleColor();
}

void text_disabled(std::string_view s) { text_coloured(colour_of(ImGuiCol_TextDisabled), s); }

void text_wrapped(std::string_view s, float wrap_width) {
  // The true asks display() for the form meant for wrapping, which can break between Thai words.
  const char* shaped = display(s, true);
  // ImGui wants a position in the window, not a width: a cursor at 30 and a width of 200 wrap at
  // 230. Zero means the right edge of the content region.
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
  // An unselected row has no fill of its own, so its background is recorded as 0.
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
  // With the menu open, ImGui's current window is already the popup, so the label's rectangle is
  // passed on explicitly. EndMenu belongs only to a call that returned true.
  if (Recorder::active() != nullptr) {
    Recorder::record("menu", label, g.LastItemData.Rect.Min, g.LastItemData.Rect.Max, colour_of(ImGuiCol_Text));
  }
  return open;
}

bool menu_item(std::string_view label, std::string_view shortcut, bool selected, bool enabled) {
  // display() pointers stay valid for the whole frame.
  const char* shaped_shortcut = shortcut.empty() ? nullptr : display(shortcut);
  // A null shortcut leaves the shortcut column blank.
  const bool clicked = ImGui::MenuItem(display(label), shaped_shortcut, selected, enabled);
  Recorder::record_last_item("menu_item", label);
  return clicked;
}

bool begin_combo(std::string_view label, std::string_view preview, ImGuiComboFlags flags) {
  const char* shaped_preview = display(preview);
  const bool open = ImGui::BeginCombo(display(label), shaped_preview, flags);
  ImGuiContext& g = *GImGui;
  // As in begin_menu, an open combo has made its popup the current window. The rectangle is that
  // of the combo's own item.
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

// An open node has to be closed with TreePop, unless the flags stop it from pushing.
bool tree_node(std::string_view label, ImGuiTreeNodeFlags flags) {
  const bool open = ImGui::TreeNodeEx(display(label), flags);
  Recorder::record_last_item("tree", label);
  return open;
}

// ImGui::End is due whatever this returns. The window is recorded even when it is collapsed, by
// its outer rectangle: position (10, 20) and size 300 by 200 give a far corner of (310, 220).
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
  // Has to happen before EndTooltip, while the tooltip is still the current window. One tooltip
  // leaves two records, the "label" from text() and this one.
  if (Recorder* r = Recorder::active(); r != nullptr) {
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    Recorder::record("tooltip", s, pos, ImVec2(pos.x + size.x, pos.y + size.y), colour_of(ImGuiCol_Text),
                     colour_of(ImGuiCol_PopupBg));
  }
  ImGui::EndTooltip();
}

// Tests the item submitted last, so call it directly after the widget it explains.
void item_tooltip(std::string_view s) {
  if (ImGui::IsItemHovered()) tooltip(s);
}

bool input_text(std::string_view label, std::string* value, ImGuiInputTextFlags flags, std::string_view hint) {
  take_focus(label);
  const char* shaped_label = display(label);
  flags |= ImGuiInputTextFlags_CallbackResize;
  bool changed = false;
  if (hint.empty()) {
    // The size passed to ImGui includes the terminator, which std::string stores beyond its
    // capacity: capacity 15 gives a buffer of 16 bytes. Beyond that resize_string grows the
    // string.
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
  // ImGui edits and measures the raw text, but it would draw its code points
  // one by one. It draws them (and its cursor, which shares their colour)
  // invisibly; the shaped text and the cursor are painted over them below.
  const ImU32 ink = colour_of(ImGuiCol_Text);
  // ink is read before the transparent colour is pushed; read afterwards, it would be invisible
  // too.
  const char* shown_label = display(label);
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
  const bool changed = ImGui::InputTextMultiline(shown_label, value->data(), value->capacity() + 1, size, flags,
                                                 resize_string, value);
  ImGui::PopStyleColor();
  Recorder::record_last_item("input", label, colour_of(ImGuiCol_FrameBg));
  // Runs before any other item is submitted, since GetItemID names the last one. The value already
  // holds this frame's edits.
  paint_field(ImGui::GetItemID(), *value, ink, flags);
  // ImGui drew the visible label in the transparent colour as well, so it is painted again. It
  // ends at the item's right edge: an edge at 500 and a width of 80 put it at 420. A label that is
  // all "##id" measures 0 and is skipped.
  const ImVec2 label_size = ImGui::CalcTextSize(shown_label, nullptr, true);
  if (label_size.x > 0) {
    const ImVec2 label_at(ImGui::GetItemRectMax().x - label_size.x,
                          ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
    ImGui::GetWindowDrawList()->AddText(label_at, ink, shown_label, ImGui::FindRenderedTextEnd(shown_label));
  }
  return changed;
}

void progress_bar(float fraction, ImVec2 size, std::string_view overlay) {
  // ImGui prints a percentage when the overlay is null, so an empty overlay is passed as an empty
  // string.
  ImGui::ProgressBar(fraction, size, overlay.empty() ? "" : display(overlay));
  Recorder::record_last_item("progress", overlay, colour_of(ImGuiCol_PlotHistogram));
}

// Measures with the current font and size, the same ones draw_text paints with. A negative
// wrap_width measures without wrapping.
ImVec2 calc_text_size(std::string_view s, float wrap_width) {
  return ImGui::CalcTextSize(display(s, wrap_width >= 0), nullptr, false, wrap_width);
}

void draw_text(ImDrawList* list, ImVec2 pos, ImU32 colour, std::string_view s, float wrap_width) {
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), pos, colour, display(s, wrap_width > 0), nullptr, wrap_width);
}

}  // namespace gui
