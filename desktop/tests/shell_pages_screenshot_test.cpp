// Every page of the signed-in window and the sign-in page in its states, in
// a real window under Xvfb. Each frame is kept as a picture under the
// build's artifacts for people to look at, and checked at a few places.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/desktop.h"
#include "shell_pages_support.h"
#include "window_shots.h"

namespace {

using window_test::Shot;
using window_test::Step;

// Runs the hub in a window of the given size through the steps and returns
// a picture of each.
std::vector<Shot> run_steps(int width, int height, const std::vector<Step>& steps) {
  return window_test::run_steps(width, height, steps, [](Desktop& app) {
    app.font_status = "ติดตั้งฟอนต์ไทย 34 ตระกูลแล้ว";
    // A mix of app states: installed with an update, installed and
    // current, offered, a failed check, too old for employee sign-in.
    app.apps[0].installed = platform::InstalledApp{"2.4.0", "/Applications/Tovana Photo.app/Contents/MacOS/photovorn"};
    app.apps[0].release = shell_test::release_of("2.5.0", "ปรับปรุงการรีทัชผิวและแก้ไขการบันทึกไฟล์ PSD");
    app.apps[2].installed = platform::InstalledApp{"1.0.0", "/Applications/Tovana Vector.app/Contents/MacOS/x"};
    app.apps[2].release = shell_test::release_of("1.0.0", "");
    app.apps[5].release = shell_test::release_of("0.9.0", "รุ่นแรกสำหรับพนักงาน");
    app.apps[7].release = shell_test::release_of("1.2.0", "");
    app.apps[6].installed = platform::InstalledApp{"0.7.0", "/Applications/Tovana Layout.app/Contents/MacOS/x"};
    app.apps[6].error = "Release record expired";
  });
}

void keep(const Shot& shot) { window_test::keep(shot, "shell_page_"); }

TEST(ShellPagesWindow, EveryPageAndTheSignInStates) {
  auto page = [](Page p) {
    return [p](Desktop& d) {
      d.auth_state = shell_test::signed_in_state("emp-7", "Kanya Srisuk");
      d.page = p;
      d.menu->set_bar_shown(false);
    };
  };
  const std::vector<Step> steps = {
      {"home", page(Page::Home)},
      {"all_apps", page(Page::AllApps)},
      {"all_apps_downloading",
       [](Desktop& d) {
         d.page = Page::AllApps;
         d.category = static_cast<std::uint8_t>(catalog::AppCategory::Photography);
         d.notice = "ติดตั้งสำเร็จแล้ว";
         d.job = ActiveJob{"photo", "กำลังดาวน์โหลด", 10'690'950, 21'381'901};
       }},
      {"installed",
       [](Desktop& d) {
         d.job.reset();
         d.notice.reset();
         d.category = 255;
         d.page = Page::Installed;
       }},
      {"updates", page(Page::Updates)},
      {"cloud", page(Page::Cloud)},
      {"assistant", page(Page::Assistant)},
      {"menu_bar",
       [](Desktop& d) {
         d.page = Page::AllApps;
         d.menu->set_bar_shown(true);
       }},
      {"signin_checking",
       [](Desktop& d) {
         d.menu->set_bar_shown(false);
         d.auth_state = auth::State{auth::State::Checking{}};
         d.waiting = true;
       }},
      {"signin_signed_out",
       [](Desktop& d) {
         d.auth_state = auth::State{auth::State::SignedOut{}};
         d.waiting = false;
       }},
      {"signin_pending",
       [](Desktop& d) {
         d.auth_state = auth::State{auth::State::Pending{"K7QP-4MZD", "https://signin.test/native-auth/approve?c=1"}};
         d.waiting = true;
       }},
      {"signin_failed",
       [](Desktop& d) {
         d.auth_state = auth::State{auth::State::Failed{
             "การเข้าสู่ระบบหมดอายุแล้ว กดเข้าสู่ระบบด้วย LINE เพื่อรับรหัสเชื่อมต่อใหม่"}};
         d.waiting = false;
       }},
  };
  const std::vector<Shot> shots = run_steps(1280, 850, steps);
  ASSERT_EQ(shots.size(), steps.size());
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    keep(shot);
    ASSERT_EQ(shot.width, 1280);
    ASSERT_EQ(shot.height, 850);
    if (shot.name.starts_with("signin")) {
      // The wide sign-in page: aw 1232 gives the 1060-wide column 86 from
      // the left; the brand panel (#0a0c1e) from x 110, the card (#0e1420)
      // from x 710, both 64 below the panel's top margin (y 88).
      EXPECT_TRUE(shot.near(122, 100, 0x0a0c1e));
      EXPECT_TRUE(shot.near(722, 100, 0x0e1420));
      EXPECT_TRUE(shot.near(60, 400, 0x090d17)) << "the page around them";
    } else {
      EXPECT_TRUE(shot.near(700, 64, 0x0e1420)) << "the header";
      EXPECT_TRUE(shot.near(100, 600, 0x0e1420)) << "the sidebar";
    }
  }
  // The Home picture shows in the hero's right part; elsewhere the header
  // has no picture.
  EXPECT_GT(shots[0].colours(150, 800, 1200), 40u);
  EXPECT_LT(shots[1].colours(110, 800, 1100), 4u);
  // The bar pops up over the header without moving it.
  EXPECT_TRUE(shots[7].near(700, 64, 0x0e1420));
  EXPECT_FALSE(shots[7].near(700, 10, 0x0e1420) && shots[7].near(20, 10, 0x0e1420) &&
               shots[7].near(40, 12, 0x0e1420))
      << "the bar's titles";
}

TEST(ShellPagesWindow, TheNarrowSignInPage) {
  const std::vector<Step> steps = {
      {"signin_narrow_signed_out", [](Desktop& d) { d.auth_state = auth::State{auth::State::SignedOut{}}; }},
      {"signin_narrow_pending",
       [](Desktop& d) {
         d.auth_state = auth::State{auth::State::Pending{"K7QP-4MZD", "https://signin.test/native-auth/approve?c=1"}};
         d.waiting = true;
         d.notice = "ไม่สามารถเปิดลิงก์เข้าสู่ระบบนี้ได้";
       }},
  };
  const std::vector<Shot> shots = run_steps(900, 760, steps);
  ASSERT_EQ(shots.size(), steps.size());
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    keep(shot);
    // aw 852: the 520-wide card centred (166 from the panel's margin),
    // below the top gap.
    const frame::SignInLayout layout = frame::sign_in_layout(852, 760 - 48);
    ASSERT_FALSE(layout.wide);
    EXPECT_TRUE(shot.near(24 + 166 + 12, 24 + static_cast<int>(layout.top_gap) + 12, 0x0e1420));
    EXPECT_TRUE(shot.near(24 + 100, 300, 0x090d17));
  }
}

}  // namespace
