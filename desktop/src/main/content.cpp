// The content area: the four app-list pages (Home, All Apps, Installed,
// Updates) with their header, the Home picture and assistant card, the
// category chips, the notice, the count line and the grid of app cards; and
// the hand-over to the My Cloud and assistant pages.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kit/pages.h"
#include "kit/visual.h"
#include "main/app_pages.h"
#include "main/desktop.h"
#include "window/fonts.h"
#include "window/gui.h"
#include "window/style.h"
#include "window/widgets.h"

namespace {

using window::style::rgb;
using Family = window::fonts::Family;

constexpr std::string_view SUBTITLE = "เลือกเครื่องมือสำหรับงานชิ้นต่อไปของคุณ";
constexpr std::string_view CHECK_UPDATES = "ตรวจสอบอัปเดต";
constexpr std::string_view ALL = "ทั้งหมด";
constexpr std::string_view PROGRAMS = " โปรแกรม";
constexpr std::string_view CHECKING_VERSIONS = "กำลังตรวจสอบรุ่นสำหรับเครื่องนี้";
constexpr std::string_view CHECKING_LIST = "กำลังตรวจสอบรายการแอป…";
constexpr std::string_view NO_UPDATES = "ไม่มีอัปเดตที่ยืนยันได้ในขณะนี้";
constexpr std::string_view EMPTY = "ยังไม่มีแอปในรายการนี้";
constexpr std::string_view SEE_ALL = "ดูทุกโปรแกรม";

// Each channel: base × (1 − t) + accent × t, truncated; opaque.
ImU32 mix(ImU32 base, ImU32 accent, float t) {
  auto channel = [&](int shift) {
    const float a = static_cast<float>((base >> shift) & 0xFF);
    const float b = static_cast<float>((accent >> shift) & 0xFF);
    return static_cast<int>(std::clamp(a * (1 - t) + b * t, 0.0f, 255.0f));
  };
  return IM_COL32(channel(IM_COL32_R_SHIFT), channel(IM_COL32_G_SHIFT), channel(IM_COL32_B_SHIFT), 255);
}

// The pointer is over `rect` in the current window (as clipped).
bool pointer_over(const ImRect& rect) {
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         ImGui::IsMouseHoveringRect(rect.Min, rect.Max);
}

// The Home picture over the header rectangle H: the right 72 % of H at full
// height, fading in over the first quarter of its width, cropped around
// its middle, with the rounded corners of the header's surface.
void paint_hero_picture(ImDrawList* list, const ImRect& h, const window::Texture& picture) {
  const ImVec2 s(std::max(0.72f * h.GetWidth(), 1.0f), std::max(h.GetHeight(), 1.0f));
  const ImVec2 p(h.Max.x - s.x, h.Max.y - s.y);  // top-left of the picture's rectangle
  const float k = std::min(1.5f * s.y / s.x, 0.9f);
  // The same fan as the surface: the centre and 36 outline vertices.
  const widgets::Mesh shape = visual::rounded_surface(h, 0, 0);
  list->PushTextureID(picture->id());
  const unsigned base = list->_VtxCurrentIdx;
  list->PrimReserve(static_cast<int>(shape.indices.size()), static_cast<int>(shape.vertices.size()));
  for (const widgets::Vertex& v : shape.vertices) {
    const float u = std::clamp((v.pos.x - p.x) / s.x, 0.0f, 1.0f);
    const float tv = ((v.pos.y - p.y) / s.y - 0.5f) * k + 0.48f;
    const float fade = std::clamp((v.pos.x - p.x) / (0.25f * s.x), 0.0f, 1.0f);
    // ImGui blends with straight alpha: white at alpha a shows the picture
    // at a / 255, as premultiplied (a, a, a, a) does in a premultiplied
    // pipeline.
    const int a = static_cast<int>(fade * 228.0f);
    list->PrimWriteVtx(v.pos, ImVec2(u, tv), IM_COL32(255, 255, 255, a));
  }
  for (std::uint32_t i : shape.indices) list->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
  list->PopTextureID();
}

}  // namespace

void Desktop::content(window::Context& ctx) {
  const native_auth::Account* who = account();
  switch (page) {
    case Page::Cloud: {
      // The page is bound to the signed-in account; another account, or
      // none, starts it afresh with a new listing.
      if (who == nullptr) {
        if (cloud.account) cloud.reset();
        return;
      }
      if (!cloud.account || *cloud.account != who->id) {
        if (cloud.account) cloud.reset();
        cloud.account = who->id;
        cloud.load(ctx);
      }
      cloud.take_replies();
      cloud.recheck_admission();
      const CloudActions actions = cloud.show(ctx, textures);
      if (actions.app_changed) {
        cloud.search.clear();
        cloud.load(ctx);
      } else if (actions.refresh) {
        cloud.load(ctx);
      }
      return;
    }
    case Page::Assistant:
      if (who == nullptr) return;
      chat.account_changed(who->id);
      chat.show(ctx);
      return;
    case Page::Home:
    case Page::AllApps:
    case Page::Installed:
    case Page::Updates:
      break;
  }
  // A scroll area, vertical only, as large as the content area.
  if (ImGui::BeginChild("##app-list", ImGui::GetContentRegionAvail(), false, ImGuiWindowFlags_NoSavedSettings))
    content_body(ctx);
  ImGui::EndChild();
}

void Desktop::content_body(window::Context& ctx) {
  const bool home = page == Page::Home;
  const float width = ImGui::GetContentRegionAvail().x;

  // The page header, with the hero behind it on Home.
  {
    widgets::FrameStyle style;
    style.inner = widgets::Margin::all(14);
    style.min_size = ImVec2(width, home ? 88 + 28 : 0);
    widgets::Frame frame(style);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float inner = width - 28;
    const float column_height = 25 + 3 + 14;
    const visual::Button refresh_button = visual::button(CHECK_UPDATES, false);
    const float button_height = 33;
    const float row = std::max(column_height, button_height);
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + (row - column_height) * 0.5f));
    ImGui::BeginGroup();
    pages::label(pages::title(page), Family::Display, 25, rgb(0xf2f7ff));
    pages::gap(3);
    pages::label(SUBTITLE, Family::Proportional, 14, rgb(0xa4adca));
    ImGui::EndGroup();
    const float button_width =
        std::max(76.0f, pages::text_size(CHECK_UPDATES, Family::Display, 14).x + ImGui::GetStyle().FramePadding.x * 2);
    ImGui::SetCursorScreenPos(ImVec2(top.x + inner - button_width, top.y + (row - button_height) * 0.5f));
    if (refresh_button.show(pending_checks == 0 && !job).clicked) refresh();
    const window::Texture galaxy = home ? textures.get("tovana-galaxy") : nullptr;
    frame.end([&](ImDrawList* list, const ImRect& h) {
      if (!home) return;
      widgets::paint_mesh(list, visual::rounded_surface(h, rgb(0x131b2c), rgb(0x0c1321)));
      if (galaxy) paint_hero_picture(list, h, galaxy);
    });
  }
  pages::gap(10);

  // Home: the assistant card.
  if (home) {
    assistant_entry(ctx);
    pages::gap(12);
    if (page == Page::Assistant) return;
  }

  // Home and All Apps: the category chips.
  if (home || page == Page::AllApps) {
    std::vector<pages::FlowItem> chips;
    auto chip = [&](std::string_view text, std::uint8_t value) {
      const ImVec2 extent = pages::text_size(text, Family::Display, 14);
      const ImVec2 size(std::max(extent.x + 20, 60.0f), std::max(extent.y + 10, 31.0f));
      chips.push_back({size, [this, text, value] {
                         if (visual::filter(text, category == value).clicked) category = value;
                       }});
    };
    chip(ALL, ALL_CATEGORIES);
    for (const catalog::AppCategory c : catalog::CATEGORIES) chip(catalog::label(c), static_cast<std::uint8_t>(c));
    pages::flow(chips, width, ImVec2(7, 7));
    pages::gap(9);
  }

  // The notice.
  if (notice) {
    widgets::FrameStyle style;
    style.inner = widgets::Margin::all(12);
    style.fill = rgb(0x1e2a3f);
    style.radius = 10;
    widgets::Frame frame(style);
    gui::text_wrapped(*notice, width - 24);
    frame.end();
    pages::gap(12);
  }

  const std::vector<std::size_t> entries = pages::shown(apps, page, category, search);

  // The count line.
  {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    pages::label(std::to_string(entries.size()) + std::string(PROGRAMS), Family::Display, 14, rgb(0xf2f7ff));
    if (pending_checks != 0) {
      const ImVec2 end = ImGui::GetItemRectMax();
      ImGui::SetCursorScreenPos(ImVec2(end.x + 8, start.y));
      widgets::spinner();
      ImGui::SameLine(0, 8);
      ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, start.y + 0.5f));
      pages::label(CHECKING_VERSIONS, Family::Proportional, 13, rgb(0xa4adca));
    }
  }
  pages::gap(5);

  // Nothing to show: why, and on Installed and Updates the way to all apps.
  if (entries.empty()) {
    pages::gap(25);
    const std::string_view why = pending_checks != 0 ? CHECKING_LIST : page == Page::Updates ? NO_UPDATES : EMPTY;
    gui::text_wrapped(why, width);
    if (page == Page::Installed || page == Page::Updates) {
      if (visual::button(SEE_ALL, true).show().clicked) page = Page::AllApps;
    }
    return;
  }

  // The grid: rows of c cards, 14 apart.
  const int columns = pages::grid_columns(width);
  const float card = pages::card_width(width, columns);
  const float left = ImGui::GetCursorScreenPos().x;
  for (std::size_t first = 0; first < entries.size(); first += static_cast<std::size_t>(columns)) {
    const float top = ImGui::GetCursorScreenPos().y;
    float bottom = top;
    const std::size_t end = std::min(entries.size(), first + static_cast<std::size_t>(columns));
    for (std::size_t k = first; k < end; ++k) {
      const std::size_t index = entries[k];
      const AppEntry& entry = apps[index];
      ImGui::SetCursorScreenPos(ImVec2(left + static_cast<float>(k - first) * (card + pages::GRID_GAP), top));
      AppCardInputs in;
      in.width = card;
      in.spec = &entry.spec;
      in.installed = entry.installed;
      in.in_development = pages::in_development(entry);
      in.status = pages::card_status(entry, pending_checks);
      in.update_available = pages::update_available(entry);
      in.release_present = entry.release.has_value();
      if (entry.release) in.changelog = entry.release->changelog;
      in.index = index;
      const ImU32 accent = visual::app_accent(entry.spec.id);

      widgets::FrameStyle style;
      style.inner = widgets::Margin::all(16);
      style.radius = 14;
      style.min_size = ImVec2(pages::card_contents_width(card) + 32, 198 + 32);
      widgets::Frame frame(style);
      app_card(ctx, in);
      const ImRect f = frame.end([&](ImDrawList* list, const ImRect& rect) {
        const bool hovered = pointer_over(rect);
        widgets::FrameStyle shadow;
        shadow.radius = 14;
        shadow.shadow = widgets::Shadow{ImVec2(0, 4), 12, 0, IM_COL32(0, 0, 0, 22)};
        widgets::paint_frame(list, rect, shadow);
        widgets::paint_mesh(list, visual::rounded_surface(rect, mix(rgb(0x131a29), accent, hovered ? 0.085f : 0.045f),
                                                          rgb(0x101624)));
        widgets::FrameStyle stroke;
        stroke.radius = 14;
        stroke.stroke = widgets::Stroke{1, rgb(0x2b364a)};
        widgets::paint_frame(list, rect, stroke);
        const ImU32 line = (accent & ~IM_COL32_A_MASK) | (static_cast<ImU32>(hovered ? 110 : 40) << IM_COL32_A_SHIFT);
        list->AddLine(ImVec2(rect.Min.x + 21, rect.Min.y + 1), ImVec2(rect.Max.x - 21, rect.Min.y + 1), line, 1);
      });
      bottom = std::max(bottom, f.Max.y);
    }
    ImGui::SetCursorScreenPos(ImVec2(left, bottom + pages::GRID_GAP));
  }
  ImGui::Dummy(ImVec2(0, 0));
}
