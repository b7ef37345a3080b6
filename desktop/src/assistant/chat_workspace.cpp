// What the Assistant page says about its target and how it helps to start:
// the target picker, the workspace side panel (wide arrangement), the
// workspace strip (narrow arrangement), the empty state with its suggestion
// cards, and the task buttons.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "assistant/chat_page.h"
#include "assistant/chat_style.h"
#include "assistant/chat_texts.h"
#include "kit/pages.h"
#include "kit/visual.h"
#include "window/fonts.h"
#include "window/gui.h"
#include "window/recorder.h"
#include "window/style.h"
#include "window/widgets.h"

namespace {

using window::fonts::Family;
namespace texts = assistant::page_texts;
using namespace assistant::colours;


// Draws the page's side content anew on each frame from the state of ChatPage: target, english,
// busy, snapshot and bubbles. The wide panel and the narrow strip share target_picker, which
// writes target; the headline, notes and suggestions are looked up from it. Task buttons and
// suggestion cards both end in suggest, which fills the input and asks for keyboard focus but
// sends nothing. The snapshot is optional, and so are some of its facts, so these are drawn just
// when they are present.
std::string picker_text(std::uint8_t target, bool english) {
  return std::string(texts::display_word(target)) + " · " + std::string(texts::picker_note(target)(english));
}

// "Selected:" and the count.
std::string selection_text(std::uint64_t count, bool english) {
  return std::string(texts::SELECTED(english)) + " " + std::to_string(count);
}

// Submits an item one pixel high after the line, so the layout cursor moves on below it.
void separator(float width) {
  pages::separator_line(width);
  ImGui::Dummy(ImVec2(width, 1));
}

}  // namespace

void ChatPage::target_picker() {
  // While a job is busy the target can't be changed. EndDisabled must run on every path, whereas
  // EndCombo belongs only to an opened combo.
  ImGui::BeginDisabled(busy);
  // The same 190 is used for the recorded rectangle below and for the picker's slot in
  // workspace_strip; change them together.
  ImGui::SetNextItemWidth(190);
  const std::string shown = picker_text(target, english);
  // Read before the combo is submitted, since submitting it moves the cursor.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Noted under the text it shows, for finding it by what it reads.
  window::Recorder::record("picker", shown, at, ImVec2(at.x + 190, at.y + ImGui::GetFrameHeight()), PRIMARY);
  if (gui::begin_combo("##assistant-target", shown)) {
    for (std::uint8_t t = 0; t < 4; ++t) {
      // The number after "##target" gives each row its own ImGui ID without being part of the
      // visible text.
      if (gui::selectable(picker_text(t, english) + "##target" + std::to_string(t), t == target)) target = t;
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
}

void ChatPage::suggest(window::Context& ctx, std::string_view prompt) {
  // Replaces whatever the employee had typed, so the prompt can still be edited before it is sent.
  input.assign(prompt);
  ctx.request_focus(assistant::COMPOSER_ID);
}

void ChatPage::workspace(window::Context& ctx, float height) {
  // ImGui needs EndChild whether or not BeginChild returns true; only the contents depend on the
  // result.
  if (ImGui::BeginChild("##assistant-workspace", ImVec2(242, height), false,
                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysUseWindowPadding)) {
    widgets::FrameStyle style;
    style.fill = PANEL;
    style.stroke = widgets::Stroke{1, BORDER};
    style.radius = 12;
    style.inner = widgets::Margin::all(16);
    widgets::Frame frame(style);
    // The 32 is the frame's inner margin of 16 on both sides. With 226 available the text gets
    // min(194, 210) = 194.
    const float width = std::min(ImGui::GetContentRegionAvail().x - 32, 210.0f);
    ImGui::BeginGroup();
    // An item without height that keeps the group at full width even when its labels are short.
    ImGui::Dummy(ImVec2(width, 0));
    pages::label(texts::PANEL_HEADING(english), Family::Display, 11, SECONDARY);
    pages::gap(10);
    target_picker();
    pages::gap(12);
    // Target is read after the picker has run, so a new choice already shows here in the same
    // frame.
    pages::label(texts::headline(target)(english), Family::Display, 14, PRIMARY, width);
    pages::gap(5);
    pages::label(texts::explanation(target)(english), Family::Proportional, 12, SECONDARY, width);
    pages::gap(14);
    separator(width);
    pages::gap(12);
    pages::label(texts::SNAPSHOT_HEADING(english), Family::Display, 10, SECONDARY);
    pages::gap(7);
    if (!snapshot) {
      pages::label(texts::NOT_INSPECTED(english), Family::Proportional, 12, PRIMARY, width);
      pages::label(texts::NOT_INSPECTED_NOTE(english), Family::Proportional, 11, SECONDARY, width);
    } else {
      const assistant::Workspace& w = *snapshot;
      std::string_view document = w.title;
      // A missing document is tested before an empty title, so a snapshot with neither says that
      // there is no document.
      if (w.has_document == false)
        document = texts::NO_DOCUMENT(english);
      else if (w.title.empty())
        document = texts::NO_TITLE(english);
      pages::label(document, Family::Proportional, 13, PRIMARY, width);
      pages::label(std::string(texts::display_word(w.target)) + " " + w.version, Family::Proportional, 10, SECONDARY,
                   width);
      // Tests for presence, not for the value: no pill when the state is unknown, "unsaved" for
      // true and "saved" for false.
      if (w.dirty) {
        pages::gap(6);
        visual::pill(*w.dirty ? texts::UNSAVED_PANEL(english) : texts::SAVED(english), *w.dirty);
      }
      // Presence again: a known count of 0 is still shown.
      if (w.selection_count) {
        pages::gap(5);
        pages::label(selection_text(*w.selection_count, english), Family::Proportional, 11, SECONDARY);
      }
      pages::gap(5);
      pages::label(texts::SNAPSHOT_NOTE(english), Family::Proportional, 10, SECONDARY, width);
    }
    if (target == 2 || target == 3) {
      pages::gap(8);
      pages::label(texts::command_note(target)(english), Family::Proportional, 10, SECONDARY, width);
    }
    // The tasks come from the same list as the cards of empty_state and appear once the
    // conversation has bubbles.
    if (!bubbles.empty()) {
      pages::gap(14);
      separator(width);
      pages::gap(12);
      pages::label(texts::TASKS_HEADING(english), Family::Display, 11, SECONDARY, width);
      pages::gap(8);
      widgets::ButtonStyle task;
      task.fill = CARD_FILL;
      task.stroke = widgets::Stroke{1, BORDER};
      task.radius = 7;
      task.text_colour = PRIMARY;
      task.family = Family::Proportional;
      task.font_size = 12;
      task.min_size = ImVec2(width, 34);
      for (const texts::Suggestion& s : texts::suggestions(target, english)) {
        ImGui::BeginDisabled(busy);
        const bool clicked = widgets::button(std::string(s.title) + "##task", task, ImVec2(width, 34)).clicked;
        ImGui::EndDisabled();
        if (clicked) suggest(ctx, s.prompt);
        pages::gap(5);
      }
    }
    pages::gap(12);
    separator(width);
    pages::gap(12);
    pages::label(texts::SERVICE_CAPTION, Family::Display, 10, ACCENT);
    pages::gap(5);
    pages::label(texts::SERVICE_NOTE(english), Family::Proportional, 11, SECONDARY, width);
    ImGui::EndGroup();
    // The group is closed first so that the frame encloses a finished item, and the frame ends
    // while its child window is still current.
    frame.end();
  }
  ImGui::EndChild();
}

// Builds rows of items, each a size measured up front and a closure that draws it. pages::flow
// places them within the width and returns the lower edge of the row.
void ChatPage::workspace_strip() {
  const float width = ImGui::GetContentRegionAvail().x;
  // Looked up before the picker runs, because flow needs its size. A target chosen in this frame
  // therefore changes the strip's headline on the next one.
  const std::string_view headline = texts::headline(target)(english);
  std::vector<pages::FlowItem> row;
  row.push_back({pages::text_size(texts::STRIP_LABEL(english), Family::Proportional, 12),
                 [this] { pages::label(texts::STRIP_LABEL(english), Family::Proportional, 12, SECONDARY); }});
  row.push_back({ImVec2(190, ImGui::GetFrameHeight()), [this] { target_picker(); }});
  row.push_back({pages::text_size(headline, Family::Proportional, 11),
                 [headline] { pages::label(headline, Family::Proportional, 11, SECONDARY); }});
  const float bottom = pages::flow(row, width, ImVec2(6, 4));
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, bottom));
  // An empty item after the cursor jump, so that ImGui counts the new position in the window's
  // content size.
  ImGui::Dummy(ImVec2(0, 0));
  if (!snapshot) return;
  const assistant::Workspace& w = *snapshot;
  pages::gap(5);
  std::string summary = std::string(texts::LAST_REQUEST(english)) + " · " + std::string(texts::display_word(w.target)) +
                        " " + w.version + " · ";
  summary += w.has_document == false ? std::string(texts::NO_DOCUMENT(english)) : w.title;
  pages::label(summary, Family::Proportional, 11, SECONDARY, width);
  std::vector<pages::FlowItem> facts;
  if (w.dirty) {
    const std::string_view text = *w.dirty ? texts::UNSAVED_STRIP(english) : texts::SAVED(english);
    const bool dirty = *w.dirty;
    const ImVec2 size = pages::text_size(text, Family::Proportional, 11);
    // The slot is larger than the text to hold the pill: a text of 40 by 12 reserves 54 by 20.
    facts.push_back({ImVec2(size.x + 14, size.y + 8), [text, dirty] { visual::pill(text, dirty); }});
  }
  if (w.selection_count) {
    const std::string text = selection_text(*w.selection_count, english);
    facts.push_back({pages::text_size(text, Family::Proportional, 11),
                     [text] { pages::label(text, Family::Proportional, 11, SECONDARY); }});
  }
  // With no known facts the second row is left out, and takes no space.
  if (!facts.empty()) {
    const float end = pages::flow(facts, width, ImVec2(8, 4));
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, end));
    ImGui::Dummy(ImVec2(0, 0));
  }
}

// Draws the card first, because its size is known only afterwards, then lays an invisible button
// over the finished rectangle. Returns true in the frame of the click.
bool suggestion_card(float width, std::string_view title, std::string_view subtitle) {
  widgets::FrameStyle style;
  style.fill = CARD_FILL;
  style.stroke = widgets::Stroke{1, BORDER};
  style.radius = 10;
  style.inner = widgets::Margin::all(14);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImRect rect;
  {
    widgets::Frame frame(style);
    // Takes off the 14 margin on both sides but keeps at least 80: a width of 300 gives 272, a
    // width of 90 gives 80.
    const float content = std::max(width - 28, 80.0f);
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(content, 0));
    pages::label(title, Family::Display, 14, PRIMARY, content);
    pages::gap(6);
    pages::label(subtitle, Family::Proportional, 11.5f, SECONDARY, content);
    ImGui::EndGroup();
    // Fills up short cards. A text group 40 high gets 54 - 40 - 8 = 6 more.
    if (ImGui::GetItemRectSize().y < 54) ImGui::Dummy(ImVec2(content, 54 - ImGui::GetItemRectSize().y - 8));
    rect = frame.end();
  }
  // The whole card is one widget that takes clicks and keyboard focus.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(rect.Min);
  // Every card's button is called "##card", so the title tells them apart; two cards with equal
  // titles in one window would share an ID.
  ImGui::PushID(title.data(), title.data() + title.size());
  const bool clicked = ImGui::InvisibleButton("##card", rect.GetSize());
  ImGui::PopID();
  // Hover and focus refer to the last submitted item, so both are read before anything else is
  // drawn.
  const bool hovered = ImGui::IsItemHovered();
  const bool focused = ImGui::IsItemFocused();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // The outline also marks keyboard focus, which the mouse cursor can't show.
  if (hovered || focused) ImGui::GetWindowDrawList()->AddRect(rect.Min, rect.Max, ACCENT, 10, 0, 1);
  window::Recorder::record("card", title, rect.Min, rect.Max, PRIMARY, CARD_FILL);
  // Returns to the left edge and below the card, whichever of the frame's or the button's end is
  // lower.
  ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(after.y, rect.Max.y + ImGui::GetStyle().ItemSpacing.y)));
  ImGui::Dummy(ImVec2(0, 0));
  return clicked;
}

void ChatPage::empty_state(window::Context& ctx, float width) {
  pages::gap(24);
  pages::label(texts::EMPTY_TITLE(english), Family::Display, 28, PRIMARY, width);
  pages::gap(8);
  pages::label(texts::EMPTY_SUBTITLE(english), Family::Proportional, 14, SECONDARY, width);
  pages::gap(24);
  const auto& list = texts::suggestions(target, english);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Two columns share the width: 610 with a spacing of 10 gives 300 each. A width below the
  // spacing gives 0 instead of a negative size.
  const float column = std::max((width - spacing) / 2, 0.0f);
  for (std::size_t row = 0; row < 2; ++row) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    float bottom = top.y;
    for (std::size_t col = 0; col < 2; ++col) {
      // Indexes 0 to 3 are read without a check, so the list needs at least four suggestions for
      // each target.
      const texts::Suggestion& s = list[row * 2 + col];
      // Both cards start at the row's top; with columns of 300 and a spacing of 10 the second
      // begins 310 to the right.
      ImGui::SetCursorScreenPos(ImVec2(top.x + col * (column + spacing), top.y));
      ImGui::BeginGroup();
      if (suggestion_card(column, s.title, s.subtitle)) suggest(ctx, s.prompt);
      ImGui::EndGroup();
      // The taller card decides where the next row starts, so the rows can't overlap.
      bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    }
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
    ImGui::Dummy(ImVec2(0, 0));
    pages::gap(10);
  }
  pages::gap(12);
  pages::label(texts::EMPTY_HINT(english), Family::Proportional, 11, SECONDARY, width);
}
