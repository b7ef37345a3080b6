// The sign-in page: the whole window while nobody is signed in. The sign-in
// card starts the browser sign-in, shows the one-time code while approval
// is pending (with reopen and cancel) and what went wrong when a sign-in
// failed; on a wide window a brand panel with nine of the suite's apps
// stands beside it. The page only sends commands to the sign-in service and
// opens the approval page; it never waits.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "kit/pages.h"
#include "kit/visual.h"
#include "main/desktop.h"
#include "window/fonts.h"
#include "window/gui.h"
#include "window/style.h"
#include "window/widgets.h"

namespace {

using window::style::rgb;
using Family = window::fonts::Family;

constexpr ImU32 WHITE_TEXT = rgb(0xf2f7ff);
constexpr ImU32 MUTED = rgb(0xa4adca);

constexpr std::string_view BRAND_CAPTION = "TOVANA CREATIVE STUDIO";
constexpr std::string_view BRAND_TITLE = "เครื่องมือสำหรับทุกงานสร้างสรรค์";
constexpr std::string_view BRAND_TEXT = "เข้าสู่ระบบเพื่อจัดการแอป ดูรุ่นที่ติดตั้ง และเริ่มงานต่อ";
constexpr std::string_view BRAND_COUNT = " โปรแกรมสร้างสรรค์";
constexpr std::string_view CARD_BRAND = "Tovana";
constexpr std::string_view CARD_CAPTION = "TOVANA DESKTOP";
constexpr std::string_view CARD_TITLE = "ยินดีต้อนรับ";
constexpr std::string_view CARD_SUBTITLE = "พร้อมสำหรับงานชิ้นต่อไปของคุณ";
constexpr std::string_view CARD_TEXT = "เข้าสู่ระบบด้วยบัญชี LINE ที่ผูกกับข้อมูลพนักงานของบริษัท";
constexpr std::string_view CHECKING = "กำลังตรวจสอบบัญชี…";
constexpr std::string_view PENDING = "ดำเนินการต่อในเบราว์เซอร์ที่เปิดขึ้น";
constexpr std::string_view CODE_CAPTION = "รหัสยืนยันการเชื่อมต่อ";
constexpr std::string_view CODE_NOTE = "รหัสนี้สร้างอัตโนมัติ ใช้ตรวจสอบในเบราว์เซอร์ ไม่ต้องกรอกในแอป";
constexpr std::string_view REOPEN = "เปิดหน้าเข้าสู่ระบบอีกครั้ง";
constexpr std::string_view CANCEL = "ยกเลิก";
constexpr std::string_view SIGN_IN = "เข้าสู่ระบบด้วย LINE";
constexpr std::string_view NOTE_TITLE = "เฉพาะพนักงานที่มีสิทธิ์ใช้งาน";
constexpr std::string_view NOTE_TEXT = "ระบบตรวจสอบสิทธิ์กับ HR โดยอัตโนมัติ\nข้อมูลและงานเดิมของคุณยังอยู่ในเครื่อง";
constexpr std::string_view FOOTER = "Tovana Desktop 0.1.15  ·  เครื่องมือสร้างสรรค์สำหรับทีมของคุณ";

constexpr float MARGIN = 30;

// The frame of the brand panel and of the sign-in card: `total` wide (at
// least `min_height` high), inner margin 30.
widgets::FrameStyle panel(ImU32 fill, float radius, float total, float min_height) {
  widgets::FrameStyle style;
  style.fill = fill;
  style.radius = radius;
  style.stroke = widgets::Stroke{1, rgb(0x2b364a)};
  style.shadow = widgets::Shadow{ImVec2(0, 4), 12, 0, IM_COL32(0, 0, 0, 22)};
  style.inner = widgets::Margin::all(MARGIN);
  // The margins are added to the height: 470 becomes 530, while 0 sets no minimum. The width
  // already includes them, which is why callers subtract 2 * MARGIN to get the text width.
  style.min_size = ImVec2(total, min_height > 0 ? min_height + 2 * MARGIN : 0);
  return style;
}

// A filled box without a stroke, as wide as `width`.
widgets::FrameStyle box(ImU32 fill, float radius, float margin, float width) {
  widgets::FrameStyle style;
  style.fill = fill;
  style.radius = radius;
  style.inner = widgets::Margin::all(margin);
  style.min_size = ImVec2(width, 0);
  return style;
}

// Puts the cursor at x so that an item `height` high is centred on a row
// `row_height` high that starts at `top`.
void beside(float x, float top, float row_height, float height) {
  // A 28 high item on a 40 high row moves down by 6. An item higher than the row stays at `top`
  // instead of moving above it.
  ImGui::SetCursorScreenPos(ImVec2(x, top + std::max(0.0f, (row_height - height) * 0.5f)));
}

}  // namespace

// Both frames are placed by screen position, so row_bottom has to carry the lower edge of the
// taller one to the footer. The page is drawn anew from auth_state, and clicks only send commands
// or change `waiting` and `notice`.
void Desktop::login(window::Context&, float top_gap, float available_width, float card_width, bool wide) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + top_gap);
  // With 1000 available and a card width of 900 the page moves in by 50; a card wider than the
  // space stays at the left edge.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((available_width - card_width) * 0.5f, 0.0f));
  // The group keeps the centred x as the start of each new line; without it the lines would fall
  // back to the window's left edge.
  ImGui::BeginGroup();
  const ImVec2 row = ImGui::GetCursorScreenPos();

  // --- The brand panel (wide windows only) ----------------------------------
  const float card_total = wide ? pages::SIGN_IN_CARD_WIDE : card_width;
  float row_bottom = row.y;  // the taller of the two frames ends the row
  if (wide) {
    // On a wide window card_width spans the whole row, so the panel gets what the card and the gap
    // leave.
    const float panel_total = card_width - pages::SIGN_IN_CARD_WIDE - pages::SIGN_IN_PANEL_GAP;
    const float w = panel_total - 2 * MARGIN;
    widgets::Frame frame(panel(rgb(0x0a0c1e), 24, panel_total, 470));
    {
      // The logo beside the caption and the title.
      const ImVec2 top = ImGui::GetCursorScreenPos();
      const window::Texture logo = textures.get("tovana-hub");
      // Without a logo the side is 0, so the text starts at the left edge and the row adds no
      // height of its own.
      const float logo_side = logo ? 58 : 0;
      pages::fitted_image(logo, 58);
      // The height is a fixed sum, 42, because it is needed before the text is drawn; beside the
      // 58 high logo the column starts 8 lower.
      const float column = 12 + 8 + 22;
      beside(top.x + (logo ? logo_side + ImGui::GetStyle().ItemSpacing.x : 0), top.y, logo_side, column);
      ImGui::BeginGroup();
      visual::eyebrow(BRAND_CAPTION);
      pages::label(BRAND_TITLE, Family::Display, 22, WHITE_TEXT);
      ImGui::EndGroup();
      // After EndGroup the item rectangle is that of the whole text column, so the cursor goes
      // below the taller of logo and text.
      ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(top.y + logo_side, ImGui::GetItemRectMax().y)));
      // Moving the cursor does not by itself extend the layout; the empty item makes ImGui count
      // the new position.
      ImGui::Dummy(ImVec2(0, 0));
    }
    pages::gap(14);
    pages::label(BRAND_TEXT, Family::Proportional, 16, MUTED, w);
    pages::gap(22);
    {
      // Nine apps, three to a row.
      const ImVec2 origin = ImGui::GetCursorScreenPos();
      // Three cells share the width left by two gaps of 12: a `w` of 324 gives cells of 100 that
      // start at 0, 112 and 224.
      const float cell = (w - 24) / 3;
      // The smaller count keeps the index inside the catalogue if it holds fewer apps than the
      // showcase asks for.
      const std::size_t n = std::min(pages::SIGN_IN_SHOWCASE, catalog::APPS.size());
      for (std::size_t i = 0; i < n; ++i) {
        const catalog::AppSpec& app = catalog::APPS[i];
        // The remainder picks the column and the quotient the row: i = 5 lands in the third column
        // of the second row, 104 below the origin.
        const float x = origin.x + static_cast<float>(i % 3) * (cell + 12);
        const float y = origin.y + static_cast<float>(i / 3) * (87 + 17);
        const window::Texture icon = textures.get(app.id);
        if (icon) {
          ImGui::SetCursorScreenPos(ImVec2(x + (cell - 59) * 0.5f, y));
          pages::fitted_image(icon, 59);
        }
        const std::string_view name = pages::short_name(app.name);
        const float name_width = pages::text_size(name, Family::Display, 14).x;
        // The name is centred under the icon, or takes the top of the cell when there is no icon.
        ImGui::SetCursorScreenPos(
            ImVec2(x + (cell - name_width) * 0.5f, icon ? ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y : y));
        pages::label(name, Family::Display, 14, WHITE_TEXT);
      }
      // Rounds up, so 7 apps still take 3 rows. Three rows are 3 * 87 + 2 * 17 = 295 high; the
      // test for zero rows below keeps the unsigned subtraction from wrapping.
      const std::size_t rows = (n + 2) / 3;
      ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + static_cast<float>(rows) * 87 +
                                                     static_cast<float>(rows > 0 ? rows - 1 : 0) * 17));
      ImGui::Dummy(ImVec2(w, 0));
    }
    pages::gap(20);
    // The number is the size of `apps`, not the count of icons drawn above.
    pages::label(std::to_string(apps.size()) + std::string(BRAND_COUNT), Family::Proportional, 14, MUTED);
    // The panel's lower edge is kept before the cursor returns to the top of the row for the card.
    row_bottom = frame.end().Max.y;
    ImGui::SetCursorScreenPos(ImVec2(row.x + panel_total + pages::SIGN_IN_PANEL_GAP, row.y));
  }

  // --- The sign-in card -------------------------------------------------------
  {
    const float w = card_total - 2 * MARGIN;
    widgets::Frame frame(panel(rgb(0x0e1420), 22, card_total, 0));
    // A narrow window has no brand panel, so the logo and the name move into the card.
    if (!wide) {
      const ImVec2 top = ImGui::GetCursorScreenPos();
      const window::Texture logo = textures.get("tovana-hub");
      pages::fitted_image(logo, 40);
      beside(top.x + (logo ? 40 + ImGui::GetStyle().ItemSpacing.x : 0), top.y, logo ? 40 : 0, 28);
      pages::label(CARD_BRAND, Family::Display, 28, WHITE_TEXT);
      ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(top.y + (logo ? 40 : 0), ImGui::GetItemRectMax().y)));
      ImGui::Dummy(ImVec2(0, 0));
      pages::gap(12);
    }
    visual::eyebrow(CARD_CAPTION);
    pages::gap(14);
    pages::label(CARD_TITLE, Family::Display, 25, WHITE_TEXT);
    pages::label(CARD_SUBTITLE, Family::Proportional, 17, MUTED, w);
    pages::gap(24);
    pages::label(CARD_TEXT, Family::Proportional, 14, WHITE_TEXT, w);
    pages::gap(20);

    // The state block.
    bool offer_sign_in = true;
    // Checking and Pending withdraw the sign-in button. Failed and the remaining states keep it,
    // so a new attempt can start right below the failure message.
    if (auth_state.is<auth::State::Checking>()) {
      widgets::Frame checking(box(rgb(0x090d17), 10, 14, w));
      // The position is kept because the spinner moves the cursor to the next line, while the text
      // belongs on the spinner's line.
      const ImVec2 at = ImGui::GetCursorScreenPos();
      widgets::spinner();
      ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMax().x + 8, at.y));
      gui::text(CHECKING);
      checking.end();
      offer_sign_in = false;
    } else if (const auto* pending = auth_state.get<auth::State::Pending>()) {
      pages::label(PENDING, Family::Proportional, 14, WHITE_TEXT, w);
      pages::gap(12);
      {
        widgets::Frame code(box(rgb(0x1e2a3f), 12, 16, w));
        visual::eyebrow(CODE_CAPTION);
        pages::label(pending->user_code, Family::Monospace, 27, rgb(0x82d9ff));
        // The box has a margin of 16 on both sides, hence 32 less for wrapping.
        pages::label(CODE_NOTE, Family::Proportional, 12, MUTED, w - 32);
        code.end();
      }
      pages::gap(14);
      // open_pairing returns a text only on failure. It is shown as the notice further down, and a
      // successful opening clears an older one.
      if (visual::button(REOPEN, true).show_sized(ImVec2(w, 42)).clicked) {
        // Only the approval address of the pending state in view.
        if (hooks.open_pairing) {
          if (std::optional<std::string> error = hooks.open_pairing(pending->verification_uri_complete))
            notice = std::move(*error);
          else
            notice.reset();
        }
      }
      if (visual::button(CANCEL, false).show().clicked) {
        // `waiting` was set by the sign-in click; unless it is cleared here, the button could come
        // back disabled after the cancel.
        waiting = false;
        if (auth) auth->send(auth::Command::Cancel);
      }
      offer_sign_in = false;
    } else if (const auto* failed = auth_state.get<auth::State::Failed>()) {
      widgets::Frame failure(box(rgb(0x312024), 10, 12, w));
      pages::label(failed->message, Family::Proportional, 14, rgb(0xffcfbc), w - 24);
      failure.end();
      pages::gap(14);
    }
    if (offer_sign_in) {
      widgets::ButtonStyle style;
      style.fill = rgb(0x069d4f);
      style.radius = 10;
      style.text_colour = rgb(0xffffff);
      style.family = Family::Display;  // the button text style, strong
      style.font_size = 14;
      style.min_size = ImVec2(w, 48);
      // The button is dead without a service and while an answer is due. EndDisabled has to run on
      // each pass, so it stands before the click is handled.
      ImGui::BeginDisabled(!auth || waiting);
      const bool clicked = widgets::button(SIGN_IN, style).clicked;
      ImGui::EndDisabled();
      if (clicked) {
        // Disabled until the service answers with a state.
        waiting = true;
        if (auth) auth->send(auth::Command::BeginLogin);
      }
    }

    // The notice does not depend on the sign-in state, so it stays in view until it is cleared.
    if (notice) {
      pages::gap(12);
      pages::label(*notice, Family::Proportional, 12, MUTED, w);
    }

    pages::gap(24);
    pages::separator_line(w);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 12);
    pages::label(NOTE_TITLE, Family::Display, 12, WHITE_TEXT, w);
    pages::label(NOTE_TEXT, Family::Proportional, 12, MUTED, w);
    // In a narrow window row_bottom is still the row's top, so the card alone sets it; otherwise
    // the lower of the two edges wins.
    row_bottom = std::max(row_bottom, frame.end().Max.y);
  }
  // Returns to the left edge below both frames; otherwise the footer would not start under the
  // brand panel.
  ImGui::SetCursorScreenPos(ImVec2(row.x, row_bottom));
  ImGui::Dummy(ImVec2(0, 0));

  pages::gap(20);
  pages::label(FOOTER, Family::Proportional, 14, MUTED, card_width);
  ImGui::EndGroup();
  pages::gap(20);
  ImGui::Dummy(ImVec2(0, 0));
}
