// The header across the top of the signed-in window: the hub's logo and
// name, the search field of the app lists and the account button with its
// menu (who is signed in, the Thai font pack, signing out).
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "kit/pages.h"
#include "main/desktop.h"
#include "window/fonts.h"
#include "window/gui.h"
#include "window/recorder.h"
#include "window/style.h"
#include "window/widgets.h"

namespace {

using window::style::rgb;
using Family = window::fonts::Family;

constexpr std::string_view SEARCH_HINT = "ค้นหาแอปหรือสิ่งที่อยากสร้าง";
constexpr std::string_view ACCOUNT = "บัญชี";
constexpr std::string_view EMPLOYEE_ACCOUNT = "บัญชีพนักงานบริษัท";
constexpr std::string_view CHECK_FONTS = "ตรวจสอบฟอนต์ไทย";
constexpr std::string_view INSTALL_FONTS = "ติดตั้งฟอนต์ไทย 34 ตระกูล";
constexpr std::string_view SIGN_OUT = "ออกจากระบบแอปนี้";
constexpr const char* ACCOUNT_MENU = "##account-menu";
constexpr float MENU_WIDTH = 280;

// A button of the account menu: the theme's frame only while hovered or
// pressed, its text at the left, as wide as the menu.
bool menu_button(std::string_view text, bool enabled) {
  widgets::ButtonStyle style;
  style.frame_when_idle = false;
  ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0, 0.5f));
  ImGui::BeginDisabled(!enabled);
  const bool clicked = widgets::button(text, style, ImVec2(-FLT_MIN, 0)).clicked;
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  return clicked;
}

}  // namespace

void Desktop::header(window::Context&) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float right = origin.x + avail.x;
  // Every item is centred vertically in the panel.
  auto centred = [&](float height) { return origin.y + std::floor((avail.y - height) * 0.5f); };
  float x = origin.x;

  // 1. The logo, then a gap of 4.
  if (window::Texture logo = textures.get("tovana-hub")) {
    ImGui::SetCursorScreenPos(ImVec2(x, centred(40)));
    ImGui::Image(logo->id(), ImVec2(40, 40));
    x += 40 + 4;
  }

  // 2. The name: two lines without spacing between them.
  ImGui::SetCursorScreenPos(ImVec2(x, centred(24 + 11)));
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  pages::label("tovana", Family::Display, 24, rgb(0xf2f7ff));
  pages::label("CREATIVE STUDIO", Family::Display, 11, rgb(0xa4adca));
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  // 3. A gap of 22.
  x = ImGui::GetItemRectMax().x + 22;

  // 4. The search box on the app-list pages.
  if (page != Page::Cloud && page != Page::Assistant) {
    const float field = pages::search_width(right - x);
    const float line = ImGui::GetFontSize();
    ImGui::SetCursorScreenPos(ImVec2(x, centred(line + 16)));
    widgets::FrameStyle box;
    box.fill = rgb(0x08101f);
    box.stroke = widgets::Stroke{1, rgb(0x2b364a)};
    box.radius = 10;
    box.inner = widgets::Margin{12, 12, 8, 8};
    widgets::Frame frame(box);
    // The field itself has no frame: only the box around it shows.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
    for (ImGuiCol c : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive})
      ImGui::PushStyleColor(c, IM_COL32(0, 0, 0, 0));
    ImGui::SetNextItemWidth(field);
    gui::input_text(SEARCH_FIELD, &search, 0, SEARCH_HINT);
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
    frame.end();
  }

  // 5. The account button at the right edge, while someone is signed in.
  const native_auth::Account* who = account();
  if (who == nullptr) return;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID menu_id = ImGui::GetID(ACCOUNT_MENU);
  const ImGuiID shown_frame = ImGui::GetID("##account-menu-shown");
  const ImGuiID closing = ImGui::GetID("##account-menu-closing");

  widgets::ButtonStyle style;
  style.family = Family::Display;
  style.font_size = 14;
  const ImVec2 text = pages::text_size(ACCOUNT, Family::Display, 14);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 size(text.x + padding.x * 2, text.y + padding.y * 2);
  ImGui::SetCursorScreenPos(ImVec2(right - size.x, centred(size.y)));
  const widgets::ButtonResult button = widgets::button(ACCOUNT, style);
  // The button opens the menu and, while it is open, closes it: the press
  // that closes the menu (ImGui closes a popup on a press outside it) must
  // not open it again on release.
  if (button.hovered && ImGui::IsMouseClicked(0))
    storage->SetBool(closing, storage->GetInt(shown_frame, -10) >= ImGui::GetFrameCount() - 1);
  if (button.clicked) {
    if (!storage->GetBool(closing, false)) ImGui::OpenPopupEx(menu_id);
    storage->SetBool(closing, false);
  }

  ImGui::SetNextWindowPos(ImVec2(button.rect.Max.x, button.rect.Max.y + 6), ImGuiCond_Always, ImVec2(1, 0));
  ImGui::SetNextWindowSize(ImVec2(MENU_WIDTH, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  const bool open = ImGui::BeginPopupEx(menu_id, ImGuiWindowFlags_NoTitleBar |
                                                     ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  if (!open) return;
  storage->SetInt(shown_frame, ImGui::GetFrameCount());
  window::Recorder::record("menu", ACCOUNT, ImGui::GetWindowPos(),
                           ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                  ImGui::GetWindowPos().y + ImGui::GetWindowSize().y),
                           ImGui::GetColorU32(ImGuiCol_Text), ImGui::GetColorU32(ImGuiCol_PopupBg));
  const float wrap = MENU_WIDTH - 24;
  // The account name, in strong text (the display face), as the sign-in
  // service reported it.
  pages::label(who->name, Family::Display, 14, rgb(0xf2f7ff), wrap);
  pages::label(EMPLOYEE_ACCOUNT, Family::Proportional, 14, rgb(0xa4adca), wrap);
  ImGui::Separator();
  pages::label(font_status, Family::Proportional, 14, rgb(0xf2f7ff), wrap);
  // The font check while the pack is known to be installed, else its
  // install; neither while a job holds the slot.
  if (menu_button(fonts_installed ? CHECK_FONTS : INSTALL_FONTS, !job)) {
    if (fonts_installed)
      check_fonts();
    else
      install_fonts();
    ImGui::CloseCurrentPopup();
  }
  ImGui::Separator();
  if (menu_button(SIGN_OUT, true)) {
    // A running download, install or font install stops at its next check;
    // the next frame already shows the sign-in page; the service signs out
    // under a new command generation, so states of earlier commands still
    // on their way are dropped.
    cancel->store(true);
    auth_state = auth::State{auth::State::SignedOut{}};
    waiting = false;
    if (auth) auth->send(auth::Command::Logout);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}
