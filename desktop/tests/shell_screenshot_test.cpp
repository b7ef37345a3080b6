// The Desktop in a real window under Xvfb: signed in with a fake account
// while an app downloads. The frame is read back, checked at a few places
// (header, sidebar, page and transfer window fills) and kept as a picture
// under the build's artifacts.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framebuffer.h"
#include "main/desktop.h"
#include "main/start.h"
#include "window/window.h"
#include "window_shots.h"

#include <GL/gl.h>


namespace {

struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // top row first
  std::array<unsigned char, 4> at(float x, float y) const {
    const auto px = static_cast<std::size_t>(x), py = static_cast<std::size_t>(y);
    const std::size_t i = (py * static_cast<std::size_t>(width) + px) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

Shot read_back(int w, int h) { return Shot{w, h, gl_test::read_framebuffer(w, h)}; }

#define EXPECT_COLOUR(shot, x, y, hex)                                   \
  do {                                                                   \
    const auto px_ = (shot).at((x), (y));                                \
    EXPECT_NEAR(px_[0], ((hex) >> 16) & 0xFF, 2) << "at " << (x) << "," << (y); \
    EXPECT_NEAR(px_[1], ((hex) >> 8) & 0xFF, 2) << "at " << (x) << "," << (y);  \
    EXPECT_NEAR(px_[2], (hex) & 0xFF, 2) << "at " << (x) << "," << (y);         \
  } while (0)

TEST(ShellWindow, SignedInWithADownloadShowsPanelsAndTheTransferWindow) {
  // The sign-in service's peer: a signed-in employee, reported at start.
  window_test::SignedInPeer peer(native_auth::Account{"emp-7", "Kanya Srisuk"});

  Desktop* desktop = nullptr;
  window::Options options = start::window_options();
  int frames = 0;
  options.draw_every_frame = true;  // steps advance per frame
  Shot shot;
  ImRect transfer, header, sidebar, central;
  options.after_draw = [&](int w, int h) {
    ++frames;
    if (frames == 6) {
      shot = read_back(w, h);
      auto rect_of = [](const char* name) {
        ImGuiWindow* win = ImGui::FindWindowByName(name);
        return win ? ImRect(win->Pos, ImVec2(win->Pos.x + win->Size.x, win->Pos.y + win->Size.y)) : ImRect();
      };
      transfer = rect_of("กำลังดาวน์โหลดแอป##transfer");
      header = rect_of("##header");
      sidebar = rect_of("##sidebar");
      central = rect_of("##central");
      // Finish the download, then Quit: the close goes through once the
      // slot is empty.
      (void)desktop->work_tx.send(Work{Work::AppInstalled{{}, "photo"}});
      desktop->menu->handler().clicked("quit");
    }
    if (frames == 60) desktop->menu->handler().clicked("quit");  // never hang
  };

  const std::string error = window::run(options, [&](window::Context& ctx) {
    DesktopHooks hooks = window_test::signed_in_hooks(peer);
    hooks.discover = [](const catalog::AppSpec&) {
      return packages::Result<std::optional<platform::InstalledApp>>(std::optional<platform::InstalledApp>{});
    };
    auto app = std::make_unique<Desktop>(ctx, std::nullopt, std::move(hooks));
    desktop = app.get();
    // The fonts were checked already in this sign-in; an app downloads.
    app->font_check_started = true;
    app->fonts_installed = true;
    app->font_status = "ติดตั้งฟอนต์ไทย 34 ตระกูลแล้ว";
    app->page = Page::AllApps;
    app->apps[0].installed = platform::InstalledApp{"2.4.0", "/Applications/Tovana Photo.app/Contents/MacOS/photovorn"};
    (void)app->work_tx.send(Work{Work::Progress{"photo", 10'690'950, 21'381'901}});
    return app;
  });
  ASSERT_EQ(error, "");
  ASSERT_GE(frames, 6);
  ASSERT_EQ(shot.width, 1280);
  ASSERT_EQ(shot.height, 850);

  std::filesystem::create_directories(TOVANA_ARTIFACTS_DIR);
  const std::string path = std::string(TOVANA_ARTIFACTS_DIR) + "/shell_signed_in_download.png";
  EXPECT_TRUE(gl_test::write_png(path, shot.width, shot.height, shot.rgba));

  // The panels where the layout puts them, each with its fill.
  EXPECT_EQ(header.Max.y, 68);
  EXPECT_EQ(sidebar.Max.x, 190);
  EXPECT_EQ(central.Min.x, 190);
  EXPECT_COLOUR(shot, 700, 64, 0x0e1420u);   // header, below its row
  EXPECT_COLOUR(shot, 100, 820, 0x0e1420u);  // sidebar, bottom
  EXPECT_COLOUR(shot, 200, 640, 0x090d17u);  // page, in its margin
  EXPECT_COLOUR(shot, 700, 67, 0x3c3c3cu);   // the header's separator line
  EXPECT_COLOUR(shot, 189, 400, 0x3c3c3cu);  // the sidebar's separator line
  // The transfer window at the bottom right, filled and outlined.
  ASSERT_GT(transfer.GetWidth(), 0);
  EXPECT_NEAR(transfer.Max.x, 1260, 0.5);
  EXPECT_NEAR(transfer.Max.y, 830, 0.5);
  EXPECT_COLOUR(shot, transfer.Min.x + 6, transfer.GetCenter().y, 0x0e1420u);
  // Its outline stands out from the fill and from the page around it.
  const auto outline = shot.at(transfer.Min.x, transfer.GetCenter().y);
  EXPECT_GT(outline[0] + outline[1] + outline[2], 0x0e + 0x14 + 0x20 + 20);
  // The progress bar, filled to one half (150 of 300) in #82d9ff.
  int filled_columns = 0;
  for (int x = static_cast<int>(transfer.Min.x); x < static_cast<int>(transfer.Max.x); ++x) {
    bool filled = false;
    for (int y = static_cast<int>(transfer.Min.y); y < static_cast<int>(transfer.Max.y) && !filled; ++y) {
      const auto p = shot.at(static_cast<float>(x), static_cast<float>(y));
      filled = std::abs(p[0] - 0x82) <= 2 && std::abs(p[1] - 0xd9) <= 2 && std::abs(p[2] - 0xff) <= 2;
    }
    filled_columns += filled ? 1 : 0;
  }
  EXPECT_NEAR(filled_columns, 150, 4);
}

}  // namespace
