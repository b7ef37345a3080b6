// What the pages share: names, the search, layout numbers and small layout
// helpers.
#include "kit/pages.h"

#include <imgui_internal.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "window/gui.h"
#include "window/recorder.h"
#include "window/style.h"

namespace pages {
namespace {

using window::style::rgb;

struct PageName {
  std::string_view sidebar;
  std::string_view title;
};

// Rows are picked by the numeric value of Page, so their order must follow that enum.
constexpr std::array<PageName, 6> NAMES = {{
    {"พื้นที่ของคุณ", "สตูดิโอของคุณ"},
    {"ทุกโปรแกรม", "ทุกโปรแกรม"},
    {"ติดตั้งแล้ว", "ติดตั้งแล้ว"},
    {"อัปเดต", "อัปเดตแอป"},
    {"คลาวด์ของฉัน", "คลาวด์ของฉัน"},
    {"ผู้ช่วย Tovana", "ผู้ช่วย Tovana"},
}};

// A value past the table takes the last row, so a Page added without a row here shows the
// assistant's names instead of reading beyond the array.
const PageName& name_of(Page page) { return NAMES[std::min<std::size_t>(static_cast<std::size_t>(page), 5)]; }

constexpr std::string_view PREFIX = "Tovana ";

}  // namespace

std::string_view sidebar_label(Page page) { return name_of(page).sidebar; }
std::string_view title(Page page) { return name_of(page).title; }

std::string_view short_name(std::string_view name) {
  // The prefix is 7 bytes with its space, so "Tovana Photo" gives "Photo" and a bare "Tovana "
  // gives an empty view. The result points into the caller's text and lives no longer than it.
  if (name.size() > 6 && name.substr(0, PREFIX.size()) == PREFIX) return name.substr(PREFIX.size());
  return name;
}

std::string programs_address(std::string_view web_host, std::string_view app_id) {
  return "https://" + std::string(web_host) + "/programs/" + std::string(app_id) + "/";
}

std::string lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// `needle` is the search text in lower case; empty matches every app.
bool contains_lowered(const catalog::AppSpec& app, const std::string& needle) {
  if (needle.empty()) return true;
  // The app's texts are lowered again on each call; only the needle is prepared once. A needle
  // that still holds capitals can match nothing here.
  return lower(app.name).find(needle) != std::string::npos ||
         lower(app.description).find(needle) != std::string::npos;
}

bool matches(const catalog::AppSpec& app, std::string_view search) { return contains_lowered(app, lower(search)); }

int grid_columns(float width) {
  // A column is a card of at least 228 plus a gap of 14, which makes 242. The last column has no
  // gap after it, so one is added to the width first: 1000 gives 1014 / 242 = 4.19, so 4 columns,
  // and card_width then gives (1000 - 42) / 4 = 239.5.
  const int c = static_cast<int>(std::floor((width + GRID_GAP) / 242.0f));
  // The lower bound also protects card_width, which divides by the column count and needs at least
  // 1.
  return std::clamp(c, 1, 5);
}

float card_width(float width, int columns) {
  return std::max((width - static_cast<float>(columns - 1) * GRID_GAP) / static_cast<float>(columns), 0.0f);
}

float card_contents_width(float card) { return std::max(card - 32.0f, 160.0f); }

// An available width of 500 gives 322; the field stops growing at 628 and stops shrinking at 358.
float search_width(float available) { return std::clamp(available - 178.0f, 180.0f, 450.0f); }

// ImGui has already moved the cursor down by the item spacing after the last item, so that is
// taken back before n is added. With a spacing of 8, a gap of 2 moves the cursor up by 6.
void gap(float n) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + n); }

void label(std::string_view text, window::fonts::Family family, float size, ImU32 colour, float wrap) {
  window::fonts::Use font(family, size);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  if (wrap > 0)
    gui::text_wrapped(text, wrap);
  else
    gui::text(text);
  ImGui::PopStyleColor();
}

ImVec2 text_size(std::string_view text, window::fonts::Family family, float size) {
  window::fonts::Use font(family, size);
  return gui::calc_text_size(text);
}

void fitted_image(const window::Texture& texture, float side) {
  if (!texture) return;
  const ImVec2 px = texture->size();
  // The smaller ratio makes both sides fit: 512 x 256 in a side of 64 gives min(0.125, 0.25), so
  // 64 x 32. Small pictures are enlarged the same way. The floor of 1 avoids dividing by zero.
  const float factor = std::min(side / std::max(px.x, 1.0f), side / std::max(px.y, 1.0f));
  ImGui::Image(texture->id(), ImVec2(px.x * factor, px.y * factor));
}

// Each line takes two passes: the first finds which items fit and the tallest height, the second
// draws them, since centring needs that height beforehand. Positions come from the given sizes
// alone, so a size must match what its draw call produces. An empty list returns the cursor's own
// y.
float flow(const std::vector<FlowItem>& items, float width, ImVec2 spacing) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float bottom = origin.y;
  std::size_t first = 0;
  float top = origin.y;
  while (first < items.size()) {
    // The items of this line: as many as fit, at least one.
    std::size_t end = first;
    float x = 0, height = 0;
    while (end < items.size()) {
      const float w = items[end].size.x;
      // The first item is taken even when it is too wide; otherwise the outer loop would never
      // advance. x already includes the spacing after earlier items: with width 200, spacing 8 and
      // items of 90, 90 and 30, the second ends at 188 and fits, the third would end at 226 and
      // wraps.
      if (end > first && x + w > width) break;
      x += w + spacing.x;
      height = std::max(height, items[end].size.y);
      ++end;
    }
    float left = origin.x;
    for (std::size_t i = first; i < end; ++i) {
      ImGui::SetCursorScreenPos(ImVec2(left, top + (height - items[i].size.y) * 0.5f));
      items[i].draw();
      left += items[i].size.x + spacing.x;
    }
    bottom = top + height;
    top = bottom + spacing.y;
    first = end;
  }
  // The cursor goes below the last line, as after any item.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom));
  // Moving the cursor alone does not extend the bounds of the window or group; an empty item makes
  // ImGui count the new position.
  ImGui::Dummy(ImVec2(0, 0));
  return bottom;
}

bool section(std::string_view text, float width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The id is hashed with the current ID stack, so equal labels need different scopes to open
  // separately; the app cards push their app id for this.
  const ImGuiID id = window->GetID(text.data(), text.data() + text.size());
  ImGuiStorage* storage = ImGui::GetStateStorage();
  bool open = storage->GetBool(id, false);
  if (window->SkipItems) return open;
  const float height = ImGui::GetFontSize() + 8;
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + width, pos.y + height));
  // The row's space is reserved before the clipping test, so a header scrolled out of view keeps
  // its height. The early return below still reports the stored state, so the caller goes on
  // laying out the body and the scroll length stays steady.
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, id)) return open;
  bool hovered = false, held = false;
  if (ImGui::ButtonBehavior(bb, id, &hovered, &held)) {
    open = !open;
    // The new state is stored and also returned by this call, so the body appears or disappears in
    // the frame of the click.
    storage->SetBool(id, open);
  }
  ImDrawList* list = window->DrawList;
  if (hovered || held)
    list->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(held ? ImGuiCol_HeaderActive : ImGuiCol_HeaderHovered), 4);
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  const float arrow = ImGui::GetFontSize() * 0.7f;
  ImGui::RenderArrow(list, ImVec2(pos.x + 2, pos.y + (height - arrow) * 0.5f), colour,
                     open ? ImGuiDir_Down : ImGuiDir_Right, 0.7f);
  // The row is 8 taller than the font, so 4 above the text centres it. At font size 14 the row is
  // 22 high, the arrow 9.8 wide and the text starts 17.8 from the left.
  gui::draw_text(list, ImVec2(pos.x + arrow + 8, pos.y + 4), colour, text);
  window::Recorder::record("header", text, bb.Min, bb.Max, colour);
  return open;
}

void separator_line(float width) {
  const auto& stroke = window::style::visuals().noninteractive.stroke;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y + 0.5f), ImVec2(at.x + width, at.y + 0.5f), stroke.colour,
                                      stroke.width);
}

}  // namespace pages

bool pages::assistant_card_wide(float inner_width) { return inner_width >= 560; }
