// The app card: which badge, buttons and texts each app state shows, which
// buttons are enabled, and what a click does.
#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "host/world.h"
#include "shell_pages_support.h"

namespace {

using namespace shell_test;
using window::style::rgb;

// Checks the app card by setting the Desktop's state directly, drawing frames in the headless
// harness and reading back the widgets that were recorded. Card::read is the bridge: it narrows
// the app list to one card and turns the widgets around the app's name into plain values, which
// the table test compares with its rows. The click tests go on from the card that was read and
// look at what the fake starters recorded. The last two tests call the text functions directly,
// without a Desktop.
struct Button {
  std::string label;
  bool enabled;
  bool primary;
  friend bool operator==(const Button&, const Button&) = default;
};
// GoogleTest finds this operator through Button's namespace and uses it to print the lists when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Button& b) {
  return out << "{" << b.label << (b.enabled ? ", enabled" : ", disabled") << (b.primary ? ", primary}" : "}");
}

// Widgets are matched by their full label, so these must equal the drawn texts to the letter.
constexpr const char* INSTALL = "ติดตั้ง";
constexpr const char* OPEN = "เปิดแอป";
constexpr const char* UPDATE = "อัปเดต";
constexpr const char* LINK = "ดูรายละเอียด";
constexpr const char* NOT_OFFERED = "ยังไม่เปิดดาวน์โหลด";

// Category stands for a card on which no status pill was found. The other two are told apart by
// the pill's text colour.
enum class BadgeLook { Category, Ready, Neutral };

// Shows only the card of `id` (by searching for its short name) and reads
// it back.
struct Card {
  std::vector<Button> buttons;
  std::optional<std::string> badge;  // the pill's text
  BadgeLook look = BadgeLook::Category;
  bool link = false;
  bool not_offered = false;
  std::optional<std::string> version;
  bool spinner = false;
  bool bar = false;

  // If the name is not on screen, the test is marked as failed and an empty card comes back, so
  // the caller's comparisons still run without touching a null pointer.
  static Card read(Shell& s, std::string_view id) {
    const catalog::AppSpec* app = catalog::find(id);
    // The search text stays set after the read, so clicks that follow in the same test still meet
    // the narrowed list.
    s.d().search = std::string(pages::short_name(app->name));
    s.frame();
    s.frame();
    Card c;
    const window::Harness& h = s.harness;
    const window::WidgetRecord* name = h.find(pages::short_name(app->name), "label");
    EXPECT_NE(name, nullptr);
    if (name == nullptr) return c;
    // The card: from 90 above its name (icon and badge) to the bottom.
    const ImRect area(ImVec2(name->min.x - 1, name->min.y - 90), ImVec2(name->min.x + 1000, 5000));
    for (const window::WidgetRecord* w : inside(h, area)) {
      // The button that checks for updates is not one of the app's own actions, so it is left out.
      // Whether a button is the primary one is read from its fill colour alone. Buttons are kept
      // in the order in which they were recorded, and the comparison with the rows depends on that
      // order.
      if (w->kind == "button" && w->label != "ตรวจสอบอัปเดต")
        c.buttons.push_back({w->label, w->enabled, w->fill_colour == PRIMARY_FILL});
      if (w->kind == "link" && w->label == LINK) c.link = true;
      if (w->kind == "label" && w->label == NOT_OFFERED) c.not_offered = true;
      // Any label that starts with a small "v" counts as the version, and a later one replaces an
      // earlier one.
      if (w->kind == "label" && w->label.starts_with("v")) c.version = w->label;
      if (w->kind == "spinner") c.spinner = true;
      if (w->kind == "progress") c.bar = true;
      // The pill must end above the top of the name, since y grows downwards. This keeps equal
      // texts lower on the card from counting as the badge. Another text at that place, such as
      // the category, leaves the badge empty.
      if (w->kind == "label" && w->max.y < name->min.y &&
          (w->label == "ติดตั้งแล้ว" || w->label == "ต้องอัปเดต" || w->label == "กำลังพัฒนา")) {
        c.badge = w->label;
        // Only this one text colour reads as Ready. Every other colour gives Neutral.
        c.look = w->text_colour == rgb(0x82d9ff) ? BadgeLook::Ready : BadgeLook::Neutral;
      }
    }
    return c;
  }
};

TEST(AppCard, WhatEachStateShowsAndEnables) {
  // The defaults describe a card that shows nothing, so a row names only what it expects to see.
  // What a row leaves out is still checked, as absent.
  struct Row {
    const char* name;
    std::string_view app = "photo";
    std::function<void(Desktop&)> setup;
    std::vector<Button> buttons = {};
    std::optional<std::string> badge = std::nullopt;
    BadgeLook look = BadgeLook::Category;
    bool link = false;
    bool not_offered = false;
    std::optional<std::string> version = std::nullopt;
    // Stands for the spinner and the bar together, which suits a job whose size is known.
    bool job_view = false;
  };
  // Designated initializers must follow the order in which the fields are declared, so a new field
  // of Row has to be filled in at its own place in each row.
  const std::vector<Row> rows = {
      {.name = "not installed, a release offered",
       .setup = [](Desktop& d) { entry(d, "photo").release = release_of("1.0.0"); },
       .buttons = {{INSTALL, true, true}},
       .link = true},
      {.name = "not installed, no release, checks done",
       .setup = [](Desktop&) {},
       .link = true,
       .not_offered = true},
      {.name = "not installed, no release, checks pending",
       .setup = [](Desktop& d) { d.pending_checks = 4; },
       .link = true},
      {.name = "installed and current",
       .setup =
           [](Desktop& d) {
             // Equal versions offer no update, so Open is the only button and the primary one.
             entry(d, "photo").installed = installed_app("1.0.0");
             entry(d, "photo").release = release_of("1.0.0");
           },
       .buttons = {{OPEN, true, true}},
       .badge = "ติดตั้งแล้ว",
       .look = BadgeLook::Ready,
       .version = "v1.0.0"},
      {.name = "update offered",
       .setup =
           [](Desktop& d) {
             // 1.1.0 over 1.0.0 adds Update, which takes the primary look from Open. The badge
             // keeps its text but loses the Ready colour.
             entry(d, "photo").installed = installed_app("1.0.0");
             entry(d, "photo").release = release_of("1.1.0");
           },
       .buttons = {{OPEN, true, false}, {UPDATE, true, true}},
       .badge = "ติดตั้งแล้ว",
       .look = BadgeLook::Neutral,
       .version = "v1.0.0"},
      {.name = "too old for the employee sign-in, update offered",
       .setup =
           [](Desktop& d) {
             // 0.9.0 is below 0.9.26, the lowest version of this app that the status test further
             // down accepts. Open is therefore disabled, while Update stays usable as the way out.
             entry(d, "photo").installed = installed_app("0.9.0");
             entry(d, "photo").release = release_of("1.0.0");
           },
       .buttons = {{OPEN, false, false}, {UPDATE, true, true}},
       .badge = "ต้องอัปเดต",
       .look = BadgeLook::Neutral,
       .version = "v0.9.0"},
      {.name = "too old, nothing newer offered",
       .setup = [](Desktop& d) { entry(d, "photo").installed = installed_app("0.9.0"); },
       .buttons = {{OPEN, false, true}},
       .badge = "ต้องอัปเดต",
       .look = BadgeLook::Neutral,
       .version = "v0.9.0"},
      {.name = "check failed",
       .setup =
           [](Desktop& d) {
             // A failed check without a release leaves the card as it is for a current app: the
             // error changes neither the badge nor the buttons.
             entry(d, "photo").installed = installed_app("1.0.0");
             entry(d, "photo").error = "Update server unreachable";
           },
       .buttons = {{OPEN, true, true}},
       .badge = "ติดตั้งแล้ว",
       .look = BadgeLook::Ready,
       .version = "v1.0.0"},
      {.name = "another app's job runs",
       .setup =
           [](Desktop& d) {
             // The same versions as in the row with an update offered. The other app's job only
             // disables both buttons; the badge and the choice of the primary button stay as they
             // were.
             entry(d, "photo").installed = installed_app("1.0.0");
             entry(d, "photo").release = release_of("1.1.0");
             d.job = ActiveJob{"film", "กำลังติดตั้ง", 1, 2};
           },
       .buttons = {{OPEN, false, false}, {UPDATE, false, true}},
       .badge = "ติดตั้งแล้ว",
       .look = BadgeLook::Neutral,
       .version = "v1.0.0"},
      {.name = "another app's job runs, not installed",
       .setup =
           [](Desktop& d) {
             // The font pack uses the same job slot as the apps, so its check blocks an install as
             // well.
             entry(d, "photo").release = release_of("1.1.0");
             d.job = ActiveJob{"fontpack", "กำลังตรวจสอบฟอนต์", 0, 0};
           },
       .buttons = {{INSTALL, false, true}},
       .link = true},
      {.name = "this app's job runs",
       .setup =
           [](Desktop& d) {
             // With its own job running, the card gives up its buttons, link and badge for the job
             // view. The total of 10 is known, so a bar is expected beside the spinner.
             entry(d, "photo").release = release_of("1.1.0");
             d.job = ActiveJob{"photo", "กำลังติดตั้ง", 5, 10};
           },
       .job_view = true},
      {.name = "an app is being opened",
       .setup =
           [](Desktop& d) {
             // Opening one app blocks Open on the others but not Update, whereas a running job
             // blocks both.
             entry(d, "photo").installed = installed_app("1.0.0");
             entry(d, "photo").release = release_of("1.1.0");
             d.opening = "film";
           },
       .buttons = {{OPEN, false, false}, {UPDATE, true, true}},
       .badge = "ติดตั้งแล้ว",
       .look = BadgeLook::Neutral,
       .version = "v1.0.0"},
      {.name = "in development",
       .app = "anything",
       .setup = [](Desktop&) {},
       .badge = "กำลังพัฒนา",
       .look = BadgeLook::Neutral,
       .link = true},
      {.name = "in development while checks are pending",
       .app = "anything",
       .setup = [](Desktop& d) { d.pending_checks = 2; },
       .badge = "กำลังพัฒนา",
       .look = BadgeLook::Neutral,
       .link = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new Shell for each row, so that no search text, job or entry carries over from the row
    // before.
    Shell s;
    signed_in_on(s, Page::AllApps);
    row.setup(s.d());
    const Card card = Card::read(s, row.app);
    EXPECT_EQ(card.buttons, row.buttons);
    EXPECT_EQ(card.badge, row.badge);
    // Without a badge both sides hold the default look, and comparing them would prove nothing.
    if (row.badge) {
      EXPECT_EQ(card.look, row.look);
    }
    EXPECT_EQ(card.link, row.link);
    EXPECT_EQ(card.not_offered, row.not_offered);
    EXPECT_EQ(card.version, row.version);
    EXPECT_EQ(card.spinner, row.job_view);
    EXPECT_EQ(card.bar, row.job_view);
    if (!row.badge && !row.job_view) {
      // The category at the badge's place.
      const catalog::AppSpec* app = catalog::find(row.app);
      EXPECT_NE(s.harness.find(catalog::label(app->category), "label"), nullptr);
    }
  }
}

TEST(AppCard, TheJobViewShowsThePhaseAndABarOnceTheSizeIsKnown) {
  Shell s;
  signed_in_on(s, Page::AllApps);
  // A total of 0 means that the size is not known yet: the spinner and the phase text appear, but
  // no bar.
  s.d().job = ActiveJob{"photo", "กำลังตรวจสอบรุ่น", 0, 0};
  Card card = Card::read(s, "photo");
  EXPECT_TRUE(card.spinner);
  EXPECT_FALSE(card.bar);
  EXPECT_NE(s.harness.find("กำลังตรวจสอบรุ่น", "label"), nullptr);
  // 250 of 1000 gives the bar something to show.
  s.d().job = ActiveJob{"photo", "กำลังติดตั้ง", 250, 1000};
  card = Card::read(s, "photo");
  EXPECT_TRUE(card.bar);
  const window::WidgetRecord* bar = s.harness.find("", "progress");
  const window::WidgetRecord* name = s.harness.find("Photo", "label");
  ASSERT_TRUE(bar && name);
  EXPECT_FLOAT_EQ(bar->min.x, name->min.x);
  EXPECT_TRUE(card.buttons.empty());
}

// The recorded calls add up over the whole test, so the last check expects the installs of both
// apps.
TEST(AppCard, ClicksStartTheInstallTheLaunchAndOpenThePage) {
  Shell s;
  signed_in_on(s, Page::AllApps);
  entry(s.d(), "photo").release = release_of("1.0.0");
  // Called for its effect, not its result: it sets the search and draws the frames that put the
  // card's buttons on screen for the click.
  Card::read(s, "photo");
  ASSERT_TRUE(s.harness.click(s.d(), INSTALL, "button"));
  EXPECT_EQ(s.calls->installs, (std::vector<std::string>{"photo"}));
  ASSERT_TRUE(s.harness.click(s.d(), LINK, "link"));
  EXPECT_EQ(s.harness.opened_urls,
            (std::vector<std::string>{"https://" + host::world().web_host + "/programs/photo/"}));

  // The path differs from installed_app's default of /apps/x, so the check below proves that this
  // entry's own record reaches the launch.
  entry(s.d(), "vector").installed = installed_app("1.0.0", "/apps/vector");
  entry(s.d(), "vector").release = release_of("1.2.0");
  Card::read(s, "vector");
  ASSERT_TRUE(s.harness.click(s.d(), OPEN, "button"));
  // An assertion rather than an expectation, because the next lines read the first element.
  ASSERT_EQ(s.calls->opens.size(), 1u);
  EXPECT_EQ(s.calls->opens[0].first, "vector");
  EXPECT_EQ(s.calls->opens[0].second.version, "1.0.0");
  EXPECT_EQ(s.calls->opens[0].second.executable, "/apps/vector");
  // Update goes through the same starter as Install. The fake starter only records the call and
  // sets no job, so the earlier install does not disable this button.
  ASSERT_TRUE(click_last(s, UPDATE, "button"));
  EXPECT_EQ(s.calls->installs, (std::vector<std::string>{"photo", "vector"}));
}

TEST(AppCard, SectionsForTheReleaseNotesAndTheFailedCheckOpenPerCard) {
  Shell s;
  signed_in_on(s, Page::AllApps);
  // Two cards have notes. The third has empty notes and a failed check, so it must add a status
  // header but no notes header.
  entry(s.d(), "photo").release = release_of("1.0.0", "แก้ไขการบันทึกไฟล์");
  entry(s.d(), "film").release = release_of("2.0.0", "ตัดต่อเร็วขึ้น");
  entry(s.d(), "vector").release = release_of("3.0.0", "");
  entry(s.d(), "vector").error = "Release record expired";
  s.frame();
  s.frame();
  // Closed at first; one per card that has notes; none for empty notes.
  EXPECT_EQ(s.harness.recorder().find_all("มีอะไรใหม่", "header").size(), 2u);
  EXPECT_EQ(s.harness.recorder().find_all("รายละเอียดสถานะ", "header").size(), 1u);
  EXPECT_EQ(s.harness.find("แก้ไขการบันทึกไฟล์", "label"), nullptr);
  // Both notes headers carry the same text, so whether one is open has to be kept for each card
  // and not by label. The checks below rely on the click reaching the first card.
  ASSERT_TRUE(s.harness.click(s.d(), "มีอะไรใหม่", "header"));
  s.frame();
  EXPECT_NE(s.harness.find("แก้ไขการบันทึกไฟล์", "label"), nullptr);
  EXPECT_EQ(s.harness.find("ตัดต่อเร็วขึ้น", "label"), nullptr) << "the other card stays closed";
  ASSERT_TRUE(s.harness.click(s.d(), "รายละเอียดสถานะ", "header"));
  s.frame();
  EXPECT_NE(s.harness.find("Release record expired", "label"), nullptr);
}

TEST(AppCard, ContentsKeepTheirMinimumWidthAndWorkWithoutAnIcon) {
  // A window so narrow that the single column is below 192 wide.
  Shell s(ShellOptions{.window = {400, 900, true}});
  signed_in_on(s, Page::AllApps);
  // Narrows the list to one card.
  s.d().search = "Photo";
  entry(s.d(), "photo").installed = installed_app("1.0.0");
  s.frame();
  s.frame();
  // (the sidebar's "ติดตั้งแล้ว" comes first; the badge is the last)
  const window::WidgetRecord* name = s.harness.find("Photo", "label");
  const window::WidgetRecord* badge = s.harness.recorder().find_all("ติดตั้งแล้ว", "label").back();
  ASSERT_TRUE(name && badge);
  // The badge sits at the right of 160-wide contents.
  EXPECT_NEAR(badge->max.x + 6, name->min.x + 160, 0.5f);
  // Together with the check further down this shows where the name goes: more than 60 below the
  // badge's top with an icon, and less than 12 below the badge's bottom without one.
  EXPECT_GT(name->min.y, badge->min.y + 60) << "below the 68-high icon";
  // An empty table takes the icon away while the rest of the state stays the same.
  s.d().textures = window::TextureTable{};
  s.frame();
  // Both are looked up again after the frame, to read the new positions.
  name = s.harness.find("Photo", "label");
  badge = s.harness.recorder().find_all("ติดตั้งแล้ว", "label").back();
  EXPECT_LT(name->min.y, badge->max.y + 12) << "only the badge in the top row";
}

TEST(AppCard, StatusTexts) {
  // Each row is one call of card_status: an entry with optional versions, and the number of checks
  // still pending.
  struct Row {
    const char* name;
    std::string_view app;
    std::optional<std::string> installed;
    std::optional<std::string> release;
    std::size_t pending;
    std::string_view status;
  };
  // The rows fix the order of precedence. An installed version decides first, then a release:
  // "offered" wins although 3 checks are pending. An app in development also keeps its text during
  // checks. For photo the limit lies between 0.9.25 and 0.9.26. The last row shows that this limit
  // is not shared by all apps, since 0.5.2 is accepted there.
  const std::vector<Row> rows = {
      {"installed, supported", "photo", "1.0.0", std::nullopt, 0, "ติดตั้งแล้ว"},
      {"installed, too old", "photo", "0.9.25", "1.0.0", 0, "ต้องอัปเดต"},
      {"installed, minimum", "photo", "0.9.26", std::nullopt, 0, "ติดตั้งแล้ว"},
      {"offered", "photo", std::nullopt, "1.0.0", 3, "พร้อมติดตั้ง"},
      {"in development", "anything", std::nullopt, std::nullopt, 3, "กำลังพัฒนา"},
      {"checking", "photo", std::nullopt, std::nullopt, 3, "กำลังตรวจสอบ"},
      {"not yet", "photo", std::nullopt, std::nullopt, 0, "เตรียมรุ่น"},
      {"anything installed", "anything", "0.5.2", std::nullopt, 0, "ติดตั้งแล้ว"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppEntry e{{}, {}, {}, *catalog::find(row.app)};
    if (row.installed) e.installed = installed_app(*row.installed);
    if (row.release) e.release = release_of(*row.release);
    EXPECT_EQ(pages::card_status(e, row.pending), row.status);
  }
}

// Only the exact prefix with its space is cut off. "Tovana " therefore becomes empty, while
// "Tovana" and "Tovanax Photo" stay whole.
TEST(AppCard, ShortNames) {
  EXPECT_EQ(pages::short_name("Tovana Photo"), "Photo");
  EXPECT_EQ(pages::short_name("Tovana "), "");
  EXPECT_EQ(pages::short_name("Tovana"), "Tovana");
  EXPECT_EQ(pages::short_name("Tovanax Photo"), "Tovanax Photo");
  EXPECT_EQ(pages::short_name("Photo"), "Photo");
}

}  // namespace
