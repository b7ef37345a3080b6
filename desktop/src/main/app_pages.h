// What the app-list pages show of the Desktop's app entries: the values
// handed to an app card, the card status, the sidebar counts and the
// entries a page shows. (app_pages.cpp also draws the Home page's
// assistant card, a member of the Desktop.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/catalog.h"
#include "packages/platform.h"
#include "window/page.h"

struct AppEntry;

// The values an app card shows, computed by the grid for one shown entry.
struct AppCardInputs {
  float width = 0;                        // the card's width
  const catalog::AppSpec* spec = nullptr;  // the catalog row
  std::optional<platform::InstalledApp> installed;
  bool in_development = false;
  std::string_view status;  // the card status text
  bool update_available = false;
  bool release_present = false;
  std::string changelog;  // of the latest release; empty without one
  std::size_t index = 0;  // in Desktop::apps
};

namespace pages {

// --- Entries ----------------------------------------------------------------

// Installed, a release present, and the release newer than the installed
// version.
bool update_available(const AppEntry& entry);
// The app "anything" with nothing installed and no release.
bool in_development(const AppEntry& entry);
// The status text of a card: "ติดตั้งแล้ว", "ต้องอัปเดต", "พร้อมติดตั้ง",
// "กำลังพัฒนา", "กำลังตรวจสอบ" or "เตรียมรุ่น".
std::string_view card_status(const AppEntry& entry, std::size_t pending_checks);
// A sidebar count: every entry for Home and All Apps, the installed ones for
// Installed, those with an update for Updates; none for the other pages.
std::optional<std::size_t> count(const std::vector<AppEntry>& apps, Page page);

// --- Filter -----------------------------------------------------------------

// The indices of the entries an app-list page shows, in catalog order:
// search, then the category filter (Home and All Apps only; 255 is every
// category), then the page's own test.
std::vector<std::size_t> shown(const std::vector<AppEntry>& apps, Page page, std::uint8_t category,
                               std::string_view search);

}  // namespace pages
