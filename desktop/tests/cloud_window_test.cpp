// A full listing of the stand-in drive on the My Cloud page, in a real
// window under Xvfb: the worker lists the sample drive over TLS for the
// signed-in stand-in employee, and the frame is kept as a picture under the
// build's artifacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>

#include "cloud_world.h"
#include "framebuffer.h"
#include "main/desktop.h"
#include "main/start.h"
#include "window/window.h"
#include "window_shots.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(CloudWindow, AFullListingOfTheSampleDrive) {
  cloud_test::DriveWorld w;
  w.drive.fill_sample(w.world.grants.options().drive_host);
  ASSERT_TRUE(scoped_test::sign_in(w.world));

  window_test::SignedInPeer peer(native_auth::Account{"emp-0001", "สมชาย ใจดี"});

  Desktop* desktop = nullptr;
  std::vector<unsigned char> picture;
  int width = 0, height = 0;
  std::size_t rows = 0;
  int shown_frames = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  window::Options options = start::window_options();
  options.draw_every_frame = true;
  options.after_draw = [&](int w_px, int h_px) {
    CloudPage& page = desktop->cloud;
    if (page.result && page.result->ok()) ++shown_frames;
    // A few frames after the listing arrived, keep the picture and quit.
    if (shown_frames == 3) {
      picture = gl_test::read_framebuffer(w_px, h_px);
      width = w_px;
      height = h_px;
      rows = (*page.result)->index->rows.size();
    }
    if (shown_frames >= 3 || (page.result && !page.result->ok()) || Clock::now() > deadline)
      desktop->menu->handler().clicked("quit");
    window::current()->request_repaint_after(std::chrono::milliseconds(50));
  };
  const std::string error = window::run(options, [&](window::Context& ctx) {
    DesktopHooks hooks = window_test::signed_in_hooks(peer);
    hooks.check_fonts = [] { return packages::Result<bool>(true); };
    hooks.cloud_settings = w.world.settings;
    auto app = std::make_unique<Desktop>(ctx, std::nullopt, std::move(hooks));
    desktop = app.get();
    app->font_check_started = true;
    app->refreshed = true;
    app->page = Page::Cloud;
    return app;
  });
  ASSERT_EQ(error, "");
  ASSERT_FALSE(picture.empty()) << "the listing was shown";
  EXPECT_EQ(rows, 10u) << "everything under the photo folder of the sample drive";
  std::filesystem::create_directories(TOVANA_ARTIFACTS_DIR);
  EXPECT_TRUE(gl_test::write_png(std::string(TOVANA_ARTIFACTS_DIR) + "/cloud_page_listing.png", width, height, picture));
  // The table fills the content area with text and row fills: many colours
  // in the region of the rows.
  std::vector<std::array<unsigned char, 3>> seen;
  for (int y = height / 3; y < height - 40; y += 3) {
    for (int x = 220; x < width - 60; x += 2) {
      const std::size_t i =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
      const std::array<unsigned char, 3> p{picture[i], picture[i + 1], picture[i + 2]};
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
    }
  }
  EXPECT_GT(seen.size(), 8u);
}

// Idle on My Cloud right after a search's rows arrived: the search thread's
// request for a frame brings the frame that shows them, and the page asks
// for one more, in which the layout follows the new rows; after that no
// frame is drawn, and frames come no more often than the loop's idle frame,
// one a second (nothing polls for the rows).
TEST(CloudWindow, IdleRightAfterASearchsRowsArrived) {
  cloud_test::DriveWorld w;
  w.drive.fill_sample(w.world.grants.options().drive_host);
  ASSERT_TRUE(scoped_test::sign_in(w.world));
  window_test::SignedInPeer peer(native_auth::Account{"emp-0001", "สมชาย ใจดี"});

  // The Desktop, with every frame's start counted.
  struct Counted : window::App {
    std::unique_ptr<Desktop> inner;
    std::function<void()> before;
    void logic(window::Context& ctx) override {
      before();
      inner->logic(ctx);
    }
    void ui(window::Context& ctx) override { inner->ui(ctx); }
  };
  Desktop* desktop = nullptr;
  int frames = 0;
  bool searching = false, quitting = false;
  std::optional<Clock::time_point> rows_at;
  int frames_at_rows = 0, frames_idle = -1, drawn_idle = 0;
  std::size_t rows_shown = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  auto quit = [&] {
    if (!quitting) desktop->menu->handler().clicked("quit");
    quitting = true;
  };
  window::Options options;
  options.title = "Tovana Desktop";
  options.app_name = "Tovana Desktop";
  options.width = 1280;
  options.height = 850;
  options.after_draw = [&](int, int) {
    if (rows_at && frames > frames_at_rows + 1) ++drawn_idle;
    CloudPage& page = desktop->cloud;
    if (!searching && !page.loading && page.result && page.result->ok()) {
      // The listing is drawn: a search text, as if typed.
      page.search = "ชายหาด";
      searching = true;
      window::current()->request_repaint();
    } else if (searching && !rows_at && page.search_done()) {
      rows_at = Clock::now();
      frames_at_rows = frames;
      rows_shown = page.shown.rows.size();
    }
  };
  const std::string error = window::run(options, [&](window::Context& ctx) {
    DesktopHooks hooks = window_test::signed_in_hooks(peer);
    hooks.check_fonts = [] { return packages::Result<bool>(true); };
    hooks.cloud_settings = w.world.settings;
    auto app = std::make_unique<Counted>();
    app->inner = std::make_unique<Desktop>(ctx, std::nullopt, std::move(hooks));
    desktop = app->inner.get();
    desktop->font_check_started = true;
    desktop->refreshed = true;
    desktop->page = Page::Cloud;
    app->before = [&] {
      ++frames;
      if (rows_at && Clock::now() - *rows_at >= std::chrono::milliseconds(3500) && frames_idle < 0) {
        frames_idle = frames - 1 - (frames_at_rows + 1);
        quit();
      }
      if (Clock::now() > deadline) quit();
    };
    return app;
  });
  ASSERT_EQ(error, "");
  ASSERT_TRUE(rows_at) << "the search's rows were shown";
  EXPECT_EQ(rows_shown, 1u);
  ASSERT_GE(frames_idle, 0) << "the idle time was watched";
  EXPECT_EQ(drawn_idle, 0) << "frames drawn while idle, after the one that follows the rows' frame";
  EXPECT_LE(frames_idle, 6) << "frames in 3.5 s of idle: about one a second";
}

}  // namespace
