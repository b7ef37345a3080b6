// The app-list pages' card states, counts and filter over the Desktop's app
// entries; and the Home page's assistant card.
#include "main/app_pages.h"

#include <imgui.h>

#include <algorithm>

#include "kit/pages.h"
#include "kit/visual.h"
#include "main/desktop.h"
#include "packages/release.h"
#include "window/fonts.h"
#include "window/style.h"
#include "window/widgets.h"

namespace pages {

// Both the installed app and the release must be present before their versions are read, so an app
// with no known release never counts as having an update.
bool update_available(const AppEntry& entry) {
  return entry.installed && entry.release && version_newer(entry.release->version, entry.installed->version);
}

// Applies to a single catalog id, and stops applying once that app has a release or is installed.
bool in_development(const AppEntry& entry) {
  return entry.spec.id == "anything" && !entry.installed && !entry.release;
}

// The tests run in order of priority. An installed app never reaches the release texts, and a
// newer release alone does not change its status: only the employee access check on its version
// decides between the two installed texts.
std::string_view card_status(const AppEntry& entry, std::size_t pending_checks) {
  if (entry.installed)
    return platform::supports_employee_access(entry.spec.id, entry.installed->version) ? "ติดตั้งแล้ว" : "ต้องอัปเดต";
  if (entry.release) return "พร้อมติดตั้ง";
  if (in_development(entry)) return "กำลังพัฒนา";
  // Reached with neither an install nor a release. The count is not tied to this entry, so while
  // it is above zero the card reads as still being checked.
  return pending_checks != 0 ? "กำลังตรวจสอบ" : "เตรียมรุ่น";
}

// These totals ignore the search and the category, so they can exceed the number of cards shown
// returns. Nothing, unlike 0, means that the page has no count at all.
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

// Returns positions in apps, in ascending order, not copies; they go stale if the list is
// reordered or shrinks. The search text is lowered once here instead of once for each app.
std::vector<std::size_t> shown(const std::vector<AppEntry>& apps, Page page, std::uint8_t category,
                               std::string_view search) {
  // A category chosen on Home or All apps does not narrow the other pages, which would otherwise
  // hide installed apps or updates.
  const bool by_category = page == Page::Home || page == Page::AllApps;
  const std::string needle = lower(search);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const AppEntry& e = apps[i];
    if (!contains_lowered(e.spec, needle)) continue;
    // ALL_CATEGORIES stands for no filter and is tested before the comparison; another number that
    // matches no category leaves the list empty.
    if (by_category && category != ALL_CATEGORIES && static_cast<std::uint8_t>(e.spec.category) != category) continue;
    if (page == Page::Installed && !e.installed) continue;
    if (page == Page::Updates && !update_available(e)) continue;
    out.push_back(i);
  }
  return out;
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

// The click is kept in a local and acted on after the frame is closed, so the page changes only
// once the card is fully drawn.
void Desktop::assistant_entry(window::Context&) {
  const float width = ImGui::GetContentRegionAvail().x;
  widgets::FrameStyle style;
  style.inner = widgets::Margin::all(18);
  style.fill = window::style::rgb(0x131a29);
  style.radius = 12;
  style.stroke = widgets::Stroke{1, window::style::rgb(0x2b364a)};
  style.min_size = ImVec2(width, 0);
  widgets::Frame frame(style);
  // 36 is the inner margin of 18 on both sides; the floor keeps a very narrow window from giving a
  // negative width.
  const float inner = std::max(width - 36, 0.0f);
  const visual::Button button = visual::button(CARD_BUTTON, true);
  bool clicked = false;
  if (pages::assistant_card_wide(inner)) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // 175 is the button's 150 plus 25 of space. A card 700 wide has 664 inside: the texts take 489
    // and the button starts at 514.
    const float block = inner - 175;
    // Grouping the texts makes them one item, so the rectangle read after the group ends gives
    // their total height.
    ImGui::BeginGroup();
    // ImGui takes the wrap position in window coordinates, not as a width, so the cursor's x is
    // added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + block);
    card_texts(block);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const float height = ImGui::GetItemRectSize().y;
    const ImVec2 bottom = ImGui::GetCursorScreenPos();
    // Centres the button on the texts: a block 78 high puts it 20 down. A block lower than the
    // button's 38 leaves it at the top.
    ImGui::SetCursorScreenPos(ImVec2(top.x + inner - 150, top.y + std::max((height - 38) * 0.5f, 0.0f)));
    clicked = button.show_sized(ImVec2(150, 38)).clicked;
    // Placing the button moved the cursor below it, which may be above the end of the texts. The
    // lower of the two is taken so that the frame encloses both.
    ImGui::SetCursorScreenPos(ImVec2(bottom.x, std::max(bottom.y, ImGui::GetCursorScreenPos().y)));
    ImGui::Dummy(ImVec2(0, 0));
  } else {
    card_texts(inner);
    pages::gap(12);
    // With the button under the texts, it keeps its natural size instead of the fixed 150 x 38.
    clicked = button.show().clicked;
  }
  frame.end();
  if (clicked) page = Page::Assistant;
}
