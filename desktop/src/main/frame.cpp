// Drawing a frame: the sign-in area while nobody is signed in, otherwise the
// header across the top, the sidebar on the left, the current page in the
// rest, and the floating transfer window while a download runs.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "kit/visual.h"
#include "main/desktop.h"
#include "window/fonts.h"
#include "window/gui.h"
#include "window/style.h"
#include "window/recorder.h"
#include "window/widgets.h"

namespace {

using window::style::rgb;

constexpr ImU32 PANEL_FILL = rgb(0x090d17);
constexpr ImU32 BAR_FILL = rgb(0x0e1420);
constexpr float HEADER_HEIGHT = 68;
constexpr std::string_view CANCEL_DOWNLOAD = "ยกเลิกการดาวน์โหลด";

constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar |
                                         ImGuiWindowFlags_NoScrollWithMouse;

// A fixed panel: an undecorated window at `rect` with its own fill and
// inner margin (x on the left and right, y at the top and bottom).
class Panel {
 public:
  Panel(const char* id, const ImRect& rect, ImVec2 margin, ImU32 fill) {
    ImGui::SetNextWindowPos(rect.Min);
    ImGui::SetNextWindowSize(rect.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    ImGui::Begin(id, nullptr, PANEL_FLAGS);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
  }
  ~Panel() { ImGui::End(); }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // The separator line along one edge of the panel, in the theme's
  // separator stroke: the row or column of pixels inside `line`.
  static void edge(const ImRect& line) {
    const auto& stroke = window::style::visuals().noninteractive.stroke;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(line.Min, line.Max, false);
    list->AddRectFilled(line.Min, line.Max, stroke.colour);
    list->PopClipRect();
  }
};

// Fills the rest of the current window's content region.
void fill_content(ImU32 colour) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGui::GetWindowDrawList()->AddRectFilled(min, ImVec2(min.x + avail.x, min.y + avail.y), colour);
}

}  // namespace

namespace frame {

float sidebar_width(float width) { return width < 960 ? 166.0f : 190.0f; }

SignInLayout sign_in_layout(float available_width, float available_height) {
  SignInLayout l;
  l.wide = available_width >= 1000;
  l.card_width = std::min(available_width, l.wide ? 1060.0f : 520.0f);
  l.top_gap = std::min(std::max((available_height - 580.0f) * 0.35f, 8.0f), 64.0f);
  return l;
}

std::string_view transfer_title(std::string_view app) {
  return app == FONTPACK ? "กำลังเตรียมฟอนต์ไทย" : "กำลังดาวน์โหลดแอป";
}

float transfer_fraction(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0.0f;
  return std::min(1.0f, static_cast<float>(done) / static_cast<float>(total));
}

std::string transfer_line(std::uint64_t done, std::uint64_t total) {
  const double d = static_cast<double>(done);
  const double t = static_cast<double>(total);
  const double percent = t > 0 ? std::floor(d / t * 100.0) : 0.0;
  char line[128];
  std::snprintf(line, sizeof line, "%.0f%% · %.1f / %.1f MB", percent, d / 1'000'000.0, t / 1'000'000.0);
  return line;
}

}  // namespace frame

void Desktop::ui(window::Context& ctx) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 origin = viewport->WorkPos;
  const ImVec2 size = viewport->WorkSize;
  const ImVec2 end(origin.x + size.x, origin.y + size.y);

  if (!signed_in()) {
    {
      // The signed-out layout: one central panel holding the sign-in area.
      Panel panel("##signed-out", ImRect(origin, end), ImVec2(24, 24), PANEL_FILL);
      fill_content(PANEL_FILL);
      const ImVec2 avail = ImGui::GetContentRegionAvail();
      const frame::SignInLayout layout = frame::sign_in_layout(avail.x, avail.y);
      if (ImGui::BeginChild("##sign-in-scroll", avail, false, ImGuiWindowFlags_NoSavedSettings))
        login(ctx, layout.top_gap, avail.x, layout.card_width, layout.wide);
      ImGui::EndChild();
    }
    // The menu bar pops up over the window when asked for.
    if (menu) menu->show(ctx);
    return;
  }

  const float side = frame::sidebar_width(size.x);
  const float body_top = origin.y + HEADER_HEIGHT;
  {
    Panel panel("##header", ImRect(origin, ImVec2(end.x, body_top)), ImVec2(22, 12), BAR_FILL);
    header(ctx);
    Panel::edge(ImRect(ImVec2(origin.x, body_top - 1), ImVec2(end.x, body_top)));
  }
  {
    Panel panel("##sidebar", ImRect(ImVec2(origin.x, body_top), ImVec2(origin.x + side, end.y)), ImVec2(16, 16),
                BAR_FILL);
    sidebar(ctx, side);
    Panel::edge(ImRect(ImVec2(origin.x + side - 1, body_top), ImVec2(origin.x + side, end.y)));
  }
  {
    Panel panel("##central", ImRect(ImVec2(origin.x + side, body_top), end), ImVec2(24, 24), PANEL_FILL);
    fill_content(PANEL_FILL);
    content(ctx);
  }
  transfer_panel(ctx);
  if (menu) menu->show(ctx);
}

void Desktop::transfer_panel(window::Context&) {
  if (!signed_in() || !job || job->phase != PHASE_DOWNLOADING) return;
  const ActiveJob shown = *job;
  const std::string_view title = frame::transfer_title(shown.app);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 corner(viewport->WorkPos.x + viewport->WorkSize.x - 20, viewport->WorkPos.y + viewport->WorkSize.y - 20);

  // The rows, top to bottom, and their heights. The window is anchored by
  // its bottom edge, so its height must be known before it is placed: a
  // window sized from what it held in the frame before would draw its rows
  // one frame too low whenever a row comes or goes (the progress rows when
  // the first bytes arrive), and a click aimed at the cancel button as drawn
  // would miss it.
  constexpr float width = 300;
  constexpr float margin = 14;
  constexpr float bar_height = 6;
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  const bool progress = shown.total != 0;
  const visual::Button cancel_button = visual::button(CANCEL_DOWNLOAD, false);
  float title_height = 0;
  float line_height = 0;
  {
    window::fonts::Use font(window::fonts::Family::Display, 14);
    title_height = ImGui::GetTextLineHeight();
  }
  {
    window::fonts::Use font(window::fonts::Family::Proportional, 12);
    line_height = ImGui::GetTextLineHeight();
  }
  const float button_height = cancel_button.size().y;
  float content_height = title_height + gap + button_height;
  if (progress) content_height += bar_height + gap + line_height + gap;
  const ImVec2 size(width + 2 * margin, std::ceil(content_height) + 2 * margin);

  // The window itself is bare; its frame (shadow, fill, outline, corners) is
  // painted behind the contents.
  ImGui::SetNextWindowPos(corner, ImGuiCond_Always, ImVec2(1, 1));
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const std::string id = std::string(title) + "##transfer";
  const bool open = ImGui::Begin(id.c_str(), nullptr,
                                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::PopStyleVar(2);
  if (open) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImDrawListSplitter splitter;
    splitter.Split(list, 2);
    splitter.SetCurrentChannel(list, 1);
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const float left = top_left.x + margin;
    float y = top_left.y + margin;
    // Each row at its own place; rows start on whole pixels.
    auto next_row = [&](float height) {
      ImGui::SetCursorScreenPos(ImVec2(left, y));
      y = std::floor(y + height + gap);
    };
    next_row(title_height);
    {
      // The spinner and the title, centred on one row.
      // (the spinner's default size is the line height of the title's font)
      window::fonts::Use font(window::fonts::Family::Display, 14);
      widgets::spinner();
      ImGui::SameLine();
      gui::text_coloured(rgb(0xf2f7ff), title);
    }
    if (progress) {
      next_row(bar_height);
      gui::progress_bar(frame::transfer_fraction(shown.done, shown.total), ImVec2(width, bar_height));
      next_row(line_height);
      window::fonts::Use font(window::fonts::Family::Proportional, 12);
      gui::text_coloured(rgb(0xa4adca), frame::transfer_line(shown.done, shown.total));
    }
    // The button sits on the bottom margin, whatever rounding came before.
    y = top_left.y + size.y - margin - button_height;
    next_row(button_height);
    if (cancel_button.show().clicked) cancel->store(true);
    const ImRect rect(top_left, ImVec2(top_left.x + size.x, top_left.y + size.y));
    ImGui::SetCursorScreenPos(top_left);
    ImGui::Dummy(rect.GetSize());
    splitter.SetCurrentChannel(list, 0);
    widgets::FrameStyle style;
    style.fill = BAR_FILL;
    style.stroke = widgets::Stroke{1, rgb(0x2b364a)};
    style.radius = 12;
    style.shadow = widgets::Shadow{ImVec2(0, 4), 12, 0, IM_COL32(0, 0, 0, 22)};
    // The shadow reaches beyond the window's own rectangle.
    list->PushClipRect(viewport->WorkPos,
                       ImVec2(viewport->WorkPos.x + viewport->WorkSize.x, viewport->WorkPos.y + viewport->WorkSize.y),
                       false);
    widgets::paint_frame(list, rect, style);
    list->PopClipRect();
    splitter.Merge(list);
    window::Recorder::record("window", title, rect.Min, rect.Max, rgb(0xf2f7ff), BAR_FILL);
  }
  ImGui::End();
}
