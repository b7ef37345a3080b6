// Every page of the signed-in window and the sign-in page in its states, in
// a real window under Xvfb. Each frame is kept as a picture under the
// build's artifacts for people to look at, and checked at a few places.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "auth/service.h"
#include "framebuffer.h"
#include "main/desktop.h"
#include "window/window.h"

#include <GL/gl.h>


namespace {

struct Shot {
  std::string name;
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // top row first
  std::array<int, 3> at(int x, int y) const {
    const auto row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    const std::size_t i = (row + static_cast<std::size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
  bool near(int x, int y, unsigned hex) const {
    const auto p = at(x, y);
    auto same = [&](int channel, int shift) {
      return std::abs(p[static_cast<std::size_t>(channel)] - static_cast<int>((hex >> shift) & 0xFF)) <= 2;
    };
    return same(0, 16) && same(1, 8) && same(2, 0);
  }
  // How many distinct colours a row has between two columns.
  std::size_t colours(int y, int x0, int x1) const {
    std::vector<std::array<int, 3>> seen;
    for (int x = x0; x < x1; ++x) {
      const auto p = at(x, y);
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
    }
    return seen.size();
  }
};

Shot read_back(std::string name, int w, int h) { return Shot{std::move(name), w, h, gl_test::read_framebuffer(w, h)}; }

packages::Release release(std::string version, std::string changelog) {
  packages::Release r;
  r.version = version;
  r.changelog = changelog;
  r.manifest.version = std::move(version);
  r.manifest.changelog = std::move(changelog);
  return r;
}

// One state to show: set up between frames, then drawn for a few frames
// and kept.
struct Step {
  std::string name;
  std::function<void(Desktop&)> setup;
};

// Runs the hub in a window of the given size through the steps and returns
// a picture of each.
std::vector<Shot> run_steps(int width, int height, const std::vector<Step>& steps) {
  auto [state_tx, state_rx] = host::channel<auth::Report>();
  auto [command_tx, command_rx] = host::channel<auth::CommandPair>();
  EXPECT_TRUE(state_tx.send({0, auth::State{auth::State::SignedIn{native_auth::Account{"emp-7", "Kanya Srisuk"}}}}));
  std::optional<auth::Service> service = auth::Service::connect(
      std::move(state_rx), std::move(command_tx), std::make_shared<std::atomic<std::uint64_t>>(0),
      std::make_shared<std::atomic<bool>>(false));

  Desktop* desktop = nullptr;
  std::vector<Shot> shots;
  window::Options options;
  options.title = "Tovana Desktop";
  options.app_name = "Tovana Desktop";
  options.width = width;
  options.height = height;
  options.draw_every_frame = true;  // steps advance per frame
  constexpr int SETTLE = 4;  // frames between a step's setup and its picture
  int frame = 0;
  options.after_draw = [&](int w, int h) {
    // Frame 1 of each step sets it up; its last frame is kept.
    const std::size_t step = static_cast<std::size_t>(frame / SETTLE);
    const int phase = frame % SETTLE;
    ++frame;
    if (step < steps.size() && phase == 0) steps[step].setup(*desktop);
    if (step < steps.size() && phase == SETTLE - 1) shots.push_back(read_back(steps[step].name, w, h));
    if (step >= steps.size() || frame > 400) {
      desktop->job.reset();
      desktop->menu->handler().clicked("quit");
    }
    // Keep frames coming: the run loop otherwise sleeps up to a second.
    window::current()->request_repaint();
  };

  const std::string error = window::run(options, [&](window::Context& ctx) {
    DesktopHooks hooks = DesktopHooks::world();
    hooks.start_sign_in = [&]() { return std::move(service); };
    hooks.open_pairing = [](std::string_view) { return std::optional<std::string>(); };
    hooks.refresh = [](Desktop&) {};
    auto app = std::make_unique<Desktop>(ctx, std::nullopt, std::move(hooks));
    desktop = app.get();
    app->font_check_started = true;
    app->fonts_installed = true;
    app->font_status = "ติดตั้งฟอนต์ไทย 34 ตระกูลแล้ว";
    app->refreshed = true;
    // A mix of app states: installed with an update, installed and
    // current, offered, a failed check, too old for employee sign-in.
    app->apps[0].installed = platform::InstalledApp{"2.4.0", "/Applications/Tovana Photo.app/Contents/MacOS/photovorn"};
    app->apps[0].release = release("2.5.0", "ปรับปรุงการรีทัชผิวและแก้ไขการบันทึกไฟล์ PSD");
    app->apps[2].installed = platform::InstalledApp{"1.0.0", "/Applications/Tovana Vector.app/Contents/MacOS/x"};
    app->apps[2].release = release("1.0.0", "");
    app->apps[5].release = release("0.9.0", "รุ่นแรกสำหรับพนักงาน");
    app->apps[7].release = release("1.2.0", "");
    app->apps[6].installed = platform::InstalledApp{"0.7.0", "/Applications/Tovana Layout.app/Contents/MacOS/x"};
    app->apps[6].error = "Release record expired";
    return app;
  });
  EXPECT_EQ(error, "");
  return shots;
}

void keep(const Shot& shot) {
  std::filesystem::create_directories(TOVANA_ARTIFACTS_DIR);
  const std::string path = std::string(TOVANA_ARTIFACTS_DIR) + "/shell_page_" + shot.name + ".png";
  EXPECT_TRUE(gl_test::write_png(path, shot.width, shot.height, shot.rgba)) << path;
}

auth::State signed_in() { return auth::State{auth::State::SignedIn{native_auth::Account{"emp-7", "Kanya Srisuk"}}}; }

TEST(ShellPagesWindow, EveryPageAndTheSignInStates) {
  auto page = [](Page p) {
    return [p](Desktop& d) {
      d.auth_state = signed_in();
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
