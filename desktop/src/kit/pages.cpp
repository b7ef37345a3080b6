// What the pages share: names, counts, the search and the filter, layout
// numbers and small layout helpers; and the Home page's assistant card.
#include "kit/pages.h"

#include <imgui_internal.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "host/world.h"
#include "kit/visual.h"
#include "main/desktop.h"
#include "packages/release.h"
#include "window/gui.h"
#include "window/recorder.h"
#include "window/style.h"
#include "window/widgets.h"

namespace pages {
namespace {

using window::style::rgb;

struct PageName {
  std::string_view sidebar;
  std::string_view title;
};

constexpr std::array<PageName, 6> NAMES = {{
    {"พื้นที่ของคุณ", "สตูดิโอของคุณ"},
    {"ทุกโปรแกรม", "ทุกโปรแกรม"},
    {"ติดตั้งแล้ว", "ติดตั้งแล้ว"},
    {"อัปเดต", "อัปเดตแอป"},
    {"คลาวด์ของฉัน", "คลาวด์ของฉัน"},
    {"ผู้ช่วย Tovana", "ผู้ช่วย Tovana"},
}};

const PageName& name_of(Page page) { return NAMES[std::min<std::size_t>(static_cast<std::size_t>(page), 5)]; }

constexpr std::string_view PREFIX = "Tovana ";

}  // namespace

std::string_view sidebar_label(Page page) { return name_of(page).sidebar; }
std::string_view title(Page page) { return name_of(page).title; }

std::string_view short_name(std::string_view name) {
  if (name.size() > 6 && name.substr(0, PREFIX.size()) == PREFIX) return name.substr(PREFIX.size());
  return name;
}

std::string programs_address(std::string_view web_host, std::string_view app_id) {
  return "https://" + std::string(web_host) + "/programs/" + std::string(app_id) + "/";
}

bool update_available(const AppEntry& entry) {
  return entry.installed && entry.release && version_newer(entry.release->version, entry.installed->version);
}

bool in_development(const AppEntry& entry) {
  return entry.spec.id == "anything" && !entry.installed && !entry.release;
}

std::string_view card_status(const AppEntry& entry, std::size_t pending_checks) {
  if (entry.installed)
    return platform::supports_employee_access(entry.spec.id, entry.installed->version) ? "ติดตั้งแล้ว" : "ต้องอัปเดต";
  if (entry.release) return "พร้อมติดตั้ง";
  if (in_development(entry)) return "กำลังพัฒนา";
  return pending_checks != 0 ? "กำลังตรวจสอบ" : "เตรียมรุ่น";
}

std::optional<std::size_t> count(const std::vector<AppEntry>& apps, Page page) {
  switch (page) {
    case Page::Home:
    case Page::AllApps:
      return apps.size();
    case Page::Installed:
      return static_cast<std::size_t>(
          std::count_if(apps.begin(), apps.end(), [](const AppEntry& e) { return e.installed.has_value(); }));
    case Page::Updates:
      return static_cast<std::size_t>(std::count_if(apps.begin(), apps.end(), update_available));
    case Page::Cloud:
    case Page::Assistant:
      break;
  }
  return std::nullopt;
}

std::string lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

// `needle` is the search text in lower case; empty matches every app.
bool contains_lowered(const catalog::AppSpec& app, const std::string& needle) {
  if (needle.empty()) return true;
  return lower(app.name).find(needle) != std::string::npos ||
         lower(app.description).find(needle) != std::string::npos;
}

}  // namespace

bool matches(const catalog::AppSpec& app, std::string_view search) { return contains_lowered(app, lower(search)); }

std::vector<std::size_t> shown(const std::vector<AppEntry>& apps, Page page, std::uint8_t category,
                               std::string_view search) {
  const bool by_category = page == Page::Home || page == Page::AllApps;
  const std::string needle = lower(search);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const AppEntry& e = apps[i];
    if (!contains_lowered(e.spec, needle)) continue;
    if (by_category && category != ALL_CATEGORIES && static_cast<std::uint8_t>(e.spec.category) != category) continue;
    if (page == Page::Installed && !e.installed) continue;
    if (page == Page::Updates && !update_available(e)) continue;
    out.push_back(i);
  }
  return out;
}

int grid_columns(float width) {
  const int c = static_cast<int>(std::floor((width + GRID_GAP) / 242.0f));
  return std::clamp(c, 1, 5);
}

float card_width(float width, int columns) {
  return std::max((width - static_cast<float>(columns - 1) * GRID_GAP) / static_cast<float>(columns), 0.0f);
}

float card_contents_width(float card) { return std::max(card - 32.0f, 160.0f); }

float search_width(float available) { return std::clamp(available - 178.0f, 180.0f, 450.0f); }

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
  const float factor = std::min(side / std::max(px.x, 1.0f), side / std::max(px.y, 1.0f));
  ImGui::Image(texture->id(), ImVec2(px.x * factor, px.y * factor));
}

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
  ImGui::Dummy(ImVec2(0, 0));
  return bottom;
}

bool section(std::string_view text, float width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID id = window->GetID(text.data(), text.data() + text.size());
  ImGuiStorage* storage = ImGui::GetStateStorage();
  bool open = storage->GetBool(id, false);
  if (window->SkipItems) return open;
  const float height = ImGui::GetFontSize() + 8;
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + width, pos.y + height));
  ImGui::ItemSize(bb.GetSize());
  if (!ImGui::ItemAdd(bb, id)) return open;
  bool hovered = false, held = false;
  if (ImGui::ButtonBehavior(bb, id, &hovered, &held)) {
    open = !open;
    storage->SetBool(id, open);
  }
  ImDrawList* list = window->DrawList;
  if (hovered || held)
    list->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(held ? ImGuiCol_HeaderActive : ImGuiCol_HeaderHovered), 4);
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  const float arrow = ImGui::GetFontSize() * 0.7f;
  ImGui::RenderArrow(list, ImVec2(pos.x + 2, pos.y + (height - arrow) * 0.5f), colour,
                     open ? ImGuiDir_Down : ImGuiDir_Right, 0.7f);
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

namespace {

constexpr std::string_view CARD_BADGE = "TOVANA AI";
constexpr std::string_view CARD_TITLE = "เริ่มจากสิ่งที่อยากสร้าง";
constexpr std::string_view CARD_SUBTITLE = "คุยกับ DeepSeek และทำงานต่อใน Photo, Film และ Vector";
constexpr std::string_view CARD_BUTTON = "เปิดผู้ช่วย";

// The card's texts, top to bottom, wrapped at `width`.
void card_texts(float width) {
  using window::fonts::Family;
  using window::style::rgb;
  pages::label(CARD_BADGE, Family::Display, 10, rgb(0x82d9ff));
  pages::gap(5);
  pages::label(CARD_TITLE, Family::Display, 20, rgb(0xf2f7ff), width);
  pages::gap(4);
  pages::label(CARD_SUBTITLE, Family::Proportional, 12.5f, rgb(0xa4adca), width);
}

}  // namespace

bool pages::assistant_card_wide(float inner_width) { return inner_width >= 560; }

void Desktop::assistant_entry(window::Context&) {
  const float width = ImGui::GetContentRegionAvail().x;
  widgets::FrameStyle style;
  style.inner = widgets::Margin::all(18);
  style.fill = window::style::rgb(0x131a29);
  style.radius = 12;
  style.stroke = widgets::Stroke{1, window::style::rgb(0x2b364a)};
  style.min_size = ImVec2(width, 0);
  widgets::Frame frame(style);
  const float inner = std::max(width - 36, 0.0f);
  const visual::Button button = visual::button(CARD_BUTTON, true);
  bool clicked = false;
  if (pages::assistant_card_wide(inner)) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float block = inner - 175;
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + block);
    card_texts(block);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const float height = ImGui::GetItemRectSize().y;
    const ImVec2 bottom = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(top.x + inner - 150, top.y + std::max((height - 38) * 0.5f, 0.0f)));
    clicked = button.show_sized(ImVec2(150, 38)).clicked;
    ImGui::SetCursorScreenPos(ImVec2(bottom.x, std::max(bottom.y, ImGui::GetCursorScreenPos().y)));
    ImGui::Dummy(ImVec2(0, 0));
  } else {
    card_texts(inner);
    pages::gap(12);
    clicked = button.show().clicked;
  }
  frame.end();
  if (clicked) page = Page::Assistant;
}
