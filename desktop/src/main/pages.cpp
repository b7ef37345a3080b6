// The insides of the panels: header, sidebar, content pages, sign-in page,
// and the Home page's assistant card.
//
// INTERIM: the header, the sidebar, the app-list pages and the sign-in page
// are drawn plainly here (the names, the navigation, the state texts and the
// sign-in commands) until the pages are built to their full look; the
// bodies below keep their calls and effects small and are replaced whole.
#include <imgui.h>

#include <array>
#include <string>

#include "main/desktop.h"
#include "main/visual.h"
#include "window/fonts.h"
#include "window/gui.h"
#include "window/style.h"
#include "window/widgets.h"

namespace {

using window::style::rgb;

struct PageName {
  Page page;
  std::string_view sidebar;
  std::string_view title;
};

constexpr std::array<PageName, 6> PAGES = {{
    {Page::Home, "พื้นที่ของคุณ", "สตูดิโอของคุณ"},
    {Page::AllApps, "ทุกโปรแกรม", "ทุกโปรแกรม"},
    {Page::Installed, "ติดตั้งแล้ว", "ติดตั้งแล้ว"},
    {Page::Updates, "อัปเดต", "อัปเดตแอป"},
    {Page::Cloud, "คลาวด์ของฉัน", "คลาวด์ของฉัน"},
    {Page::Assistant, "ผู้ช่วย Tovana", "ผู้ช่วย Tovana"},
}};

const PageName& name_of(Page page) { return PAGES[static_cast<std::size_t>(page)]; }

}  // namespace

void Desktop::header(window::Context&) {
  // INTERIM: logo, search field and the account's name.
  if (window::Texture logo = textures.get("tovana-hub")) {
    ImGui::Image(logo->id(), ImVec2(40, 40));
    ImGui::SameLine(0, 4);
  }
  ImGui::SetNextItemWidth(320);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
  gui::input_text(SEARCH_FIELD, &search, 0, "ค้นหาแอปหรือสิ่งที่อยากสร้าง");
  if (const native_auth::Account* who = account()) {
    ImGui::SameLine();
    const float w = gui::calc_text_size(who->name).x;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
    gui::text(who->name);
  }
}

void Desktop::sidebar(window::Context&, float) {
  // INTERIM: the caption and the six pages.
  ImGui::Dummy(ImVec2(0, 13 - ImGui::GetStyle().ItemSpacing.y));
  visual::eyebrow("พื้นที่ทำงาน");
  for (const PageName& p : PAGES) {
    if (gui::selectable(p.sidebar, page == p.page)) page = p.page;
  }
}

void Desktop::content(window::Context& ctx) {
  const native_auth::Account* who = account();
  switch (page) {
    case Page::Cloud:
      // The page is bound to the signed-in account; another account, or
      // none, starts it afresh with a new listing.
      if (who == nullptr) {
        if (cloud.account) cloud = CloudPage{};
        return;
      }
      if (!cloud.account || *cloud.account != who->id) {
        if (cloud.account) cloud = CloudPage{};
        cloud.account = who->id;
        cloud.load(ctx);
      }
      cloud.show(ctx);
      return;
    case Page::Assistant:
      if (who == nullptr) return;
      chat.account_changed(who->id);
      chat.show(ctx);
      return;
    default:
      break;
  }
  // INTERIM: the app-list pages as a title, the notice and the app names.
  {
    window::fonts::Use font(window::fonts::Family::Display, 25);
    gui::text(name_of(page).title);
  }
  if (page == Page::Home) {
    ImGui::Dummy(ImVec2(0, 2));
    if (assistant_entry(ctx)) {
      page = Page::Assistant;
      return;
    }
  }
  if (notice) {
    widgets::FrameStyle style;
    style.fill = rgb(0x1e2a3f);
    style.radius = 10;
    style.inner = widgets::Margin::all(12);
    widgets::Frame frame(style);
    gui::text(*notice);
    frame.end();
  }
  for (const AppEntry& e : apps) {
    const bool shown = page == Page::Installed ? e.installed.has_value() : page != Page::Updates;
    if (!shown) continue;
    gui::text(e.spec.name);
    ImGui::SameLine();
    gui::text_coloured(rgb(0xa4adca), e.installed ? e.installed->version : std::string_view(e.spec.description));
  }
}

void Desktop::login(window::Context&, float top_gap, float available_width, float card_width, bool) {
  // INTERIM: the state, and the sign-in and cancel commands.
  ImGui::Dummy(ImVec2(0, top_gap));
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((available_width - card_width) / 2, 0.0f));
  ImGui::BeginGroup();
  {
    window::fonts::Use font(window::fonts::Family::Display, 25);
    gui::text("ยินดีต้อนรับ");
  }
  bool offer_sign_in = true;
  if (auth_state.is<auth::State::Checking>()) {
    gui::text("กำลังตรวจสอบบัญชี…");
    offer_sign_in = false;
  } else if (const auto* pending = auth_state.get<auth::State::Pending>()) {
    gui::text("ดำเนินการต่อในเบราว์เซอร์ที่เปิดขึ้น");
    {
      window::fonts::Use font(window::fonts::Family::Monospace, 27);
      gui::text_coloured(rgb(0x82d9ff), pending->user_code);
    }
    if (visual::button("ยกเลิก", false).show().clicked) {
      waiting = false;
      if (auth) auth->send(auth::Command::Cancel);
    }
    offer_sign_in = false;
  } else if (const auto* failed = auth_state.get<auth::State::Failed>()) {
    gui::text_coloured(rgb(0xffcfbc), failed->message);
  }
  if (offer_sign_in && visual::button("เข้าสู่ระบบด้วย LINE", true).show(auth.has_value() && !waiting).clicked) {
    waiting = true;
    if (auth) auth->send(auth::Command::BeginLogin);
  }
  if (notice) gui::text_coloured(rgb(0xa4adca), *notice);
  ImGui::EndGroup();
}

bool Desktop::assistant_entry(window::Context&) {
  widgets::FrameStyle style;
  style.inner = widgets::Margin::all(18);
  style.fill = rgb(0x131a29);
  style.radius = 12;
  style.stroke = widgets::Stroke{1, rgb(0x2b364a)};
  widgets::Frame frame(style);
  // The card's texts come with the assistant's own pages.
  const bool clicked = visual::button("เปิดผู้ช่วย", true).show_sized(ImVec2(150, 38)).clicked;
  frame.end();
  return clicked;
}
