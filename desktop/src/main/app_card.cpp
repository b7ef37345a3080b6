// One app card's contents: icon and badge, name and description, then the
// running job's progress or the actions (install, open, update, the link
// to the app's page on the maker's web site) with the installed version,
// and the release notes and status details as collapsing sections.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/world.h"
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

constexpr std::string_view INSTALL = "ติดตั้ง";
constexpr std::string_view OPEN = "เปิดแอป";
constexpr std::string_view UPDATE = "อัปเดต";
constexpr std::string_view DETAILS = "ดูรายละเอียด";
constexpr std::string_view NOT_YET_OFFERED = "ยังไม่เปิดดาวน์โหลด";
constexpr std::string_view WHATS_NEW = "มีอะไรใหม่";
constexpr std::string_view STATUS_DETAILS = "รายละเอียดสถานะ";
constexpr ImU32 MUTED = rgb(0xa4adca);
// The height of a progress bar: the toolkit's interaction height.
constexpr float BAR_HEIGHT = 18;

// The size of a hub button with this text (visual::button).
ImVec2 button_size(std::string_view text) {
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 extent = pages::text_size(text, Family::Display, 14);
  return ImVec2(std::max(extent.x + padding.x * 2, 76.0f), std::max(extent.y + padding.y * 2, 33.0f));
}

}  // namespace

void Desktop::app_card(window::Context&, const AppCardInputs& in) {
  const catalog::AppSpec& spec = *in.spec;
  const float width = pages::card_contents_width(in.width);
  // Each card's sections keep their own open state.
  ImGui::PushID(spec.id.data(), spec.id.data() + spec.id.size());
  ImGui::BeginGroup();
  const ImVec2 top = ImGui::GetCursorScreenPos();

  // 1. The icon at the left and the badge at the top right.
  ImGui::BeginGroup();
  if (window::Texture icon = textures.get(spec.id)) ImGui::Image(icon->id(), ImVec2(68, 68));
  if (!in.installed && !in.in_development) {
    const std::string_view category = catalog::label(spec.category);
    const ImVec2 extent = pages::text_size(category, Family::Proportional, 13);
    ImGui::SetCursorScreenPos(ImVec2(top.x + width - extent.x, top.y));
    pages::label(category, Family::Proportional, 13, MUTED);
  } else {
    const bool ready = in.installed && !in.update_available &&
                       platform::supports_employee_access(spec.id, in.installed->version);
    const float pill_width = pages::text_size(in.status, Family::Proportional, 11).x + 12;
    ImGui::SetCursorScreenPos(ImVec2(top.x + width - pill_width, top.y));
    visual::pill(in.status, ready);
  }
  ImGui::EndGroup();
  pages::gap(2);

  // 2. The name and the description (a region 40 high).
  pages::label(pages::short_name(spec.name), Family::Display, 22, rgb(0xf2f7ff));
  pages::gap(2);
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end(at.x + width, at.y + 40);
    ImGui::PushClipRect(at, end, true);
    pages::label(spec.description, Family::Proportional, 14, MUTED, width);
    ImGui::PopClipRect();
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, 40));
  }
  pages::gap(2);

  if (job && job->app == spec.id) {
    // 3. This app's job: its step, and its progress once its size is known.
    const ImVec2 row = ImGui::GetCursorScreenPos();
    widgets::spinner();
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMax().x + 8, row.y));
    pages::label(job->phase, Family::Proportional, 14, rgb(0xf2f7ff));
    if (job->total != 0)
      gui::progress_bar(frame::transfer_fraction(job->done, job->total), ImVec2(width, BAR_HEIGHT));
  } else {
    // 3. The actions, in a row that wraps.
    std::vector<pages::FlowItem> items;
    auto button = [&](std::string_view text, bool primary, bool enabled, std::function<void()> clicked) {
      items.push_back({button_size(text), [text, primary, enabled, clicked] {
                         if (visual::button(text, primary).show(enabled).clicked) clicked();
                       }});
    };
    auto text = [&](std::string text, float size) {
      const ImVec2 extent = pages::text_size(text, Family::Proportional, size);
      items.push_back({extent, [text, size] { pages::label(text, Family::Proportional, size, MUTED); }});
    };
    const std::string address = pages::programs_address(host::world().web_host, spec.id);
    auto link = [&] {
      const ImVec2 extent = pages::text_size(DETAILS, Family::Proportional, 14);
      items.push_back({extent, [address] {
                         window::fonts::Use font(Family::Proportional, 14);
                         widgets::hyperlink(DETAILS, address, MUTED);
                       }});
    };
    if (!in.installed && in.release_present) {
      button(INSTALL, true, !job, [this, &spec] { start_install(spec); });
      link();
    } else if (!in.installed) {
      link();
      if (!in.in_development && pending_checks == 0) text(std::string(NOT_YET_OFFERED), 13);
    } else {
      const platform::InstalledApp installed = *in.installed;
      const bool can_open = signed_in() && !job && !opening &&
                            platform::supports_employee_access(spec.id, installed.version);
      button(OPEN, !in.update_available, can_open, [this, &spec, installed] { open_app(spec, installed); });
      if (in.update_available) button(UPDATE, true, !job, [this, &spec] { start_install(spec); });
      text("v" + installed.version, 12);
    }
    pages::flow(items, width, ImGui::GetStyle().ItemSpacing);
  }

  // 4. The release notes and the details of a failed check.
  if (in.release_present && !in.changelog.empty()) {
    pages::gap(6);
    if (pages::section(WHATS_NEW, width)) gui::text_wrapped(in.changelog, width);
  }
  if (in.index < apps.size() && apps[in.index].error) {
    if (pages::section(STATUS_DETAILS, width)) gui::text_wrapped(*apps[in.index].error, width);
  }
  ImGui::EndGroup();
  ImGui::PopID();
}
