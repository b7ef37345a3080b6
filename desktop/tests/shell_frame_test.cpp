// The Desktop as built, and the frame as drawn: the signed-out area, the
// signed-in panels, the transfer window and its cancel button.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "shell_fixture.h"
#include "window/style.h"

// ImGui's vectors compare by their two coordinates in these tests.
static bool operator==(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }
// GoogleTest prints vectors with this when a comparison fails. It stands outside the unnamed
// namespace because ImVec2 is a global type, and the operators are looked up in the namespace of
// their operands.
static std::ostream& operator<<(std::ostream& out, const ImVec2& v) { return out << "(" << v.x << ", " << v.y << ")"; }

namespace {

using namespace shell_test;

// No frame is run here, so these are the values that the constructor leaves behind.
TEST(NewDesktop, StartsWithNothingKnown) {
  Shell s(ShellOptions{.launch = "anything"});
  Desktop& d = s.d();
  EXPECT_EQ(d.page, Page::Home);
  EXPECT_EQ(d.category, ALL_CATEGORIES);
  EXPECT_EQ(d.search, "");
  EXPECT_FALSE(d.notice);
  EXPECT_FALSE(d.job);
  EXPECT_FALSE(d.opening);
  EXPECT_EQ(d.pending_checks, 0u);
  EXPECT_EQ(d.font_status, "ยังไม่ได้ตรวจสอบชุดฟอนต์ไทย");
  EXPECT_TRUE(d.auth_state.is<auth::State::Checking>());
  EXPECT_TRUE(d.waiting);
  EXPECT_FALSE(d.refreshed || d.fonts_installed || d.font_check_started || d.fonts_wanted || d.quitting);
  ASSERT_TRUE(d.cancel);
  EXPECT_FALSE(d.cancel->load());
  ASSERT_EQ(d.apps.size(), 16u);
  // The entries follow the catalog's order, so an index into one list names the same app in the
  // other.
  for (std::size_t i = 0; i < d.apps.size(); ++i) {
    EXPECT_EQ(d.apps[i].spec.id, catalog::APPS[i].id);
    EXPECT_FALSE(d.apps[i].installed || d.apps[i].release || d.apps[i].error);
  }
  ASSERT_TRUE(d.launch);
  // Compares addresses, not text: the launch id must point at the catalog's own string, here that
  // of the sixteenth app.
  EXPECT_EQ(d.launch->data(), catalog::APPS[15].id.data());
  EXPECT_FALSE(d.cloud.worker || d.cloud.account || d.cloud.loading);
  EXPECT_EQ(d.cloud.selected, 0u);
  EXPECT_FALSE(d.chat.worker || d.chat.busy);
  EXPECT_EQ(d.chat.serial, 0u);
  EXPECT_TRUE(d.menu.has_value());
}

TEST(NewDesktop, UploadsTheIconsTheLogoAndTheHomePicture) {
  Shell s;
  const window::TextureTable& t = s.d().textures;
  // 16 app icons, the logo and the home picture.
  EXPECT_EQ(t.size(), 18u);
  for (const catalog::AppSpec& app : catalog::APPS) {
    window::Texture icon = t.get(app.id);
    ASSERT_TRUE(icon) << app.id;
    EXPECT_EQ(icon->width(), 256);
    EXPECT_EQ(icon->height(), 256);
  }
  ASSERT_TRUE(t.get("tovana-hub"));
  EXPECT_EQ(t.get("tovana-hub")->width(), 512);
  ASSERT_TRUE(t.get("tovana-galaxy"));
  EXPECT_EQ(t.get("tovana-galaxy")->width(), 1536);
  EXPECT_EQ(t.get("tovana-galaxy")->height(), 1024);
  // The count on the harness's side matches the table, so no texture was uploaded beyond those
  // that the table holds.
  EXPECT_EQ(s.harness.live_textures(), 18);
}

TEST(NewDesktop, DropsTheServiceFirstAndItsTexturesWithIt) {
  auto s = std::make_unique<Shell>();
  s->d().auth->send(auth::Command::BeginLogin);
  FakeSignIn& fake = s->signin;
  // Only the Desktop goes. The harness and the receiving end of the commands stay, so the queued
  // commands and the texture count can be read afterwards.
  s->desktop.reset();
  const std::vector<auth::CommandPair> sent = fake.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].second, auth::Command::Stop);
  // The login is the first command and Stop the second, and the tag counts along with them.
  EXPECT_EQ(sent[1].first, 2u);
  EXPECT_EQ(s->harness.live_textures(), 0);
  // A job thread's send after the Desktop is gone fails quietly.
}

TEST(Layout, SidebarWidthFollowsTheWindowWidth) {
  struct Row {
    float width, sidebar;
  };
  // The step lies exactly at 960: 959.9 still gives the narrow sidebar.
  for (const Row& row : std::vector<Row>{{800, 166}, {959, 166}, {959.9f, 166}, {960, 190}, {1280, 190}})
    EXPECT_EQ(frame::sidebar_width(row.width), row.sidebar) << row.width;
}

TEST(Layout, SignInAreaCardAndGap) {
  struct Row {
    float aw, ah;
    bool wide;
    float card, gap;
  };
  // An area 999 wide is narrow and one 1000 wide is wide. The card takes the area's width up to a
  // limit, 520 when narrow and 1060 when wide, so 480 gives 480 and 1232 gives 1060. The gap is 8
  // in the narrow rows; in the wide ones it is 42 at a height of 700 and stays at 64 for 763, 802
  // and 900.
  const std::vector<Row> rows = {
      {999, 600, false, 520, 8},   {1000, 700, true, 1000, 42}, {1400, 763, true, 1060, 64},
      {1400, 900, true, 1060, 64}, {480, 500, false, 480, 8},   {1232, 802, true, 1060, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.aw << "x" << row.ah);
    const frame::SignInLayout l = frame::sign_in_layout(row.aw, row.ah);
    EXPECT_EQ(l.wide, row.wide);
    EXPECT_FLOAT_EQ(l.card_width, row.card);
    EXPECT_NEAR(l.top_gap, row.gap, 1e-3);
  }
}

TEST(Layout, TransferLineAndBar) {
  struct Row {
    std::uint64_t done, total;
    const char* line;
    float fraction;
  };
  // The percentage is cut, not rounded: just under half reads 49%. The bar's exact 0.5 needs
  // arithmetic in float, where 21,381,901 becomes 21,381,900, exactly twice 10,690,950. A megabyte
  // is 1,000,000 bytes here. With 3 of 2 million done the text goes on to 150% while the bar stops
  // at 1.
  const std::vector<Row> rows = {
      {10'690'950, 21'381'901, "49% · 10.7 / 21.4 MB", 0.5f},
      {0, 21'381'901, "0% · 0.0 / 21.4 MB", 0.0f},
      {21'381'901, 21'381'901, "100% · 21.4 / 21.4 MB", 1.0f},
      {3'000'000, 2'000'000, "150% · 3.0 / 2.0 MB", 1.0f},  // never beyond a full bar
      {1, 3, "33% · 0.0 / 0.0 MB", 1.0f / 3.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(frame::transfer_line(row.done, row.total), row.line);
    EXPECT_EQ(frame::transfer_fraction(row.done, row.total), row.fraction);
  }
  EXPECT_EQ(frame::transfer_title("fontpack"), "กำลังเตรียมฟอนต์ไทย");
  EXPECT_EQ(frame::transfer_title("photo"), "กำลังดาวน์โหลดแอป");
}

// A window that ImGui has never seen gives an empty rectangle, so a comparison fails instead of
// reading through a null pointer.
ImRect window_rect(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  if (w == nullptr) return ImRect();
  return ImRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y));
}
// ImGui keeps a window's record after it is no longer drawn, so finding the name is not enough.
// Active tells whether the latest frame drew it.
bool window_shown(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w != nullptr && w->Active;
}

TEST(Frame, SignedInShowsHeaderSidebarAndContent) {
  struct Row {
    float width;
    float sidebar;
  };
  // One width on each side of the 960 step, so the central area must begin at 190 in one case and
  // at 166 in the other.
  for (const Row& row : std::vector<Row>{{1280, 190}, {959, 166}}) {
    SCOPED_TRACE(row.width);
    Shell s(ShellOptions{.window = {row.width, 700, true}});
    s.sign_in();
    s.frame();
    const ImRect header = window_rect("##header");
    const ImRect side = window_rect("##sidebar");
    const ImRect central = window_rect("##central");
    // The three windows must meet without a gap or an overlap: the header across the full width
    // down to 68, the sidebar below it, and the central area in what is left.
    EXPECT_EQ(header.Min, ImVec2(0, 0));
    EXPECT_EQ(header.Max, ImVec2(row.width, 68));
    EXPECT_EQ(side.Min, ImVec2(0, 68));
    EXPECT_EQ(side.Max, ImVec2(row.sidebar, 700));
    EXPECT_EQ(central.Min, ImVec2(row.sidebar, 68));
    EXPECT_EQ(central.Max, ImVec2(row.width, 700));
    EXPECT_FALSE(window_shown("##signed-out"));
    EXPECT_NE(s.harness.find("", "input"), nullptr) << "the header's search field";
    EXPECT_NE(s.harness.find("บัญชี", "button"), nullptr) << "the account button";
  }
}

TEST(Frame, TheTransferWindowShowsOnlyWhileDownloading) {
  struct Row {
    const char* name;
    std::optional<ActiveJob> job;
    const char* title;  // nullptr: no window
    bool bar;
  };
  // The phase text decides, not the byte counts: installing with 5 of 5 shows no window, while a
  // download with 0 of 0 does. The total decides about the bar, so a download at 0 of 21,381,901
  // already has one.
  const std::vector<Row> rows = {
      {"app download", ActiveJob{"photo", "กำลังดาวน์โหลด", 10'690'950, 21'381'901}, "กำลังดาวน์โหลดแอป", true},
      {"font download", ActiveJob{"fontpack", "กำลังดาวน์โหลด", 0, 21'381'901}, "กำลังเตรียมฟอนต์ไทย", true},
      {"download of unknown size", ActiveJob{"photo", "กำลังดาวน์โหลด", 0, 0}, "กำลังดาวน์โหลดแอป", false},
      {"checking a release", ActiveJob{"photo", "กำลังตรวจสอบรุ่น", 0, 0}, nullptr, false},
      {"installing an app", ActiveJob{"photo", "กำลังติดตั้ง", 5, 5}, nullptr, false},
      {"checking fonts", ActiveJob{"fontpack", "กำลังตรวจสอบฟอนต์", 0, 0}, nullptr, false},
      {"installing fonts", ActiveJob{"fontpack", "กำลังติดตั้งฟอนต์", 9, 9}, nullptr, false},
      {"no job", std::nullopt, nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    // sign_in waits until the job slot is free, so the row's job can be set only afterwards.
    s.sign_in();
    s.d().job = row.job;
    s.frame();
    s.frame();
    const window::WidgetRecord* win = nullptr;
    // Looks for both titles, so that a window under the wrong title is also found and then fails
    // the title check, and a window in a row that expects none is not missed.
    for (const char* title : {"กำลังดาวน์โหลดแอป", "กำลังเตรียมฟอนต์ไทย"})
      if (const auto* w = s.harness.find(title, "window")) win = w;
    const window::WidgetRecord* cancel = s.harness.find("ยกเลิกการดาวน์โหลด", "button");
    if (row.title == nullptr) {
      EXPECT_EQ(win, nullptr);
      EXPECT_EQ(cancel, nullptr);
      continue;
    }
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->label, row.title);
    EXPECT_NE(s.harness.find(row.title, "label"), nullptr) << "the title beside the spinner";
    // The contents are 300 wide, and 28 is twice the margin of 14 that the test of the button's
    // place finds below the button.
    EXPECT_FLOAT_EQ(win->width(), 300 + 28);
    // Anchored 20 from the bottom-right corner.
    EXPECT_FLOAT_EQ(win->max.x, 1280 - 20);
    // The harness window is 1280 by 850 here, so the corner lies at 1260, 830.
    EXPECT_FLOAT_EQ(win->max.y, 850 - 20);
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->enabled);
    // The window's bar (the downloading app's card has one of its own).
    const window::WidgetRecord* bar = nullptr;
    for (const window::WidgetRecord* p : s.harness.recorder().find_all("", "progress")) {
      // Only a bar that lies wholly inside the window's rectangle is taken.
      const bool in_window = p->min.x >= win->min.x && p->max.x <= win->max.x && p->min.y >= win->min.y &&
                             p->max.y <= win->max.y;
      if (in_window) bar = p;
    }
    EXPECT_EQ(bar != nullptr, row.bar);
    if (bar != nullptr) {
      EXPECT_FLOAT_EQ(bar->width(), 300);
      EXPECT_FLOAT_EQ(bar->height(), 6);
      // The text must come from the same counts as the bar, so the first row reads "49% · 10.7 /
      // 21.4 MB".
      EXPECT_NE(s.harness.find(frame::transfer_line(row.job->done, row.job->total), "label"), nullptr);
    }
  }
}

TEST(Frame, TheCancelButtonSetsTheCancelFlag) {
  Shell s;
  s.sign_in();
  s.d().cancel = std::make_shared<std::atomic<bool>>(false);
  // A second owner of the flag, so the test reads the very flag that the button had to set, even
  // if the Desktop's own pointer is replaced.
  const CancelFlag flag = s.d().cancel;
  s.d().job = ActiveJob{"photo", "กำลังดาวน์โหลด", 65536, 1'000'000};
  s.frame();
  s.frame();
  ASSERT_TRUE(s.harness.click(s.d(), "ยกเลิกการดาวน์โหลด", "button"));
  // The click only asks for the end. The job stays in its slot until its thread reports, which is
  // why the window is still expected below.
  EXPECT_TRUE(flag->load());
  // The window stays until the job reports its end.
  EXPECT_NE(s.harness.find("ยกเลิกการดาวน์โหลด", "button"), nullptr);
  EXPECT_TRUE(s.d().job);
  // Plays the job thread, which answers a cancelled download with a failed install. The next frame
  // takes the message, frees the slot and turns the error into the notice.
  s.send(Work{Work::AppInstalled{packages::fail("Download cancelled"), "photo"}});
  s.frame();
  EXPECT_EQ(s.harness.find("ยกเลิกการดาวน์โหลด", "button"), nullptr);
  EXPECT_EQ(s.d().notice, "ยังติดตั้งไม่สำเร็จ: Download cancelled");
}

// The transfer window is placed by its bottom edge. In the very frame in
// which it appears, or in which the first bytes add the progress rows, it
// must already stand at its corner with the cancel button where it stays:
// the employee clicks the button where that frame drew it.
TEST(Frame, TheCancelButtonIsWhereItIsDrawnFromTheFirstFrame) {
  // An empty "before" means that no transfer window is on screen when the download starts.
  struct Row {
    const char* name;
    std::optional<ActiveJob> before;
    ActiveJob after;
  };
  // In the first and last rows the button is already there and must not move by a pixel. In the
  // middle two the window is new, so there is no earlier place to compare with.
  const std::vector<Row> rows = {
      {"the first bytes of an app download", ActiveJob{"photo", "กำลังดาวน์โหลด", 0, 0},
       ActiveJob{"photo", "กำลังดาวน์โหลด", 65536, 1'000'000}},
      {"an app download of unknown size appears", std::nullopt, ActiveJob{"photo", "กำลังดาวน์โหลด", 0, 0}},
      {"the font download appears", std::nullopt, ActiveJob{"fontpack", "กำลังดาวน์โหลด", 0, 21'381'901}},
      {"the font download after an app download", ActiveJob{"photo", "กำลังดาวน์โหลด", 0, 0},
       ActiveJob{"fontpack", "กำลังดาวน์โหลด", 0, 21'381'901}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    s.sign_in();
    // The test and the Desktop share this one flag, so a click that lands can be seen in it.
    const CancelFlag flag = s.d().cancel = std::make_shared<std::atomic<bool>>(false);
    s.d().job = row.before;
    s.frame();
    s.frame();
    // Copied by value before the next frame is drawn. It stays empty when there was no button.
    std::optional<ImRect> settled;
    if (const auto* before = s.harness.find("ยกเลิกการดาวน์โหลด", "button"))
      settled = ImRect(before->min, before->max);

    s.d().job = row.after;
    // One frame only. A second one would hide a window that first appears in the wrong place and
    // then moves to its corner.
    s.frame();
    const window::WidgetRecord* win = s.harness.find(frame::transfer_title(row.after.app), "window");
    const window::WidgetRecord* cancel = s.harness.find("ยกเลิกการดาวน์โหลด", "button");
    ASSERT_NE(win, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(win->max, ImVec2(1280 - 20, 850 - 20));
    // On the window's bottom margin, where it stood before the change.
    EXPECT_FLOAT_EQ(cancel->max.y, win->max.y - 14);
    if (settled) {
      EXPECT_EQ(cancel->min, settled->Min);
      EXPECT_EQ(cancel->max, settled->Max);
    }
    // Kept by value because the click draws frames of its own, after which the button is looked up
    // again.
    const ImVec2 drawn_min = cancel->min;
    // The click aimed at the button as this frame drew it lands.
    ASSERT_TRUE(s.harness.click(s.d(), "ยกเลิกการดาวน์โหลด", "button"));
    EXPECT_TRUE(flag->load());
    const window::WidgetRecord* after_click = s.harness.find("ยกเลิกการดาวน์โหลด", "button");
    ASSERT_NE(after_click, nullptr);
    EXPECT_EQ(after_click->min, drawn_min);
  }
}

TEST(Frame, SigningOutDuringADownloadShowsOnlyTheSignInArea) {
  Shell s;
  s.sign_in();
  s.d().job = ActiveJob{"photo", "กำลังดาวน์โหลด", 1, 2};
  s.frame();
  s.frame();
  ASSERT_NE(s.harness.find("ยกเลิกการดาวน์โหลด", "button"), nullptr);
  // The tag 0 is the generation with which the fake service starts, and this test has sent no
  // command that could have moved it on.
  s.signin.report(0, signed_out_state());
  s.frame();
  // The job has not been ended here, so it is the missing sign-in that hides the transfer window.
  EXPECT_EQ(s.harness.find("ยกเลิกการดาวน์โหลด", "button"), nullptr);
  EXPECT_EQ(s.harness.find("", "input"), nullptr);
  EXPECT_TRUE(window_shown("##signed-out"));
  EXPECT_FALSE(window_shown("##header"));
  EXPECT_FALSE(window_shown("##sidebar"));
}

TEST(Frame, ClosingDuringAnInstallShowsTheWaitNoticeOnTheAppList) {
  Shell s;
  s.sign_in();
  s.d().page = Page::AllApps;
  s.d().job = ActiveJob{"photo", "กำลังติดตั้ง", 1, 1};
  // The running install must keep the window from going away, and the notice tells the employee
  // why nothing closed.
  s.harness.press_close();
  s.frame();
  s.frame();
  EXPECT_FALSE(s.harness.hidden());
  EXPECT_NE(s.harness.find(WAIT_FOR_JOB, "label"), nullptr);
}

// --- The pages' state that the frame logic keeps in step --------------------

TEST(Pages, TheCloudPageStartsAfreshWhenLeftOrSignedOut) {
  // "page" is where the employee goes from My Cloud, and "reset" says whether the account, the
  // worker and the listing are expected to be gone.
  struct Row {
    const char* name;
    Page page;
    bool sign_out;
    bool reset;
  };
  const std::vector<Row> rows = {
      {"staying on My Cloud", Page::Cloud, false, false},
      {"leaving for Home", Page::Home, false, true},
      {"signed out on My Cloud", Page::Cloud, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    s.sign_in();
    s.d().page = Page::Cloud;
    s.frame();  // the content area binds the page and starts a listing
    ASSERT_EQ(s.d().cloud.account, "emp-1");
    ASSERT_TRUE(s.d().cloud.worker);
    // (Whether the listing is still loading depends on how soon the worker
    // answers: a quick answer is taken in the same frame.)
    EXPECT_EQ(s.d().cloud.worker->request, 1u);
    // A copy of the pointer, because the worker that owns the other one may be gone by the time
    // the flag is read.
    const cloud::CancelFlag listing = s.d().cloud.worker->cancel;
    s.frame();
    EXPECT_EQ(s.d().cloud.worker->request, 1u) << "staying on the page starts no other listing";
    s.d().page = row.page;
    if (row.sign_out) s.signin.report(0, signed_out_state());
    // The logic alone, since drawing the content area is what binds the page and starts a listing.
    // The reset can thus be seen without a new start on top of it.
    s.logic_frame();
    EXPECT_EQ(!s.d().cloud.account.has_value(), row.reset);
    EXPECT_EQ(!s.d().cloud.worker.has_value(), row.reset);
    EXPECT_EQ(listing->load(), row.reset) << "dropping the worker cancels its listing";
  }
}

TEST(Pages, CloudLoadAbandonsThePreviousRequest) {
  window::Harness h;
  CloudPage page;
  page.setup = shell_test::offline_settings();
  page.account = "emp-1";
  page.selected = 3;
  // The first load gives the request number 1; its flag is kept to see what the second load does
  // to it.
  page.load(h);
  ASSERT_TRUE(page.worker);
  const cloud::CancelFlag first = page.worker->cancel;
  const cloud::Progress first_progress = page.worker->progress;
  page.load(h);
  // The old worker's flag is set and the new worker has its own, still clear. Sharing one flag
  // would cancel the new listing together with the old one. The request number goes on from 1 to 2
  // instead of starting again.
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(page.worker->cancel->load());
  EXPECT_NE(page.worker->progress, first_progress);
  EXPECT_EQ(page.worker->request, 2u);
  EXPECT_TRUE(page.loading);
  h.frame([&] { page.show(h, window::TextureTable{}); });
  // While a listing runs, the next frame is due after 200 ms, so that its progress is seen.
  EXPECT_EQ(h.next_frame_ms(), 200);
  // Set by hand, so the second half does not depend on when the worker answers. With nothing
  // loading, the next frame may wait a full second.
  page.loading = false;
  h.frame([&] { page.show(h, window::TextureTable{}); });
  EXPECT_EQ(h.next_frame_ms(), 1000);
}

// Calls account_changed directly on a page without a worker, so only the kept conversation is
// looked at.
TEST(Pages, TheChatFollowsTheAccountAndPausesWhenNotShown) {
  struct Row {
    const char* name;
    std::string remembered;
    std::optional<std::string_view> given;
    bool busy;
    bool english;
    bool wiped;
    std::vector<std::string> bubbles;  // after
  };
  // The same account keeps everything, even during a turn. Another account or none wipes the
  // conversation, so one employee never sees another's. The last row expects no bubbles at all:
  // the note that pause() leaves about a stopped request must not survive the wipe.
  const std::vector<Row> rows = {
      {"same account", "emp-1", "emp-1", true, false, false, {"hello"}},
      {"another account", "emp-1", "emp-2", false, false, true, {}},
      {"signed out", "emp-1", std::nullopt, false, false, true, {}},
      {"signed out, a turn running", "emp-1", std::nullopt, true, false, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChatPage chat;
    chat.account = row.remembered;
    chat.bubbles.push_back(Bubble{"hello", {}, true, false, false});
    chat.steps.push_back({"step"});
    chat.can_retry = chat.can_undo = true;
    chat.busy = row.busy;
    chat.account_changed(row.given);
    std::vector<std::string> texts;
    for (const Bubble& b : chat.bubbles) texts.push_back(b.text);
    EXPECT_EQ(texts, row.bubbles);
    // Signed out is remembered as an empty string.
    EXPECT_EQ(chat.account, row.given ? std::string(*row.given) : std::string());
    EXPECT_EQ(chat.steps.empty(), row.wiped);
    EXPECT_EQ(!chat.can_retry && !chat.can_undo, row.wiped);
  }
}

// Pausing has an effect only while a turn runs. An idle page keeps its serial, gets no bubble and
// leaves the stop flag clear.
TEST(Pages, PauseStopsARunningTurn) {
  struct Row {
    bool busy;
    bool english;
    std::uint64_t serial;
    std::uint64_t serial_after;
    const char* bubble;  // nullptr: none added
  };
  // A stopped turn moves the serial on by one, from 5 to 6. At the largest value it stays there
  // instead of wrapping round to 0. The note follows the page's language.
  const std::vector<Row> rows = {
      {false, false, 5, 5, nullptr},
      {true, false, 5, 6, "หยุดคำขอแล้ว ขั้นตอนที่ทำสำเร็จไปแล้วคงอยู่ในแอป"},
      {true, true, 7, 8, "Request stopped. Actions already completed remain in the editor."},
      {true, false, UINT64_MAX, UINT64_MAX, "หยุดคำขอแล้ว ขั้นตอนที่ทำสำเร็จไปแล้วคงอยู่ในแอป"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.serial);
    ChatPage chat;
    chat.busy = row.busy;
    chat.english = row.english;
    chat.serial = row.serial;
    // A worker with empty channel ends is enough here, since no turn is really sent.
    chat.worker = assistant::Worker{{}, {}, std::make_shared<assistant::CancellationSlot>()};
    chat.pause();
    EXPECT_EQ(chat.serial, row.serial_after);
    EXPECT_FALSE(chat.busy);
    // The stop flag is set exactly in the rows in which a turn was running.
    EXPECT_EQ(chat.stop->load(), row.busy);
    if (row.bubble == nullptr) {
      EXPECT_TRUE(chat.bubbles.empty());
    } else {
      ASSERT_EQ(chat.bubbles.size(), 1u);
      EXPECT_EQ(chat.bubbles[0].text, row.bubble);
      // The note must appear on the assistant's side, not as something the employee wrote.
      EXPECT_FALSE(chat.bubbles[0].from_user);
    }
  }
}

TEST(Pages, TheFrameLogicPausesTheChatUnlessItIsShown) {
  Shell s;
  s.sign_in();
  // Marks a turn as running without a worker, and only after the sign-in, whose frames draw the
  // Home page and would have paused it.
  s.d().chat.busy = true;
  s.d().page = Page::Assistant;
  s.logic_frame();
  EXPECT_TRUE(s.d().chat.busy) << "shown: the turn goes on";
  EXPECT_EQ(s.d().chat.account, "emp-1");
  s.d().page = Page::Home;
  s.logic_frame();
  EXPECT_FALSE(s.d().chat.busy);
  // The sign-in frames on Home found the chat idle and left the serial at 0, so this single pause
  // makes it 1.
  EXPECT_EQ(s.d().chat.serial, 1u);
}

TEST(Pages, TheAssistantCardButtonReportsItsClick) {
  Shell s;
  s.sign_in();
  // The page is still Home, where the Desktop starts and where this card is drawn.
  s.frame();
  const window::WidgetRecord* open = s.harness.find("เปิดผู้ช่วย", "button");
  ASSERT_NE(open, nullptr);
  EXPECT_FLOAT_EQ(open->width(), 150);
  EXPECT_FLOAT_EQ(open->height(), 38);
  EXPECT_EQ(open->fill_colour, window::style::rgb(0x82d9ff));
  // The click must travel from the card back to the Desktop, which then changes the page.
  ASSERT_TRUE(s.harness.click(s.d(), "เปิดผู้ช่วย", "button"));
  EXPECT_EQ(s.d().page, Page::Assistant);
}

}  // namespace
