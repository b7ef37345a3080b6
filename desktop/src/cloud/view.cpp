// The My Cloud page's drawing: the toolbar with the app selector, refresh,
// cancel and search; the progress row; the failure text; and the listing
// with its count line, notice and a table that lays out only the rows in
// view.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cloud/page.h"
#include "kit/catalog.h"
#include "kit/pages.h"
#include "kit/visual.h"
#include "window/fonts.h"
#include "window/gui.h"
#include "window/style.h"
#include "window/widgets.h"

using native_auth::scoped::CloudError;
using window::style::rgb;
using Family = window::fonts::Family;

namespace cloud {

namespace {

constexpr float ROW_HEIGHT = 46;
constexpr float HEADER_HEIGHT = 32;
constexpr std::string_view ELLIPSIS = "…";

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string replace_count(std::string_view pattern, std::uint64_t n) {
  std::string out(pattern);
  const std::size_t at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(n));
  return out;
}

// One decimal digit after the point, rounded half to even as printf does.
std::string one_decimal(std::uint64_t s, std::uint64_t unit, std::string_view suffix) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(s) / static_cast<double>(unit));
  return std::string(buffer) + std::string(suffix);
}

// The longest prefix of `text` that ends on a whole UTF-8 sequence and,
// with the ellipsis after it, fits `width` in the current font.
std::string fit(std::string_view text, float width) {
  if (gui::calc_text_size(text).x <= width) return std::string(text);
  std::size_t lo = 0, hi = text.size();
  while (lo < hi) {
    std::size_t mid = (lo + hi + 1) / 2;
    while (mid > 0 && mid < text.size() && (static_cast<unsigned char>(text[mid]) & 0xC0) == 0x80) --mid;
    if (mid <= lo) {
      hi = lo;
      break;
    }
    std::string candidate(text.substr(0, mid));
    candidate += ELLIPSIS;
    if (gui::calc_text_size(candidate).x <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  while (lo > 0 && lo < text.size() && (static_cast<unsigned char>(text[lo]) & 0xC0) == 0x80) --lo;
  std::string out(text.substr(0, lo));
  out += ELLIPSIS;
  return out;
}

// A one-line text cell `width` wide at `pos`: cut with an ellipsis when it
// does not fit; its full text as a tooltip while hovered.
void cell(ImVec2 pos, float width, std::string_view text, Family family, float size, ImU32 colour) {
  window::fonts::Use font(family, size);
  ImGui::SetCursorScreenPos(pos);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  gui::text(fit(text, std::max(width, 0.0f)));
  ImGui::PopStyleColor();
  gui::item_tooltip(text);
}

// Opens a link in the browser when the listing's admission allows it now.
void open_link(window::Context& ctx, Snapshot& snapshot, const std::string& link) {
  if (snapshot.allowed()) ctx.open_url(link);
}

void header_row(const Geometry& g) {
  widgets::FrameStyle style;
  style.inner = widgets::Margin{12, 12, 0, 0};
  style.radius = 6;
  style.fill = rgb(0x131a29);
  widgets::Frame frame(style);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float top = origin.y + (HEADER_HEIGHT - 24) / 2;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const std::pair<std::string_view, float> columns[] = {{texts::HEAD_NAME, g.name},
                                                        {texts::HEAD_TYPE, g.type},
                                                        {texts::HEAD_SIZE, g.size},
                                                        {texts::HEAD_MODIFIED, g.modified},
                                                        {texts::HEAD_OPEN, g.open}};
  float x = origin.x;
  for (const auto& [text, width] : columns) {
    cell(ImVec2(x, top + 3), width, text, Family::Display, 13, rgb(0xf2f7ff));
    x += width + spacing;
  }
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(g.table, HEADER_HEIGHT));
  frame.end();
}

// One row of the table (file_table_row): the name and location, the type,
// size and modified cells and the open button.
void file_table_row(window::Context& ctx, Snapshot& snapshot, const Row& row, std::size_t position,
                    const Geometry& g, const std::string& drive_host) {
  const std::string location = snapshot.index->location(row);
  widgets::FrameStyle style;
  style.inner = widgets::Margin{12, 12, 0, 0};
  style.radius = 6;
  if (position % 2 == 0) style.fill = rgb(0x0e1420);
  widgets::Frame frame(style);
  ImGui::PushID(static_cast<int>(position));
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const Item& item = row.item;

  // Name cell, 40 high: the name (strong) over the location.
  const float name_top = origin.y + (ROW_HEIGHT - 40) / 2;
  cell(ImVec2(origin.x, name_top), g.name, item.name, Family::Display, 14, rgb(0xf2f7ff));
  const float second = name_top + 40 - 2 - 16;  // the 12-point line sits at the cell's bottom
  cell(ImVec2(origin.x, std::max(second, name_top + 20)), g.name, location, Family::Proportional, 12,
       rgb(0xa4adca));

  float x = origin.x + g.name + spacing;
  const float small_top = origin.y + (ROW_HEIGHT - 24) / 2 + 3;
  const ImU32 muted = rgb(0xa4adca);
  cell(ImVec2(x, small_top), g.type, type_text(item), Family::Proportional, 13, muted);
  x += g.type + spacing;
  cell(ImVec2(x, small_top), g.size, size_text(item), Family::Proportional, 13, muted);
  x += g.size + spacing;
  cell(ImVec2(x, small_top), g.modified, modified_text(item), Family::Proportional, 13, muted);
  x += g.modified + spacing;

  // Open cell, 26 high: only for a link of the drive's web site.
  if (item.link) {
    if (std::optional<std::string> link = drive_link(*item.link, drive_host)) {
      ImGui::SetCursorScreenPos(ImVec2(x, origin.y + (ROW_HEIGHT - 26) / 2));
      if (gui::button(std::string(texts::OPEN_ITEM) + "##open", ImVec2(0, 26))) open_link(ctx, snapshot, *link);
    }
  }

  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(g.table, ROW_HEIGHT));
  ImGui::PopID();
  frame.end();
}

// The listing of one snapshot with the rows found in it (show_files): the
// count line and the empty text follow those rows and their query, not the
// search text, which may be newer than the last search that finished.
void show_files(window::Context& ctx, Snapshot& snapshot, const Found& found, const std::string& drive_host) {
  const FileIndex& index = *snapshot.index;
  // No search of this listing has finished yet: nothing of it until one has.
  if (found.index != snapshot.index) return;
  const std::vector<std::uint32_t>& shown = found.rows;
  const std::string& query = found.query;

  // Count line, with the folder button when there is a link; the count
  // sits level with the button's text.
  const std::string count = replace_count(texts::COUNT, shown.size());
  if (index.link) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 extent = pages::text_size(count, Family::Display, 14);
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + std::max((33 - extent.y) / 2, 0.0f)));
    pages::label(count, Family::Display, 14, rgb(0xf2f7ff));
    ImGui::SetCursorScreenPos(ImVec2(start.x + extent.x + 12, start.y));
    if (visual::button(texts::OPEN_FOLDER, false).show().clicked) open_link(ctx, snapshot, *index.link);
  } else {
    pages::label(count, Family::Display, 14, rgb(0xf2f7ff));
  }
  if (index.partial) pages::label(texts::PARTIAL, Family::Proportional, 14, rgb(0xa4adca));

  if (shown.empty()) {
    pages::gap(10);
    gui::text(!index.found ? texts::NO_APP_FOLDER : query.empty() ? texts::EMPTY_FOLDER : texts::NOTHING_FOUND);
    return;
  }

  const ImGuiStyle& style = ImGui::GetStyle();
  const Geometry g = geometry(ImGui::GetContentRegionAvail().x, style.ScrollbarSize, style.ItemSpacing.x);
  header_row(g);
  if (ImGui::BeginChild("tovana-cloud-files", ImVec2(0, 0), false, ImGuiWindowFlags_NoSavedSettings)) {
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(shown.size()), ROW_HEIGHT + style.ItemSpacing.y);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const auto position = static_cast<std::size_t>(i);
        file_table_row(ctx, snapshot, index.rows[shown[position]], position, g, drive_host);
      }
    }
    clipper.End();
  }
  ImGui::EndChild();
}

}  // namespace

Geometry geometry(float available, float scrollbar, float item_spacing_x) {
  Geometry g;
  g.table = std::max(available - scrollbar - 24, 0.0f);
  g.narrow = g.table < 700;
  if (g.narrow) {
    g.type = 60, g.size = 65, g.modified = 94, g.open = 88;
  } else {
    g.type = 88, g.size = 78, g.modified = 110, g.open = 96;
  }
  g.name = std::max(g.table - g.type - g.size - g.modified - g.open - 4 * item_spacing_x, 0.0f);
  return g;
}

std::string type_text(const Item& item) {
  if (item.is_dir) return std::string(texts::FOLDER);
  const std::size_t dot = item.name.rfind('.');
  if (dot != std::string::npos) {
    const std::string_view ext = std::string_view(item.name).substr(dot + 1);
    if (!ext.empty() && ext.size() <= 12 && std::all_of(ext.begin(), ext.end(), ascii_alnum)) {
      std::string upper(ext);
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      return upper;
    }
  }
  if (item.mime && item.mime->size() > 5 && (*item.mime)[5] == '/' && item.mime->find('/') == 5) {
    const std::string_view top = std::string_view(*item.mime).substr(0, 5);
    if (top == "image") return std::string(texts::IMAGE);
    if (top == "video") return std::string(texts::VIDEO);
    if (top == "audio") return std::string(texts::AUDIO);
  }
  return std::string(texts::FILE);
}

std::string size_text(const Item& item) {
  if (item.is_dir || !item.size) return std::string(texts::NONE);
  const std::uint64_t s = *item.size;
  if (s < 1000) return std::to_string(s) + " B";
  if (s < 1000000) return one_decimal(s, 1000, " KB");
  if (s < 1000000000) return one_decimal(s, 1000000, " MB");
  return one_decimal(s, 1000000000, " GB");
}

std::string modified_text(const Item& item) {
  if (!item.updated_at || item.updated_at->size() < 10) return std::string(texts::NONE);
  const std::string_view t = *item.updated_at;
  if (t.size() > 10 && (static_cast<unsigned char>(t[10]) & 0xC0) == 0x80) return std::string(texts::NONE);
  auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!digit(i)) return std::string(texts::NONE);
  if (t[4] != '-' || t[7] != '-') return std::string(texts::NONE);
  return std::string(t.substr(0, 10));
}

}  // namespace cloud

CloudActions CloudPage::show(window::Context& ctx, const window::TextureTable& icons) {
  CloudActions actions;
  const float width = ImGui::GetContentRegionAvail().x;

  // Toolbar panel.
  {
    widgets::FrameStyle style;
    style.inner = widgets::Margin::all(12);
    style.radius = 16;
    style.fill = rgb(0x0e1420);
    style.stroke = widgets::Stroke{1, rgb(0x2b364a)};
    style.min_size = ImVec2(width, 0);
    widgets::Frame frame(style);
    const float inner = std::max(width - 24, 1.0f);
    pages::label(cloud::texts::TITLE, Family::Display, 25, rgb(0xf2f7ff));
    pages::label(cloud::texts::SUBTITLE, Family::Proportional, 14, rgb(0xa4adca));
    pages::gap(8);

    const catalog::AppSpec& app = catalog::APPS[selected < catalog::APPS.size() ? selected : 0];
    if (window::Texture icon = icons.get(app.id)) {
      ImGui::Image(icon->id(), ImVec2(30, 30));
      ImGui::SameLine();
    }
    ImGui::SetNextItemWidth(220);
    if (gui::begin_combo("##cloud-app", app.name)) {
      for (std::size_t i = 0; i < catalog::APPS.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (gui::selectable(catalog::APPS[i].name, i == selected) && i != selected) {
          selected = i;
          actions.app_changed = true;
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (visual::button(cloud::texts::REFRESH, false).show(!loading).clicked) actions.refresh = true;
    if (loading) {
      ImGui::SameLine();
      if (visual::button(cloud::texts::CANCEL, false).show().clicked) cancel();
    }
    ImGui::SetNextItemWidth(inner);
    gui::input_text("##cloud-search", &search, 0, cloud::texts::SEARCH_HINT);
    frame.end();
  }
  pages::gap(10);
  follow_search(ctx);

  if (loading) {
    const std::uint64_t count = worker ? worker->progress->load() : 0;
    widgets::spinner();
    ImGui::SameLine();
    gui::text(cloud::replace_count(cloud::texts::LOADING, count));
    ctx.request_repaint_after(std::chrono::milliseconds(200));
    return actions;
  }
  if (!result) return actions;
  if (!result->ok()) {
    gui::text(cloud::texts::error_text(result->error()));
    return actions;
  }
  cloud::show_files(ctx, **result, shown, settings()->drive_host);
  return actions;
}
