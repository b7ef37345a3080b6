// The Assistant page's frame and conversation: header, arrangement, the
// scrolling bubbles with their actions, the live progress, the composer with
// its Enter rule and length limit, and the status line.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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


// Unicode white space (the White_Space property).
bool white_space(char32_t c) {
  // The ranges include both ends. U+200B, the zero-width space, lacks the White_Space property and
  // lies just outside the 0x2000 range, so it counts as text.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point at `at` (invalid bytes count as one non-space).
char32_t code_point_at(std::string_view s, std::size_t at, std::size_t* length) {
  // The caller must pass `at` below s.size(), since the byte is read unchecked; the loops in
  // trim_message test this first.
  const auto b = static_cast<unsigned char>(s[at]);
  // The lead byte's high bits give the length: 0xE3 >> 4 is 14, so three bytes. A stray
  // continuation byte matches no pattern and counts as one.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is read as a single byte, so the loop below stays
  // inside the view.
  if (at + n > s.size()) n = 1;
  // Keeps the lead byte's payload bits: for three bytes the mask is 0xFF >> 4, or 0x0F. E3 80 80
  // then becomes 0x3, 0xC0 and finally 0x3000, the ideographic space.
  char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  *length = n;
  // A lone byte 0x85 or 0xA0 would otherwise equal the white space characters U+0085 or U+00A0 and
  // be trimmed; the replacement character is not a space.
  return n == 1 && b >= 0x80 ? 0xFFFD : c;
}

// Gives the focused text field `id` new text, as if typed over the old one,
// with the cursor at its end; ImGui keeps a focused field's own copy and
// would otherwise write the old text back.
void replace_field_text(ImGuiID id, const std::string& text) {
  // Null when ImGui's text state belongs to another field; there is then no private copy to
  // overwrite.
  ImGuiInputTextState* state = ImGui::GetInputTextState(id);
  if (state == nullptr) return;
  // The byte count plus a terminator is enough room, because UTF-8 never decodes to more wide
  // units than it has bytes.
  state->TextW.resize(static_cast<int>(text.size()) + 1);
  const char* end = nullptr;
  state->CurLenW = ImTextStrFromUtf8(state->TextW.Data, state->TextW.Size, text.data(), text.data() + text.size(), &end);
  // Taken from where the conversion stopped, so both lengths describe the same stretch of text.
  state->CurLenA = static_cast<int>(end - text.data());
  state->TextA.resize(static_cast<int>(text.size()) + 1);
  std::memcpy(state->TextA.Data, text.data(), text.size());
  state->TextA[static_cast<int>(text.size())] = 0;
  state->TextAIsValid = true;
  // The cursor counts wide characters, hence CurLenW and not the byte length. Equal start and end
  // mean that nothing is selected, so the next key does not replace a stale range.
  state->Stb.cursor = state->Stb.select_start = state->Stb.select_end = state->CurLenW;
  // Forgets the column remembered for the up and down keys, which belonged to the old text.
  state->Stb.has_preferred_x = 0;
  state->CursorAnimReset();
}

}  // namespace

namespace assistant {

// Trims in one forward pass, because UTF-8 is simplest to decode from the front. "  a b \n" gives
// start 2 and end 5, hence "a b"; the space inside is kept. Text of white space alone gives an
// empty string.
std::string trim_message(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = 0;
    if (!white_space(code_point_at(text, start, &n))) break;
    start += n;
  }
  std::size_t end = start;
  for (std::size_t at = start; at < text.size();) {
    std::size_t n = 0;
    const bool space = white_space(code_point_at(text, at, &n));
    at += n;
    // Moves only past characters that are not spaces, so inner gaps are included once more text
    // follows and trailing ones are left out.
    if (!space) end = at;
  }
  return std::string(text.substr(start, end - start));
}

}  // namespace assistant

// Takes the width of the page's content, not of the window. At exactly 1040 the side panel is
// shown and the conversation gets 1040 - 266 = 774.
bool chat_wide(float width) { return width >= 1040; }

// Enter in the focused composer sends. An input-method composition should
// keep Enter from sending, but this window layer cannot see one: GLFW 3.3
// reports no composition (preedit) events at all, and under X11 it opens
// its input context with XIMPreeditNothing, so the input method draws the
// composition in a window of its own and hands the program only the
// committed text. `composing` therefore never becomes true here. Nor does
// the input method keep its keys from the page: GLFW 3.3 reports a key
// press when it first sees it, whether or not XFilterEvent gives it to the
// input method, so an Enter that ends a composition arrives here as a plain
// Enter and sends what the composer holds.
bool take_enter(window::Context& ctx, bool focused, bool composing) {
  // Without focus the key presses are left alone, so Enter keeps its meaning for other parts of
  // the window.
  if (!focused || composing || ctx.key_presses().empty()) return false;
  constexpr std::uint8_t held = window::MOD_ALT | window::MOD_COMMAND | window::MOD_SHIFT | window::MOD_SUPER;
  // Matching presses are removed, not just noticed, and several in one frame still make one send.
  // Shift+Enter does not match and remains for the new line; repeats are refused so that holding
  // Enter down does not send again.
  return ctx.remove_key_presses([](const window::KeyPress& press) {
           return !press.repeat && (press.modifiers & held) == 0 &&
                  (press.is(ImGuiKey_Enter) || press.is(ImGuiKey_KeyPadEnter));
         }) > 0;
}

// Draws both the finished steps of a bubble and the live progress. `status` is read only while
// working, so finished lists pass an empty one; callers that draw several lists must separate
// their ImGui IDs.
void progress_details(const std::vector<assistant::Step>& steps, bool working, std::string_view status,
                      bool english) {
  std::string title(working ? texts::WORKING(english) : texts::DONE_TITLE(english));
  if (!steps.empty()) title += " · " + std::to_string(steps.size());
  bool open = false;
  {
    window::fonts::Use font(Family::Proportional, 11);
    ImGui::PushStyleColor(ImGuiCol_Text, SECONDARY);
    // Live progress starts open, the steps of a finished answer start closed.
    open = gui::collapsing_header(title + "##progress", working ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    ImGui::PopStyleColor();
  }
  // A closed header hides the spinner and the status line as well as the steps.
  if (!open) return;
  for (const assistant::Step& step : steps) {
    if (step.done)
      pages::label(texts::DONE_BADGE(english), Family::Proportional, 10, ACCENT);
    else
      pages::label(texts::STATUS_BADGE(english), Family::Proportional, 10, SECONDARY);
    ImGui::SameLine();
    // The floor of 40 keeps the wrap width positive when hardly any room is left beside the badge.
    pages::label(step.label, Family::Proportional, 11, SECONDARY, std::max(ImGui::GetContentRegionAvail().x, 40.0f));
  }
  if (working) {
    widgets::spinner(12);
    ImGui::SameLine();
    pages::label(status, Family::Proportional, 12, PRIMARY, std::max(ImGui::GetContentRegionAvail().x, 40.0f));
  }
}

// Draws one frame from top to bottom. Events are taken in first, New chat is applied before the
// conversation is drawn, and a change of target is handled last, so the bubbles are not cleared
// while they are being walked.
void ChatPage::show(window::Context& ctx) {
  pump();
  // A click on TH or EN changes `english` in the middle of the header. This copy keeps the
  // header's texts in one language for the frame; the page below uses the new one at once.
  const bool header_english = english;
  ChatRequests requests;

  // Header: title and subtitle at the left; TH, EN and New chat at the right.
  {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::BeginGroup();
    pages::label(texts::TITLE(header_english), Family::Display, 23, PRIMARY);
    pages::label(texts::SUBTITLE(header_english), Family::Proportional, 13, SECONDARY);
    ImGui::EndGroup();
    const float height = ImGui::GetItemRectSize().y;
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const visual::Button new_chat_button = visual::button(texts::NEW_CHAT(header_english), false);
    // The width is computed ahead of drawing because the language choices to its left are placed
    // by it.
    const float button_width = std::max(
        76.0f, pages::text_size(texts::NEW_CHAT(header_english), Family::Display, 14).x + ImGui::GetStyle().FramePadding.x * 2);
    const float th = gui::calc_text_size("TH").x, en = gui::calc_text_size("EN").x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Counts back from the right edge: the button, a gap of 9, EN, the item spacing, then TH.
    float x = top.x + width - button_width - 9 - en - spacing - th;
    const float label_height = ImGui::GetTextLineHeight();
    ImGui::SetCursorScreenPos(ImVec2(x, top.y + (height - label_height) * 0.5f));
    if (gui::selectable("TH##language", !english, 0, ImVec2(th, 0))) english = false;
    ImGui::SameLine();
    if (gui::selectable("EN##language", english, 0, ImVec2(en, 0))) english = true;
    x = top.x + width - button_width;
    // The floor of 0 keeps the button from rising above the header when the titles are less than
    // 33 high.
    ImGui::SetCursorScreenPos(ImVec2(x, top.y + std::max((height - 33) * 0.5f, 0.0f)));
    if (new_chat_button.show_sized(ImVec2(button_width, 0), !busy).clicked) requests.new_chat = true;
    // Continues below whichever side of the header reaches lower. The empty item that follows
    // makes ImGui count the moved cursor in the layout.
    ImGui::SetCursorScreenPos(ImVec2(after.x, std::max(after.y, ImGui::GetCursorScreenPos().y)));
    ImGui::Dummy(ImVec2(0, 0));
  }
  if (requests.new_chat) new_chat();

  pages::gap(17);
  // Remembered so that a change made while the page is drawn can be noticed at the end of the
  // frame.
  const std::uint8_t shown_target = target;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const bool wide = chat_wide(avail.x);
  if (!wide) {
    widgets::FrameStyle style;
    style.fill = PANEL;
    style.stroke = widgets::Stroke{1, BORDER};
    style.radius = 10;
    style.inner = widgets::Margin{12, 12, 9, 9};
    style.min_size = ImVec2(avail.x, 0);
    widgets::Frame frame(style);
    workspace_strip();
    frame.end();
    pages::gap(12);
  }
  const ImVec2 rest = ImGui::GetContentRegionAvail();
  const float row_height = std::max(rest.y, 220.0f);
  // Reserves 266 at the right: a gap of 18 and 248 for the side panel. Without the panel the
  // conversation may use the full width.
  const float area = wide ? std::max(rest.x - 266, 220.0f) : std::max(rest.x, 220.0f);
  const float column = std::min(area, 860.0f);
  // Centres the column and rounds to 1/32 of a unit. An area of 1000 holds a column of 860 at left
  // 70; an offset of 70.51 would become 70.5.
  const float left = std::round(std::max((area - column) / 2, 0.0f) * 32) / 32;
  const ImVec2 row_top = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(row_top.x + left, row_top.y));
  ImGui::BeginGroup();
  conversation(ctx, column);
  ImGui::EndGroup();
  if (wide) {
    ImGui::SetCursorScreenPos(ImVec2(row_top.x + area + 18, row_top.y));
    workspace(ctx, row_height);
  }

  if (target != shown_target) target_changed();
  // Keeps frames coming while a request runs, so events are pumped and the spinner turns without
  // any input.
  if (busy) ctx.request_repaint_after(std::chrono::milliseconds(100));
}

// Clicks in the bubbles are collected in `requests` and carried out after drawing, since sending
// or retrying can change the list that the loop still refers to.
void ChatPage::conversation(window::Context& ctx, float width) {
  ChatRequests requests;
  // Found from the newest bubble backwards. A failed bubble counts as an answer too, so Undo can
  // appear on it; superseded ones count as neither.
  std::optional<std::size_t> last_answer, last_failure;
  for (std::size_t i = bubbles.size(); i-- > 0;) {
    const Bubble& b = bubbles[i];
    if (!last_answer && !b.from_user && !b.superseded) last_answer = i;
    if (!last_failure && b.failed && !b.superseded) last_failure = i;
    if (last_answer && last_failure) break;
  }

  // The conversation, following new content while the view is at its end.
  const float scroll_height = std::max(ImGui::GetContentRegionAvail().y - 142, 115.0f);
  if (ImGui::BeginChild("##assistant-conversation", ImVec2(width, scroll_height), false,
                        ImGuiWindowFlags_NoSavedSettings)) {
    // Must be read before the content is drawn, because new text raises the maximum. A reader who
    // has scrolled up is left where they are.
    const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1;
    const float inner = ImGui::GetContentRegionAvail().x;
    if (bubbles.empty()) {
      empty_state(ctx, inner);
    } else {
      for (std::size_t i = 0; i < bubbles.size(); ++i) {
        const Bubble& b = bubbles[i];
        pages::gap(b.from_user ? 18 : 10);
        // A bubble out of view takes the height it had when last drawn at
        // this width, without laying its text out again.
        if (bubble_heights.size() != bubbles.size() || bubble_width != inner) {
          // One changed count or width discards every stored height; 0 means not measured, which
          // forces a full draw.
          bubble_heights.assign(bubbles.size(), 0.0f);
          bubble_width = inner;
        }
        if (bubble_heights[i] > 0 && !ImGui::IsRectVisible(ImVec2(inner, bubble_heights[i]))) {
          ImGui::Dummy(ImVec2(inner, bubble_heights[i]));
          continue;
        }
        const float top = ImGui::GetCursorPosY();
        // Gives each bubble its own ID scope, so that buttons with equal labels do not collide.
        ImGui::PushID(static_cast<int>(i));
        if (b.superseded) {
          bool open = false;
          {
            window::fonts::Use font(Family::Proportional, 11);
            ImGui::PushStyleColor(ImGuiCol_Text, SECONDARY);
            ImGui::PushID("recovered");
            open = gui::collapsing_header(texts::SUPERSEDED(english));
            ImGui::PopID();
            ImGui::PopStyleColor();
          }
          if (open) pages::label(b.text, Family::Proportional, 12, SECONDARY, inner);
          ImGui::PopID();
          // The cursor already stands past the item spacing. It is taken off because the
          // placeholder drawn for a hidden bubble adds the spacing itself; otherwise the list
          // would jump while scrolling.
          bubble_heights[i] = ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y;
          continue;
        }
        // This local hides the page's stored width of the same name. With inner at 800 an
        // employee's bubble is 704 wide and moves 96 to the right; answers fill the row.
        const float bubble_width = b.from_user ? std::max(0.88f * inner, 180.0f) : inner;
        if (b.from_user) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(inner - bubble_width, 0.0f));
        widgets::FrameStyle style;
        style.fill = b.from_user ? USER_FILL : CARD_FILL;
        style.stroke = widgets::Stroke{1, b.failed ? FAILED_BORDER : BORDER};
        style.radius = 12;
        style.inner = widgets::Margin{16, 16, 13, 13};
        style.min_size = ImVec2(bubble_width, 0);
        widgets::Frame frame(style);
        const float content = std::max(bubble_width - 32, 100.0f);
        ImGui::BeginGroup();
        if (b.from_user)
          pages::label(texts::USER_CAPTION(english), Family::Display, 10, ACCENT);
        else if (b.failed)
          pages::label(texts::FAILURE_CAPTION(english), Family::Display, 10, WARNING);
        else
          pages::label(texts::ANSWER_CAPTION, Family::Display, 10, ACCENT);
        pages::gap(5);
        pages::label(b.text, Family::Proportional, 14.5f, PRIMARY, content);
        if (!b.steps.empty()) {
          pages::gap(10);
          ImGui::PushID("completed-steps");
          ImGui::PushID(static_cast<int>(i));
          ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + content);
          progress_details(b.steps, false, {}, english);
          ImGui::PopTextWrapPos();
          ImGui::PopID();
          ImGui::PopID();
        }
        if (!b.from_user) {
          pages::gap(10);
          bool first = true;
          // Puts the actions on one row: the first starts it, later ones continue it, whichever of
          // them are shown.
          auto next = [&] {
            if (!first) ImGui::SameLine();
            first = false;
          };
          if (b.failed) {
            // An empty optional equals no index, so without an open failure no bubble gets the
            // button.
            if (last_failure == i && can_retry && !busy) {
              next();
              if (visual::button(texts::TRY_AGAIN(english), false).show().clicked) requests.retry = true;
              next();
              pages::label(texts::TRY_AGAIN_NOTE(english), Family::Proportional, 10, SECONDARY);
            }
          } else {
            next();
            const std::string_view copy = copied == i ? texts::COPIED(english) : texts::COPY(english);
            if (gui::small_button(std::string(copy) + "##copy")) {
              ctx.set_clipboard_text(b.text);
              copied = i;
            }
          }
          if (last_answer == i && can_undo && !busy) {
            next();
            const std::string undo =
                std::string(texts::UNDO(english)) + " · " + std::string(texts::display_word(target));
            if (gui::small_button(undo + "##undo")) requests.undo = true;
          }
          // An older failure may have no action at all; the empty item then closes off the gap
          // drawn above.
          if (first) ImGui::Dummy(ImVec2(0, 0));
        }
        ImGui::EndGroup();
        frame.end();
        ImGui::PopID();
        bubble_heights[i] = ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y;
      }
    }
    if (busy) {
      pages::gap(12);
      progress_details(steps, true, status, english);
    }
    pages::gap(12);
    ImGui::Dummy(ImVec2(0, 0));
    if (at_end) ImGui::SetScrollHereY(1.0f);
  }
  // ImGui requires this call even when BeginChild returned false.
  ImGui::EndChild();

  // The composer.
  pages::gap(10);
  // Has to equal the ID the field gets below, so no ID may be pushed around the field without
  // doing the same here; otherwise focus is never recognised.
  const ImGuiID composer = ImGui::GetID(assistant::COMPOSER_ID.data(),
                                        assistant::COMPOSER_ID.data() + assistant::COMPOSER_ID.size());
  const bool focused = ImGui::GetActiveID() == composer;
  // A difference means that something other than the field changed the draft since it was drawn,
  // such as send() emptying it.
  if (focused && input != drawn_input) replace_field_text(composer, input);
  if (take_enter(ctx, focused, composing)) requests.send = true;
  {
    widgets::FrameStyle style;
    style.fill = PANEL;
    style.stroke = widgets::Stroke{1, focused ? ACCENT : BORDER};
    style.radius = 12;
    style.inner = widgets::Margin{14, 14, 10, 10};
    style.min_size = ImVec2(width, 0);
    widgets::Frame frame(style);
    const float field_width = std::max(width - 28, 40.0f);
    {
      window::fonts::Use font(Family::Proportional, 14);
      const float rows = ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2;
      const ImVec2 at = ImGui::GetCursorScreenPos();
      gui::input_text_multiline(assistant::COMPOSER_ID, &input, ImVec2(field_width, rows));
      drawn_input = input;
      if (input.empty()) {
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        gui::draw_text(ImGui::GetWindowDrawList(), ImVec2(at.x + pad.x, at.y + pad.y), SECONDARY,
                       texts::COMPOSER_HINT(english));
      }
    }
    pages::gap(7);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const visual::Button action = busy ? visual::button(texts::STOP(english), false)
                                       : visual::button(texts::SEND(english), true);
    const float button_width = std::max(
        76.0f, pages::text_size(action.text(), Family::Display, 14).x + ImGui::GetStyle().FramePadding.x * 2);
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + (33 - 14) * 0.5f));
    pages::label(texts::KEY_HINT(english), Family::Proportional, 10, SECONDARY);
    ImGui::SetCursorScreenPos(ImVec2(row.x + field_width - button_width, row.y));
    if (busy) {
      if (action.show_sized(ImVec2(button_width, 0)).clicked) pause();
    } else {
      // Uses the same trimming as send(), so the button is enabled only for a draft with text.
      // Enter bypasses the button, which is why send() tests again.
      const bool ready = !assistant::trim_message(input).empty();
      if (action.show_sized(ImVec2(button_width, 0), ready).clicked) requests.send = true;
    }
    frame.end();
  }

  if (requests.retry) {
    if (auto error = dispatch(assistant::JobKind{assistant::JobKind::Retry{}}, ctx.repaint_handle())) status = *error;
  }
  if (requests.undo) {
    if (auto error = dispatch(assistant::JobKind{assistant::JobKind::Undo{}}, ctx.repaint_handle())) status = *error;
  }
  // An Enter pressed during a request is consumed but sends nothing, and the draft is kept.
  if (requests.send && !busy) send(ctx);
  if (!status.empty() && !busy) {
    pages::gap(5);
    pages::label(status, Family::Proportional, 11, SECONDARY, width);
  }
}

void ChatPage::send(window::Context& ctx) {
  std::string text = assistant::trim_message(input);
  if (text.empty()) return;
  // Counts UTF-8 bytes, not characters: a Thai letter takes three, so Thai text reaches the limit
  // with fewer letters. A message of exactly the limit passes.
  if (text.size() > assistant::MESSAGE_LIMIT) {
    status = std::string(texts::TOO_LONG(english));
    return;
  }
  // Done here because dispatch keeps the steps for a message; the old ones would otherwise be
  // attached to the new answer.
  steps.clear();
  bubbles.push_back(Bubble{text, {}, true, false, false});
  input.clear();
  copied.reset();
  // The question is already in the list, so a refused start is shown as a failure bubble beneath
  // it and not in the status line.
  if (auto error = dispatch(assistant::JobKind{assistant::JobKind::Message{std::move(text)}}, ctx.repaint_handle()))
    complete_response(bubbles, steps, packages::fail(std::move(*error)), false);
}
