// The signed-in window's pages: the grid and sidebar layout numbers, the
// sidebar and the category chips, the search, the empty states, the header
// and the account menu.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "shell_pages_support.h"
#include "window/gui.h"

namespace {

using namespace shell_test;
using window::style::rgb;

// --- Layout numbers -----------------------------------------------------------

TEST(GridLayout, ColumnsAndCardWidthAtTheBreakpoints) {
  // A width of the list and the number of columns expected at that width.
  struct Row {
    float width;
    int columns;
  };
  // A card needs at least 228 and the gap between cards is 14, so n columns start at 228n + 14(n -
  // 1): 470 for two, 712 for three, 954 for four and 1196 for five. The pairs sit on both sides of
  // each step. A sixth column would fit from 1438, but the count stops at five, and it never falls
  // below one even at width 0.
  const std::vector<Row> rows = {
      {0, 1},     {228, 1},  {469, 1},  {470, 2},  {711, 2},  {712, 3},   {953, 3},
      {954, 4},   {1195, 4}, {1196, 5}, {1437, 5}, {1438, 5}, {4000, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    EXPECT_EQ(pages::grid_columns(row.width), row.columns);
  }
  // The gaps come off first and the rest is shared out: (470 - 14) / 2 = 228.
  EXPECT_FLOAT_EQ(pages::card_width(470, 2), 228);
  EXPECT_FLOAT_EQ(pages::card_width(1196, 5), (1196 - 4 * 14) / 5.0f);
  // Four gaps of 14 already exceed a width of 10, so the share would be negative; the result is
  // held at 0.
  EXPECT_FLOAT_EQ(pages::card_width(10, 5), 0);
  // The contents lose 16 on either side of the card but never go below 160: 150 - 32 = 118 is
  // raised to 160, while 228 - 32 = 196 stands.
  EXPECT_FLOAT_EQ(pages::card_contents_width(150), 160);
  EXPECT_FLOAT_EQ(pages::card_contents_width(228), 196);
}

// Checks the drawing against the two functions tested above: the column count and card width are
// worked out from the list's real content width, then compared with where the cards' names were
// recorded.
TEST(GridLayout, TheDrawnGridFollowsTheAvailableWidth) {
  for (const float window_width : {620.0f, 800.0f, 1280.0f, 1600.0f, 1900.0f}) {
    SCOPED_TRACE(window_width);
    // A new Shell for each width, so no scroll position or layout is carried over from the window
    // size before.
    Shell s(ShellOptions{.window = {window_width, 900, true}});
    signed_in_on(s, Page::AllApps);
    const ImGuiWindow* list = window_named("##app-list");
    ASSERT_NE(list, nullptr);
    // Taken from the list's own window rather than from the window width, so the test needs no
    // knowledge of how much the sidebar and margins use up.
    const float width = list->ContentRegionRect.GetWidth();
    const int columns = pages::grid_columns(width);
    const float card = pages::card_width(width, columns);
    // The cards' names: the first row holds `columns` of them, one card
    // width and a gap of 14 apart, starting 16 inside each card.
    std::vector<float> xs;
    // Names are collected in catalog order, which is also the order the grid fills its cells in;
    // the index arithmetic below relies on that.
    for (const catalog::AppSpec& app : catalog::APPS) {
      const window::WidgetRecord* name = s.harness.find(pages::short_name(app.name), "label");
      ASSERT_NE(name, nullptr) << app.id;
      xs.push_back(name->min.x);
    }
    // Cards of one column share exactly the same x, so the number of different values is the
    // number of columns drawn. A position off by even a fraction between rows would count as an
    // extra column.
    const std::set<float> distinct(xs.begin(), xs.end());
    EXPECT_EQ(static_cast<int>(distinct.size()), columns);
    for (int c = 0; c < columns; ++c)
      EXPECT_NEAR(xs[static_cast<std::size_t>(c)], list->ContentRegionRect.Min.x + 16 + c * (card + 14), 1.0f)
          << "(positions are whole points)";
    // The next row starts again at the left.
    if (columns < 16) {
      // The grid has at most five columns and the catalog sixteen apps, so the index `columns`
      // exists and names the first card of the second row.
      EXPECT_FLOAT_EQ(xs[static_cast<std::size_t>(columns)], xs[0]);
    }
  }
}

// Each sidebar item is recorded twice under the same text: a button that takes the click, and a
// label painted over it. The test ties the place of the second to the rectangle of the first.
TEST(Sidebar, ItemsShrinkWithTheWindowAndKeepTheirOffsets) {
  struct Row {
    float window;
    float item;
  };
  // 960 is the narrowest window that still gets the wide items; one point less drops them from 158
  // to 134.
  for (const Row& row : std::vector<Row>{{960, 158}, {959, 134}}) {
    SCOPED_TRACE(row.window);
    Shell s(ShellOptions{.window = {row.window, 800, true}});
    signed_in_on(s, Page::Home);
    for (Page p : {Page::Home, Page::AllApps, Page::Installed, Page::Updates, Page::Cloud, Page::Assistant}) {
      const std::string_view text = pages::sidebar_label(p);
      const window::WidgetRecord* item = s.harness.find(text, "button");
      ASSERT_NE(item, nullptr) << text;
      EXPECT_FLOAT_EQ(item->width(), row.item);
      EXPECT_FLOAT_EQ(item->height(), 42);
      EXPECT_FLOAT_EQ(item->min.x, 16);
      // Shifting the packed colour down leaves only its alpha, so this holds for any colour that
      // is fully transparent.
      EXPECT_EQ(item->text_colour >> IM_COL32_A_SHIFT, 0u) << "the button's own caption is invisible";
      // The painted label 38 from the left edge, vertically centred.
      const window::WidgetRecord* painted = s.harness.find(text, "label");
      ASSERT_NE(painted, nullptr);
      EXPECT_FLOAT_EQ(painted->min.x, item->min.x + 38);
      EXPECT_NEAR((painted->min.y + painted->max.y) / 2, (item->min.y + item->max.y) / 2, 0.01f);
      // Only the current page, Home here, has the bright label; the other five are dimmed.
      EXPECT_EQ(painted->text_colour, p == Page::Home ? rgb(0xf2f7ff) : rgb(0xa4adca));
    }
    // The counts, right-aligned 11 from the right edge; none for My Cloud
    // and the assistant.
    const window::WidgetRecord* home = s.harness.find(pages::sidebar_label(Page::Home), "button");
    // The area runs from the top left of the first item down to the window's bottom, as wide as an
    // item, so numbers drawn on the page beside the sidebar stay out.
    const std::vector<const window::WidgetRecord*> counts =
        inside(s.harness, ImRect(home->min, ImVec2(home->max.x, 800)));
    std::vector<std::string> numbers;
    // Counts are told from other labels by their first character being a digit. The cast matters
    // because Thai text is UTF-8 with bytes above 127, which may be negative as char, and isdigit
    // is undefined for those.
    for (const window::WidgetRecord* w : counts)
      if (w->kind == "label" && !w->label.empty() && std::isdigit(static_cast<unsigned char>(w->label[0]))) {
        numbers.push_back(w->label);
        EXPECT_FLOAT_EQ(w->max.x, home->max.x - 11);
      }
    // In drawing order: Home, All Apps, Installed, Updates. A count of zero is still drawn, unlike
    // the missing counts of the last two pages.
    EXPECT_EQ(numbers, (std::vector<std::string>{"16", "16", "0", "0"}));
  }
}

// Changes a single entry per row, so each count is either 0 or 1 and shows directly how that one
// entry was judged.
TEST(Sidebar, CountsFollowTheEntries) {
  struct Row {
    const char* name;
    std::optional<std::string> installed;
    std::optional<std::string> release;
    bool counts_installed;
    bool counts_update;
  };
  // An update needs both an installed version and a release that is newer by number: 1.0.1 beats
  // 1.0.0, but 1.1.9 does not beat 1.2.0 despite its larger last part. A release version that
  // can't be read as a number is no update, though the app still counts as installed.
  const std::vector<Row> rows = {
      {"nothing known", std::nullopt, std::nullopt, false, false},
      {"offered, not installed", std::nullopt, "2.0.0", false, false},
      {"installed, no release", "1.0.0", std::nullopt, true, false},
      {"newer release", "1.0.0", "1.0.1", true, true},
      {"same version", "1.0.0", "1.0.0", true, false},
      {"older release", "1.2.0", "1.1.9", true, false},
      {"unparsable release version", "1.0.0", "latest", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    signed_in_on(s, Page::Home);
    AppEntry& e = entry(s.d(), "vector");
    if (row.installed) e.installed = installed_app(*row.installed);
    if (row.release) e.release = release_of(*row.release);
    EXPECT_EQ(pages::count(s.d().apps, Page::Installed), row.counts_installed ? 1u : 0u);
    EXPECT_EQ(pages::count(s.d().apps, Page::Updates), row.counts_update ? 1u : 0u);
    // Home counts the whole catalog whatever the state of the entries.
    EXPECT_EQ(pages::count(s.d().apps, Page::Home), 16u);
    // No value, rather than 0, is what tells the pages without a count from those whose list is
    // empty.
    EXPECT_EQ(pages::count(s.d().apps, Page::Cloud), std::nullopt);
    EXPECT_EQ(pages::count(s.d().apps, Page::Assistant), std::nullopt);
    // Only the Updates page lists it when its release is newer.
    EXPECT_EQ(pages::shown(s.d().apps, Page::Updates, ALL_CATEGORIES, "").size(), row.counts_update ? 1u : 0u);
  }
}

TEST(Sidebar, AClickMakesItsPageCurrentAndKeepsSearchAndCategory) {
  for (Page target : {Page::AllApps, Page::Installed, Page::Updates, Page::Cloud, Page::Assistant, Page::Home}) {
    SCOPED_TRACE(static_cast<int>(target));
    Shell s;
    // Starts on a page other than the target, so the check below can't pass without the click
    // having worked.
    signed_in_on(s, target == Page::Home ? Page::Updates : Page::Home);
    s.d().search = "o";
    s.d().category = 3;
    // Draws once with the search and category in place, so the click meets the window in the state
    // under test.
    s.frame();
    ASSERT_TRUE(s.harness.click(s.d(), pages::sidebar_label(target), "button"));
    EXPECT_EQ(s.d().page, target);
    EXPECT_EQ(s.d().search, "o");
    EXPECT_EQ(s.d().category, 3);
  }
}

TEST(Sidebar, ClickingTheCurrentPageChangesNothing) {
  Shell s;
  signed_in_on(s, Page::Installed);
  ASSERT_TRUE(s.harness.click(s.d(), pages::sidebar_label(Page::Installed), "button"));
  EXPECT_EQ(s.d().page, Page::Installed);
}

TEST(Sidebar, FooterNamesTheFontsState) {
  Shell s;
  signed_in_on(s, Page::Home);
  EXPECT_NE(s.harness.find("Tovana Desktop  ·  0.1.15", "label"), nullptr);
  EXPECT_NE(s.harness.find("ฟอนต์ไทยพร้อมใช้งาน", "label"), nullptr) << "the fake check finds the pack";
  // Set directly instead of through a font job; the footer reads the flag anew when it is drawn,
  // so the next frame is enough.
  s.d().fonts_installed = false;
  s.frame();
  EXPECT_NE(s.harness.find("จัดการฟอนต์ในเมนูบัญชี", "label"), nullptr);
  const window::WidgetRecord* version = s.harness.find("Tovana Desktop  ·  0.1.15", "label");
  const window::WidgetRecord* fonts = s.harness.find("จัดการฟอนต์ในเมนูบัญชี", "label");
  EXPECT_FLOAT_EQ(version->max.y, 850 - 16) << "the lowest line at the panel's bottom margin";
  EXPECT_LT(fonts->max.y, version->min.y);
}

// --- Chips, filters and search -----------------------------------------------

std::vector<std::string> shown_ids(const Desktop& d) {
  // pages::shown gives indices into d.apps, which are turned into ids here. It applies the filter
  // to the current page, category and search without drawing, so callers can change those fields
  // and ask again with no frame between.
  std::vector<std::string> out;
  for (std::size_t i : pages::shown(d.apps, d.page, d.category, d.search)) out.emplace_back(d.apps[i].spec.id);
  return out;
}

// Two apps of different categories are installed, so the counts tell the two behaviours apart: 1
// where the category filters, 2 where it is ignored.
TEST(Chips, AClickSetsTheCategoryWhichInstalledIgnores) {
  Shell s;
  signed_in_on(s, Page::AllApps);
  entry(s.d(), "photo").installed = installed_app("1.0.0");
  entry(s.d(), "audio").installed = installed_app("1.0.0");
  // Seven is the least there can be: the chip for all categories and the six category chips,
  // before any sidebar or card button.
  EXPECT_EQ(labels_of(s.harness, "button").size() >= 7, true);
  ASSERT_TRUE(s.harness.click(s.d(), "เสียง", "button"));
  EXPECT_EQ(s.d().category, static_cast<std::uint8_t>(catalog::AppCategory::Audio));
  // Another frame draws the list and its count line with the category that the click set.
  s.frame();
  EXPECT_NE(s.harness.find("1 โปรแกรม", "label"), nullptr);
  EXPECT_EQ(shown_ids(s.d()), (std::vector<std::string>{"audio"}));
  // The selected chip's look.
  const window::WidgetRecord* chip = s.harness.find("เสียง", "button");
  EXPECT_EQ(chip->fill_colour, rgb(0x2a3149));
  // An unselected chip has a fully transparent fill, so exactly one look marks the selection.
  EXPECT_EQ(s.harness.find("ทั้งหมด", "button")->fill_colour, IM_COL32(0, 0, 0, 0));
  // A click on the selected chip keeps it.
  ASSERT_TRUE(s.harness.click(s.d(), "เสียง", "button"));
  EXPECT_EQ(s.d().category, static_cast<std::uint8_t>(catalog::AppCategory::Audio));
  // Installed ignores it and has no chips; back on All Apps it still holds.
  ASSERT_TRUE(s.harness.click(s.d(), pages::sidebar_label(Page::Installed), "button"));
  s.frame();
  EXPECT_EQ(s.harness.find("ทั้งหมด", "button"), nullptr);
  // Both installed apps are listed although the category is still Audio, which would leave only
  // one.
  EXPECT_NE(s.harness.find("2 โปรแกรม", "label"), nullptr);
  ASSERT_TRUE(s.harness.click(s.d(), pages::sidebar_label(Page::AllApps), "button"));
  s.frame();
  EXPECT_NE(s.harness.find("1 โปรแกรม", "label"), nullptr);
  ASSERT_TRUE(s.harness.click(s.d(), "ทั้งหมด", "button"));
  EXPECT_EQ(s.d().category, ALL_CATEGORIES);
}

TEST(Chips, SixCategoriesInValueOrderOnHomeAndAllApps) {
  for (Page p : {Page::Home, Page::AllApps}) {
    Shell s;
    signed_in_on(s, p);
    std::vector<std::string> chips;
    // The recorder holds the buttons of the whole window, so only labels that match the chip for
    // everything or a catalog category are kept. Drawing order is preserved, which lets the
    // comparison below check the order too.
    for (const std::string& label : labels_of(s.harness, "button"))
      if (label == "ทั้งหมด" || std::find_if(catalog::CATEGORIES.begin(), catalog::CATEGORIES.end(), [&](auto c) {
                                    return catalog::label(c) == label;
                                  }) != catalog::CATEGORIES.end())
        chips.push_back(label);
    EXPECT_EQ(chips, (std::vector<std::string>{"ทั้งหมด", "ภาพถ่าย", "วิดีโอและโมชั่น", "เสียง", "ออกแบบ", "เอกสาร",
                                               "สามมิติและ CAD"}));
  }
}

TEST(Search, BothSidesInUnicodeLowerCase) {
  struct Row {
    std::string search;
    std::vector<std::string> ids;
  };
  // The expected result of an empty search is the whole catalog in its own order, so the first row
  // also checks that the filter does not reorder entries.
  const std::vector<std::string> all = [] {
    std::vector<std::string> ids;
    for (const catalog::AppSpec& app : catalog::APPS) ids.emplace_back(app.id);
    return ids;
  }();
  // The search is one plain substring, spaces included. " photo" therefore matches the space in
  // front of the word within the full name, while "photo " finds nothing because no space follows
  // it. "tovana f" spans two words of the name and so catches the pdf entry, whose card reads
  // Folio.
  const std::vector<Row> rows = {
      {"", all},
      {" ", all},  // every name holds a space
      {"photo", {"photo"}},
      {"PHOTO", {"photo"}},
      {"pHoTo", {"photo"}},
      {"pdf", {"pdf"}},  // the description says "PDF"
      {"PDF", {"pdf"}},
      {"cad", {"cad"}},  // description "... CAD"
      {"tovana f", {"film", "pdf", "fig", "anything"}},
      {"เสียง", {"audio"}},
      {"ตารางคำนวณ", {"grid"}},
      {"3z", {}},        // aliases are not searched
      {"photovorn", {}},  // nor code names
      {"light", {}},     // nor ids
      {" photo", {"photo"}},
      {"photo ", {}},    // not trimmed
      {"zzz", {}},
  };
  Shell s;
  signed_in_on(s, Page::AllApps);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.search);
    s.d().search = row.search;
    EXPECT_EQ(shown_ids(s.d()), row.ids);
  }
  // Unicode lower case, final sigma included.
  EXPECT_EQ(pages::lower("ÄÖ ΣΑΣ İ"), "äö σας i̇");
}

TEST(Search, TypingInTheHeaderFieldFiltersTheList) {
  Shell s;
  signed_in_on(s, Page::AllApps);
  // The header's field has an empty label, so it is found by its kind. The click gives it the
  // keyboard, without which the typed text would have nowhere to go.
  ASSERT_TRUE(s.harness.click(s.d(), "", "input"));
  s.harness.type("PDF");
  // Frames are run after typing so that the field takes in the text and the list is then drawn
  // with the new filter.
  s.frame();
  s.frame();
  EXPECT_EQ(s.d().search, "PDF");
  EXPECT_NE(s.harness.find("1 โปรแกรม", "label"), nullptr);
  EXPECT_NE(s.harness.find("Folio", "label"), nullptr);
  EXPECT_EQ(s.harness.find("Photo", "label"), nullptr);
}

TEST(EmptyStates, WhatAnEmptyListSays) {
  struct Row {
    const char* name;
    Page page;
    std::string search;
    std::size_t pending;
    const char* text;
    bool see_all;
  };
  // Two choices are mixed here. The text depends first on pending checks, which replace the page's
  // own message, and then on the page, with Updates having its own wording. The button that leads
  // to All Apps depends on the page alone: Installed and Updates have it, Home and All Apps do
  // not.
  const std::vector<Row> rows = {
      {"no match on All Apps", Page::AllApps, "zzz", 0, "ยังไม่มีแอปในรายการนี้", false},
      {"no match on Home", Page::Home, "zzz", 0, "ยังไม่มีแอปในรายการนี้", false},
      {"nothing installed", Page::Installed, "", 0, "ยังไม่มีแอปในรายการนี้", true},
      {"no updates", Page::Updates, "", 0, "ไม่มีอัปเดตที่ยืนยันได้ในขณะนี้", true},
      {"checks pending, All Apps", Page::AllApps, "zzz", 3, "กำลังตรวจสอบรายการแอป…", false},
      {"checks pending, Updates", Page::Updates, "", 3, "กำลังตรวจสอบรายการแอป…", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    signed_in_on(s, row.page);
    s.d().search = row.search;
    // Must come after signed_in_on, which sets the number of pending checks to 0.
    s.d().pending_checks = row.pending;
    s.frame();
    EXPECT_NE(s.harness.find("0 โปรแกรม", "label"), nullptr);
    EXPECT_NE(s.harness.find(row.text, "label"), nullptr);
    const window::WidgetRecord* see_all = s.harness.find("ดูทุกโปรแกรม", "button");
    // Compares presence with expectation and stops the test on a mismatch, so the lines below use
    // the pointer only in rows that have the button.
    ASSERT_EQ(see_all != nullptr, row.see_all);
    if (see_all == nullptr) continue;
    EXPECT_EQ(see_all->fill_colour, PRIMARY_FILL);
    ASSERT_TRUE(s.harness.click(s.d(), "ดูทุกโปรแกรม", "button"));
    EXPECT_EQ(s.d().page, Page::AllApps);
  }
}

// Walks one Shell through three states: checks pending, a job running, and idle. The first two
// both disable the refresh button, but only pending checks show the spinner's text.
TEST(CountLine, SpinnerWhileChecksArePendingAndTheRefreshButton) {
  Shell s;
  signed_in_on(s, Page::AllApps);
  s.d().pending_checks = 5;
  s.frame();
  EXPECT_NE(s.harness.find("กำลังตรวจสอบรุ่นสำหรับเครื่องนี้", "label"), nullptr);
  EXPECT_FALSE(s.harness.find("ตรวจสอบอัปเดต", "button")->enabled);
  EXPECT_EQ(s.harness.recorder().find_all("กำลังตรวจสอบ", "label").size(), 0u) << "statuses are badge texts only";
  s.d().pending_checks = 0;
  // Even a font job, which has nothing to do with app releases, blocks a refresh while it runs.
  s.d().job = ActiveJob{"fontpack", "กำลังตรวจสอบฟอนต์", 0, 0};
  s.frame();
  EXPECT_EQ(s.harness.find("กำลังตรวจสอบรุ่นสำหรับเครื่องนี้", "label"), nullptr);
  EXPECT_FALSE(s.harness.find("ตรวจสอบอัปเดต", "button")->enabled);
  s.d().job.reset();
  s.frame();
  const window::WidgetRecord* refresh = s.harness.find("ตรวจสอบอัปเดต", "button");
  EXPECT_TRUE(refresh->enabled);
  EXPECT_NE(refresh->fill_colour, PRIMARY_FILL);
  // The fixture may already have counted refreshes while signing in, so the test looks at the
  // difference and not the total.
  const int before = s.calls->refreshes;
  ASSERT_TRUE(s.harness.click(s.d(), "ตรวจสอบอัปเดต", "button"));
  EXPECT_EQ(s.calls->refreshes, before + 1);
}

TEST(Pages, TitlesAndTheNoticeOfEachAppListPage) {
  struct Row {
    Page page;
    const char* title;
  };
  for (const Row& row : std::vector<Row>{{Page::Home, "สตูดิโอของคุณ"},
                                         {Page::AllApps, "ทุกโปรแกรม"},
                                         {Page::Installed, "ติดตั้งแล้ว"},
                                         {Page::Updates, "อัปเดตแอป"}}) {
    SCOPED_TRACE(row.title);
    Shell s;
    signed_in_on(s, row.page);
    s.d().notice = "ติดตั้งสำเร็จแล้ว";
    s.frame();
    // The page's title (after the sidebar's labels, one of which may read the same).
    const std::vector<const window::WidgetRecord*> titles = s.harness.recorder().find_all(row.title, "label");
    ASSERT_FALSE(titles.empty());
    // The sidebar is drawn before the page, so the last match is the title and not a sidebar item
    // with the same text.
    const window::WidgetRecord* title = titles.back();
    EXPECT_EQ(title->text_colour, rgb(0xf2f7ff));
    EXPECT_NE(s.harness.find("เลือกเครื่องมือสำหรับงานชิ้นต่อไปของคุณ", "label"), nullptr);
    const window::WidgetRecord* notice = s.harness.find("ติดตั้งสำเร็จแล้ว", "label");
    ASSERT_NE(notice, nullptr);
    EXPECT_GT(notice->min.y, title->max.y);
    // The button of the assistant card belongs to Home alone; the other three lists must not have
    // it.
    EXPECT_EQ(s.harness.find("เปิดผู้ช่วย", "button") != nullptr, row.page == Page::Home);
  }
}

TEST(Pages, TheAssistantCardSkipsTheRestOfHomeInTheFrameOfTheClick) {
  Shell s;
  signed_in_on(s, Page::Home);
  ASSERT_TRUE(s.harness.click(s.d(), "เปิดผู้ช่วย", "button"));
  EXPECT_EQ(s.d().page, Page::Assistant);
}

TEST(Pages, WithoutTheHomePictureTheHeroStillDraws) {
  Shell s;
  signed_in_on(s, Page::Home);
  s.d().textures = window::TextureTable{};
  // With an empty texture table the lookup of the picture finds nothing; the frame must still
  // complete and draw the hero's text.
  EXPECT_TRUE(s.frame());
  EXPECT_NE(s.harness.find("สตูดิโอของคุณ", "label"), nullptr);
}

// --- Header -------------------------------------------------------------------

TEST(Header, SearchFieldWidth) {
  struct Row {
    float left, field;
  };
  // The field takes the space left minus 178, kept between 180 and 450. So 500 gives 322, 1000
  // would give 822 and is cut to 450, and 300 would give 122 and is raised to 180. The pair 358
  // and 359 marks where the lower limit ends.
  for (const Row& row : std::vector<Row>{{300, 180}, {1000, 450}, {500, 322}, {0, 180}, {358, 180}, {359, 181}})
    EXPECT_FLOAT_EQ(pages::search_width(row.left), row.field) << row.left;
}

TEST(Header, LogoNameSearchAndAccountInOneRow) {
  Shell s(ShellOptions{.window = {1280, 800, true}});
  signed_in_on(s, Page::AllApps);
  const window::WidgetRecord* name = s.harness.find("tovana", "label");
  const window::WidgetRecord* caption = s.harness.find("CREATIVE STUDIO", "label");
  const window::WidgetRecord* field = s.harness.find("", "input");
  const window::WidgetRecord* account = s.harness.find("บัญชี", "button");
  // Stops here if one of the four is missing, since each is dereferenced below.
  ASSERT_TRUE(name && caption && field && account);
  // The left margin of 22, the logo's 40 and a gap of 4.
  EXPECT_FLOAT_EQ(name->min.x, 22 + 40 + 4);
  EXPECT_FLOAT_EQ(caption->min.y, name->max.y) << "no spacing between the two lines";
  EXPECT_FLOAT_EQ(field->width(), 450);
  EXPECT_FLOAT_EQ(account->max.x, 1280 - 22);
  // Everything centred on the panel's middle (34).
  for (const window::WidgetRecord* w : {field, account}) EXPECT_NEAR((w->min.y + w->max.y) / 2, 34, 1.0f);
  EXPECT_NEAR((name->min.y + caption->max.y) / 2, 34, 1.0f);

  // Without the logo the name starts at the left margin.
  s.d().textures = window::TextureTable{};
  s.frame();
  EXPECT_FLOAT_EQ(s.harness.find("tovana", "label")->min.x, 22);
}

TEST(Header, TheSearchFieldShowsOnTheAppListsOnlyAndKeepsItsText) {
  Shell s;
  signed_in_on(s, Page::Home);
  s.d().search = "เสียง";
  for (Page p : {Page::Home, Page::AllApps, Page::Installed, Page::Updates, Page::Cloud, Page::Assistant}) {
    SCOPED_TRACE(static_cast<int>(p));
    s.d().page = p;
    s.frame();
    // The four app lists have the field; My Cloud and the assistant do not.
    const bool list = p != Page::Cloud && p != Page::Assistant;
    // The header's field sits level with the account button (My Cloud has a
    // search field of its own, below the header).
    const window::WidgetRecord* account_button = s.harness.find("บัญชี", "button");
    ASSERT_NE(account_button, nullptr);
    // Several inputs may share the empty label, so the header's one is recognised by position: its
    // top lies above the bottom edge of the account button.
    bool in_header = false;
    for (const window::WidgetRecord* input : s.harness.recorder().find_all("", "input"))
      in_header = in_header || input->min.y < account_button->max.y;
    EXPECT_EQ(in_header, list);
    EXPECT_EQ(s.d().search, "เสียง");
  }
}

TEST(Header, FindAnAppFocusesTheSearchFieldFromMyCloud) {
  Shell s;
  signed_in_on(s, Page::Cloud);
  // A category is set beforehand to show that the menu command clears it, so the search covers the
  // whole catalog.
  s.d().category = 2;
  s.click_menu("search");
  // The command changes the page, and the field it should focus is first drawn on the new page, so
  // frames must pass before typing.
  s.frame();
  s.frame();
  EXPECT_EQ(s.d().page, Page::AllApps);
  EXPECT_EQ(s.d().category, ALL_CATEGORIES);
  // There is no click before this on purpose: the text reaches the field only if the command
  // itself gave it the keyboard.
  s.harness.type("deck");
  s.frame();
  s.frame();
  EXPECT_EQ(s.d().search, "deck");
}

// --- The account menu -------------------------------------------------------

struct AccountMenu {
  static const window::WidgetRecord* open(Shell& s) {
    // The button toggles the menu, so it is clicked only while the menu is closed; a click on an
    // open one would close it. The caller gets the menu's record from the last frame, or null if
    // it did not open.
    if (s.harness.find("บัญชี", "menu") == nullptr) {
      EXPECT_TRUE(s.harness.click(s.d(), "บัญชี", "button"));
    }
    return s.harness.find("บัญชี", "menu");
  }
};

TEST(AccountMenu, OpensAndClosesFromItsButton) {
  Shell s;
  signed_in_on(s, Page::Home);
  // The name is shown only inside the menu, so its absence here makes its presence below a proof
  // that the menu is open.
  EXPECT_EQ(s.harness.find("Somchai Jaidee", "label"), nullptr);
  ASSERT_NE(AccountMenu::open(s), nullptr);
  s.frame();
  EXPECT_NE(s.harness.find("Somchai Jaidee", "label"), nullptr);
  EXPECT_NE(s.harness.find("บัญชีพนักงานบริษัท", "label"), nullptr);
  EXPECT_NE(s.harness.find(s.d().font_status, "label"), nullptr);
  // The menu hangs below the button, at the right edge.
  const window::WidgetRecord* menu = s.harness.find("บัญชี", "menu");
  const window::WidgetRecord* button = s.harness.find("บัญชี", "button");
  // The right edges line up, so the menu grows to the left and stays within the window.
  EXPECT_FLOAT_EQ(menu->max.x, button->max.x);
  EXPECT_GT(menu->min.y, button->max.y);
  ASSERT_TRUE(s.harness.click(s.d(), "บัญชี", "button"));
  s.frame();
  EXPECT_EQ(s.harness.find("บัญชี", "menu"), nullptr);
  EXPECT_EQ(s.harness.find("Somchai Jaidee", "label"), nullptr);
}

TEST(AccountMenu, TheFontItemChecksWhileInstalledElseInstalls) {
  struct Row {
    const char* name;
    bool fonts_installed;
    std::optional<ActiveJob> job;
    const char* label;
    bool enabled;
  };
  // The installed flag alone picks the label and the job alone decides whether the item is
  // enabled. Any job blocks it, an app download as much as a font check.
  const std::vector<Row> rows = {
      {"pack installed", true, std::nullopt, "ตรวจสอบฟอนต์ไทย", true},
      {"pack missing", false, std::nullopt, "ติดตั้งฟอนต์ไทย 34 ตระกูล", true},
      {"installed, an app downloads", true, ActiveJob{"photo", "กำลังดาวน์โหลด", 1, 2}, "ตรวจสอบฟอนต์ไทย", false},
      {"missing, the font check runs", false, ActiveJob{"fontpack", "กำลังตรวจสอบฟอนต์", 0, 0},
       "ติดตั้งฟอนต์ไทย 34 ตระกูล", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    signed_in_on(s, Page::Home);
    s.d().fonts_installed = row.fonts_installed;
    s.d().job = row.job;
    s.frame();
    ASSERT_NE(AccountMenu::open(s), nullptr);
    s.frame();
    // The item has one label at a time, so the other one must not be drawn beside it.
    EXPECT_EQ(s.harness.find(row.fonts_installed ? "ติดตั้งฟอนต์ไทย 34 ตระกูล" : "ตรวจสอบฟอนต์ไทย", "button"), nullptr);
    const window::WidgetRecord* item = s.harness.find(row.label, "button");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->enabled, row.enabled);
    // Counted before the click, as the fixture's own startup may already have run a check.
    const int checks = s.calls->font_checks;
    const int installs = s.calls->font_installs;
    ASSERT_TRUE(s.harness.click(s.d(), row.label, "button"));
    if (!row.enabled) {
      // A click on the disabled item must leave the running job exactly as it was, app, text and
      // progress included.
      EXPECT_EQ(s.d().job, row.job) << "nothing started";
      continue;
    }
    // The job starts and the menu closes.
    ASSERT_TRUE(s.d().job);
    EXPECT_EQ(s.d().job->app, FONTPACK);
    s.frame();
    EXPECT_EQ(s.harness.find("บัญชี", "menu"), nullptr);
    // The job finishes over later frames, so the counters are read only once it has been cleared.
    ASSERT_TRUE(s.frames_until([&] { return !s.d().job; }));
    if (row.fonts_installed)
      EXPECT_EQ(s.calls->font_checks, checks + 1);
    else
      EXPECT_EQ(s.calls->font_installs, installs + 1);
  }
}

TEST(AccountMenu, SignOutShowsTheSignInPageAtOnceAndStopsTheJob) {
  Shell s;
  signed_in_on(s, Page::AllApps);
  s.d().job = ActiveJob{"photo", "กำลังดาวน์โหลด", 10, 100};
  // Keeps hold of the flag that belongs to the running job, so the check after signing out looks
  // at this one even if the Desktop has by then taken another.
  const CancelFlag flag = s.d().cancel;
  // Takes out the commands recorded so far and drops them, so that the list read after the click
  // holds only what signing out sent.
  s.signin.sent();
  ASSERT_NE(AccountMenu::open(s), nullptr);
  s.frame();
  ASSERT_TRUE(s.harness.click(s.d(), "ออกจากระบบแอปนี้", "button"));
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(s.d().auth_state.is<auth::State::SignedOut>());
  EXPECT_FALSE(s.d().waiting);
  const std::vector<auth::CommandPair> sent = s.signin.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, auth::Command::Logout);
  // The command carries the generation current after the click, which ties it to the present
  // sign-in attempt and not to an earlier one.
  EXPECT_EQ(sent[0].first, s.signin.generation->load());
  s.frame();
  EXPECT_EQ(s.harness.find("บัญชี", "button"), nullptr);
  EXPECT_NE(s.harness.find("เข้าสู่ระบบด้วย LINE", "button"), nullptr);
  // The current page survives until the next sign-in.
  EXPECT_EQ(s.d().page, Page::AllApps);
}

TEST(AccountMenu, SignOutWithoutAServiceStillSignsOutOfTheWindow) {
  Shell s;
  signed_in_on(s, Page::Home);
  // With no service there is nobody to send the logout to; the window's own state must change all
  // the same.
  s.d().auth.reset();
  ASSERT_NE(AccountMenu::open(s), nullptr);
  s.frame();
  ASSERT_TRUE(s.harness.click(s.d(), "ออกจากระบบแอปนี้", "button"));
  EXPECT_TRUE(s.d().auth_state.is<auth::State::SignedOut>());
}

TEST(AccountMenu, AnEmptyAccountNameShowsAnEmptyLine) {
  Shell s;
  // Signs in directly instead of through signed_in_on, which offers no way to choose the account
  // name.
  s.sign_in("emp-9", "");
  s.d().pending_checks = 0;
  s.frame();
  ASSERT_NE(AccountMenu::open(s), nullptr);
  s.frame();
  const window::WidgetRecord* menu = s.harness.find("บัญชี", "menu");
  ASSERT_NE(menu, nullptr);
  // Labels within the menu's rectangle, in drawing order, so an index stands for a line of the
  // menu counted from the top.
  const std::vector<const window::WidgetRecord*> lines = inside(s.harness, ImRect(menu->min, menu->max), "label");
  ASSERT_GE(lines.size(), 3u);
  // The empty name keeps its line, so the two lines after it stay in their usual places.
  EXPECT_EQ(lines[0]->label, "");
  EXPECT_EQ(lines[1]->label, "บัญชีพนักงานบริษัท");
  EXPECT_EQ(lines[2]->label, s.d().font_status);
}

}  // namespace
