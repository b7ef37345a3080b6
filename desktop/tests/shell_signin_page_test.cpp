// The sign-in page: its layout at the widths where it changes, and what it
// shows and sends in each sign-in state.
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>
#include <vector>

#include "shell_pages_support.h"

namespace {

using namespace shell_test;
using window::style::rgb;

// Draws the sign-in page in a test shell and checks the widgets that each frame records, looked up
// by text and kind. State goes in through signin.report and shows only once a frame has been
// drawn, so the order is report, frame, find. Clicks come out the other way, as commands in
// signin.sent and as opened addresses in calls->pairings. The layout numbers are also checked
// directly through frame::sign_in_layout. Each test, or each table row that needs a page, builds
// its own Shell, so nothing carries over between cases.
constexpr const char* SIGN_IN = "เข้าสู่ระบบด้วย LINE";
constexpr const char* REOPEN = "เปิดหน้าเข้าสู่ระบบอีกครั้ง";
constexpr const char* CANCEL = "ยกเลิก";
constexpr const char* CHECKING = "กำลังตรวจสอบบัญชี…";
constexpr const char* PENDING = "ดำเนินการต่อในเบราว์เซอร์ที่เปิดขึ้น";

// The page's available width is the window's less the panel's margins.
constexpr float PANEL_MARGIN = 24;

// Checks each width twice: the numbers from sign_in_layout, then the positions of the widgets
// really drawn. A change to the layout function that the page does not follow, or the reverse,
// fails here.
TEST(SignInPage, LayoutAtTheWidthsWhereItChanges) {
  struct Row {
    float aw;
    bool wide;
    float card;  // the column's width
    float left;  // the centring gap
  };
  // The rows sit on both sides of each limit. A narrow column follows the width up to 520 and is
  // then centred: (999 - 520) / 2 = 239.5. From 1000 the page is wide and its column stops at
  // 1060, so 1200 leaves (1200 - 1060) / 2 = 70 on the left.
  const std::vector<Row> rows = {
      {480, false, 480, 0},  {519, false, 519, 0},    {520, false, 520, 0},    {999, false, 520, 239.5f},
      {1000, true, 1000, 0}, {1200, true, 1060, 70}, {1400, true, 1060, 170},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.aw);
    const frame::SignInLayout layout = frame::sign_in_layout(row.aw, 700);
    EXPECT_EQ(layout.wide, row.wide);
    EXPECT_FLOAT_EQ(layout.card_width, row.card);

    // The margins are added back so that the page itself gets exactly row.aw: a row of 520 needs a
    // window 568 wide. Without this the rows at the limits would test other widths.
    Shell s(ShellOptions{.window = {row.aw + 2 * PANEL_MARGIN, 1100, true}});
    s.signin.report(0, signed_out_state());
    s.frame();
    s.frame();
    // The sign-in button fills the card's content width (card less 60).
    const window::WidgetRecord* button = s.harness.find(SIGN_IN, "button");
    ASSERT_NE(button, nullptr);
    const float card = row.wide ? 460 : row.card;
    // When wide, the card is the right-hand 460 of the column. For 1200 that is 24 + 70 + (1060 -
    // 460) = 694, which puts the button at 724.
    const float card_left = PANEL_MARGIN + row.left + (row.wide ? row.card - 460 : 0);
    EXPECT_FLOAT_EQ(button->width(), card - 60);
    EXPECT_FLOAT_EQ(button->height(), 48);
    EXPECT_NEAR(button->min.x, card_left + 30, 0.5f);
    // The brand panel and its showcase only when wide; the logo row of the
    // card only when narrow.
    EXPECT_EQ(s.harness.find("TOVANA CREATIVE STUDIO", "label") != nullptr, row.wide);
    // This relies on the lookup matching whole labels, since the page also shows a longer text
    // that begins with the same word.
    EXPECT_EQ(s.harness.find("Tovana", "label") != nullptr, !row.wide);
    EXPECT_EQ(s.harness.find("16 โปรแกรมสร้างสรรค์", "label") != nullptr, row.wide);
    if (!row.wide) continue;
    // The panel: 30 inside its left edge; the card 28 right of it.
    const float panel_width = row.card - 488;
    // Both labels were required to be present above, but with EXPECT, which does not stop the
    // test; if one is missing the lines below dereference null.
    const window::WidgetRecord* caption = s.harness.find("TOVANA CREATIVE STUDIO", "label");
    const window::WidgetRecord* count = s.harness.find("16 โปรแกรมสร้างสรรค์", "label");
    EXPECT_NEAR(count->min.x, PANEL_MARGIN + row.left + 30, 0.5f);
    EXPECT_GT(caption->min.x, count->min.x) << "beside the logo";
    EXPECT_FLOAT_EQ(card_left, PANEL_MARGIN + row.left + panel_width + 28);
    // The showcase: the first nine apps, three to a row, centred in cells
    // (W - 24) / 3 wide.
    const float cell = (panel_width - 60 - 24) / 3;
    // The order matters: the index gives the column by i % 3, so changing the order of the first
    // nine apps means changing this list too.
    const std::vector<std::string> nine = {"Photo", "Film", "Vector", "Luma", "Motion",
                                           "Sound", "Layout", "Folio",  "Frame"};
    for (std::size_t i = 0; i < nine.size(); ++i) {
      const window::WidgetRecord* name = s.harness.find(nine[i], "label");
      ASSERT_NE(name, nullptr) << nine[i];
      // The 60 taken off the panel is its padding on both sides and the 24 is two gaps of 12. At
      // 1200 the panel is 572 wide and a cell (572 - 84) / 3, about 162.7, so the second column's
      // centre lies about 256 right of the count label.
      const float centre = count->min.x + static_cast<float>(i % 3) * (cell + 12) + cell / 2;
      EXPECT_NEAR((name->min.x + name->max.x) / 2, centre, 0.5f) << nine[i];
    }
    EXPECT_EQ(s.harness.find("Coat", "label"), nullptr) << "only nine";
    // Luma is the fourth name and so opens the second row; it must start below the end of Photo,
    // the first name of the row above.
    EXPECT_GT(s.harness.find("Luma", "label")->min.y, s.harness.find("Photo", "label")->max.y);
  }
}

// The expected gap has a floor of 8 and a ceiling of 64. A height of 100 still gets 8 and 2000
// gets no more than 64, while 700 falls between them with 42.
TEST(SignInPage, TopGapFromTheAvailableHeight) {
  struct Row {
    float ah, gap;
  };
  for (const Row& row : std::vector<Row>{{600, 8}, {700, 42}, {763, 64}, {2000, 64}, {100, 8}})
    EXPECT_FLOAT_EQ(frame::sign_in_layout(900, row.ah).top_gap, row.gap) << row.ah;
}

TEST(SignInPage, EachSignInState) {
  struct Row {
    const char* name;
    bool service;
    // An empty value means that nothing is reported at all, which the page must tell apart from a
    // reported signed-out state. With a service it shows the check in progress; without one it
    // shows the failure to start.
    std::optional<auth::State> state;  // none: no report yet (checking)
    bool spinner;
    bool sign_in;
    bool sign_in_enabled;
    bool pending;
    std::optional<std::string> failure;
  };
  const std::vector<Row> rows = {
      {"checking", true, std::nullopt, true, false, false, false, std::nullopt},
      {"signed out", true, signed_out_state(), false, true, true, false, std::nullopt},
      {"pending", true, pending_state("WXYZ-2345"), false, false, false, true, std::nullopt},
      {"failed", true, failed_state("การเข้าสู่ระบบหมดอายุแล้ว กดเข้าสู่ระบบด้วย LINE เพื่อรับรหัสเชื่อมต่อใหม่"), false, true,
       true, false, "การเข้าสู่ระบบหมดอายุแล้ว กดเข้าสู่ระบบด้วย LINE เพื่อรับรหัสเชื่อมต่อใหม่"},
      {"no service", false, std::nullopt, false, true, false, false, std::string(SIGN_IN_START_FAILED)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s(ShellOptions{.service = row.service});
    if (row.state) s.signin.report(0, *row.state);
    s.frame();
    s.frame();
    EXPECT_NE(s.harness.find("ยินดีต้อนรับ", "label"), nullptr);
    // The version is part of the expected text, so raising it means changing this line as well.
    EXPECT_NE(s.harness.find("Tovana Desktop 0.1.15  ·  เครื่องมือสร้างสรรค์สำหรับทีมของคุณ", "label"), nullptr);
    EXPECT_NE(s.harness.find("เฉพาะพนักงานที่มีสิทธิ์ใช้งาน", "label"), nullptr);
    EXPECT_EQ(s.harness.find(CHECKING, "label") != nullptr, row.spinner);
    EXPECT_EQ(s.harness.find("", "spinner") != nullptr, row.spinner);
    const window::WidgetRecord* sign_in = s.harness.find(SIGN_IN, "button");
    // An ASSERT leaves the whole test, not just this row, so the rows after a failing one are not
    // run.
    ASSERT_EQ(sign_in != nullptr, row.sign_in);
    if (sign_in) {
      EXPECT_EQ(sign_in->enabled, row.sign_in_enabled);
      EXPECT_EQ(sign_in->fill_colour, rgb(0x069d4f));
      EXPECT_EQ(sign_in->text_colour, rgb(0xffffff));
    }
    EXPECT_EQ(s.harness.find(PENDING, "label") != nullptr, row.pending);
    EXPECT_EQ(s.harness.find(REOPEN, "button") != nullptr, row.pending);
    EXPECT_EQ(s.harness.find(CANCEL, "button") != nullptr, row.pending);
    if (row.pending) {
      const window::WidgetRecord* code = s.harness.find("WXYZ-2345", "label");
      ASSERT_NE(code, nullptr);
      EXPECT_EQ(code->text_colour, rgb(0x82d9ff));
      EXPECT_NE(s.harness.find("รหัสยืนยันการเชื่อมต่อ", "label"), nullptr);
      const window::WidgetRecord* reopen = s.harness.find(REOPEN, "button");
      EXPECT_FLOAT_EQ(reopen->height(), 42);
      EXPECT_FLOAT_EQ(reopen->width(), 400) << "the wide card's content width";
      EXPECT_EQ(reopen->fill_colour, PRIMARY_FILL);
      EXPECT_NE(s.harness.find(CANCEL, "button")->fill_colour, PRIMARY_FILL);
    }
    if (row.failure) {
      const window::WidgetRecord* box = s.harness.find(*row.failure, "label");
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text_colour, rgb(0xffcfbc));
    }
  }
}

// Follows one sign-in attempt: the click sends a command and locks the button, and only a reported
// state unlocks it. This keeps a second click from starting a second login.
TEST(SignInPage, TheSignInButtonWaitsForTheServicesAnswer) {
  Shell s;
  s.signin.report(0, signed_out_state());
  s.frame();
  ASSERT_TRUE(s.harness.click(s.d(), SIGN_IN, "button"));
  EXPECT_TRUE(s.d().waiting);
  std::vector<auth::CommandPair> sent = s.signin.sent();
  ASSERT_EQ(sent.size(), 1u);
  // The first command carries the number 1, and the failure reported further down carries the same
  // number as its answer.
  EXPECT_EQ(sent[0], (auth::CommandPair{1, auth::Command::BeginLogin}));
  // Disabled until a state arrives: a second click sends nothing.
  s.frame();
  EXPECT_FALSE(s.harness.find(SIGN_IN, "button")->enabled);
  // The click still returns true on the disabled button, so its result says nothing about whether
  // the page acted. The empty command list below is the real check.
  ASSERT_TRUE(s.harness.click(s.d(), SIGN_IN, "button"));
  // Reading sent() also empties it. The BeginLogin read earlier is therefore gone, and anything
  // found here would come from the second click.
  EXPECT_TRUE(s.signin.sent().empty());
  // A failure enables it again.
  s.signin.report(1, failed_state("เชื่อมต่อระบบตรวจสอบสิทธิ์ไม่ได้ในขณะนี้ กรุณาลองใหม่อีกครั้ง"));
  s.frame();
  EXPECT_TRUE(s.harness.find(SIGN_IN, "button")->enabled);
}

TEST(SignInPage, PendingReopensTheApprovalPageOrCancels) {
  Shell s;
  s.signin.report(0, pending_state("ABCD-EFGH", "https://signin.test/native-auth/approve?code=1"));
  s.frame();
  s.frame();
  // Clears whatever was recorded while the pending state came in, so the exact comparison below
  // counts the click alone.
  s.calls->pairings.clear();
  // Reopen: the pending state's own address; a failure becomes the notice,
  // shown under the state block while the code stays.
  s.calls->pairing_error = "ไม่สามารถเปิดลิงก์เข้าสู่ระบบนี้ได้";
  ASSERT_TRUE(s.harness.click(s.d(), REOPEN, "button"));
  EXPECT_EQ(s.calls->pairings, (std::vector<std::string>{"https://signin.test/native-auth/approve?code=1"}));
  EXPECT_EQ(s.d().notice, "ไม่สามารถเปิดลิงก์เข้าสู่ระบบนี้ได้");
  // The click sets the notice, but a label for it can be found only after another frame is drawn.
  s.frame();
  const window::WidgetRecord* notice = s.harness.find("ไม่สามารถเปิดลิงก์เข้าสู่ระบบนี้ได้", "label");
  ASSERT_NE(notice, nullptr);
  EXPECT_GT(notice->min.y, s.harness.find(CANCEL, "button")->max.y);
  EXPECT_NE(s.harness.find("ABCD-EFGH", "label"), nullptr);
  // With the error gone the same click succeeds, and success must also clear the old notice.
  s.calls->pairing_error.reset();
  ASSERT_TRUE(s.harness.click(s.d(), REOPEN, "button"));
  EXPECT_FALSE(s.d().notice);

  // Called only to empty the list, so that the count of one below belongs to the cancel click.
  s.signin.sent();
  ASSERT_TRUE(s.harness.click(s.d(), CANCEL, "button"));
  // Cancelling ends the wait at once, without an answer from the service.
  EXPECT_FALSE(s.d().waiting);
  const std::vector<auth::CommandPair> sent = s.signin.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, auth::Command::Cancel);
  // The service answers; the pending block goes.
  s.signin.report(s.signin.generation->load(), signed_out_state());
  s.frame();
  EXPECT_EQ(s.harness.find(REOPEN, "button"), nullptr);
  EXPECT_NE(s.harness.find(SIGN_IN, "button"), nullptr);
}

// A window 800 wide leaves 752 after the margins, which is below 1000, so this is the narrow card
// with its own logo row. The texture table is emptied between two frames, and the second must
// still draw the name, the greeting and the button.
TEST(SignInPage, WithoutTheLogoTheTextsStay) {
  Shell s(ShellOptions{.window = {800, 900, true}});
  s.signin.report(0, signed_out_state());
  s.frame();
  s.d().textures = window::TextureTable{};
  s.frame();
  EXPECT_NE(s.harness.find("Tovana", "label"), nullptr);
  EXPECT_NE(s.harness.find("ยินดีต้อนรับ", "label"), nullptr);
  EXPECT_NE(s.harness.find(SIGN_IN, "button"), nullptr);
}

}  // namespace
