// What the pages of the signed-in window and the sign-in page share: the
// page names, the search over the catalog, the layout numbers and a few
// layout helpers; none of it needs the Desktop. The pure functions here
// are what the tests check the layout and the search by.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/catalog.h"
#include "window/fonts.h"
#include "window/page.h"
#include "window/textures.h"

namespace pages {

// --- Names ------------------------------------------------------------------

// The sidebar's label of a page ("พื้นที่ของคุณ", ...).
std::string_view sidebar_label(Page page);
// The title of a page's header ("สตูดิโอของคุณ", ...).
std::string_view title(Page page);
// A catalog name without its leading "Tovana " ("Tovana Photo" gives "Photo").
std::string_view short_name(std::string_view name);
// "https://<web host>/programs/<app id>/".
std::string programs_address(std::string_view web_host, std::string_view app_id);

// --- Search and filter ------------------------------------------------------

// Unicode lower case (root locale), as UTF-8.
std::string lower(std::string_view text);
// Whether an app matches a search: an empty search matches every app;
// otherwise the lower-cased search text must occur in the lower-cased
// catalog name or the lower-cased description. Both sides are compared in
// lower case, so "pdf" finds an app whose description says "PDF".
bool matches(const catalog::AppSpec& app, std::string_view search);
// The same test with the search text already in lower case (`lower`), for
// testing many apps against one search.
bool contains_lowered(const catalog::AppSpec& app, const std::string& needle);

// --- Layout numbers ---------------------------------------------------------

// Grid columns for an available width w: floor((w + 14) / 242), 1 to 5.
int grid_columns(float width);
// The width of one card: (w - (c - 1) * 14) / c, at least 0.
float card_width(float width, int columns);
inline constexpr float GRID_GAP = 14;
// The width of a card's contents: w - 32, at least 160.
float card_contents_width(float card_width);
// The header's search field for the width left in the row: minus 178,
// kept within 180 to 450.
float search_width(float available);
// The sign-in page's brand panel beside a card of `card_width` (wide only).
inline constexpr float SIGN_IN_CARD_WIDE = 460;
inline constexpr float SIGN_IN_PANEL_GAP = 28;
// The sign-in page's brand panel shows the icons of the catalog's first
// SIGN_IN_SHOWCASE apps.
inline constexpr std::size_t SIGN_IN_SHOWCASE = 9;

// --- Drawing helpers --------------------------------------------------------

// Makes the next item start exactly `n` below the last one (in place of the
// item spacing).
void gap(float n);
// A label in a family, size and colour; wrapped at `wrap` (0: no wrapping).
void label(std::string_view text, window::fonts::Family family, float size, ImU32 colour, float wrap = 0);
// The size a text takes in a family and size (one line).
ImVec2 text_size(std::string_view text, window::fonts::Family family, float size);
// A texture drawn fitted into a square of `side` with its aspect ratio kept
// (nothing for a null texture).
void fitted_image(const window::Texture& texture, float side);

// Items placed left to right that wrap to a further line when the width runs
// out; each item is vertically centred in its line.
struct FlowItem {
  ImVec2 size;
  std::function<void()> draw;  // draws at the cursor, which is set for it
};
// Places the items from the cursor within `width`; returns the bottom.
float flow(const std::vector<FlowItem>& items, float width, ImVec2 spacing);

// A collapsing section header of a fixed width, closed at first; its open
// state is kept by ImGui under the label in the current ID scope.
bool section(std::string_view label, float width);

// The Home assistant card puts its texts and button in one row when the
// width inside its frame is at least 560, else the button under the texts.
bool assistant_card_wide(float inner_width);

// The painted separator: a line of the theme's separator stroke across
// `width` at the cursor, taking no height.
void separator_line(float width);

}  // namespace pages
