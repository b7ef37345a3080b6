// The Assistant page and the Home card in a real window under Xvfb: the
// empty page, a conversation with steps in Thai (and Thai in the composer)
// and in English, the narrow arrangement, and the Home card. Each frame is
// kept as a picture under the build's artifacts and checked for the page's
// own colours.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "auth/service.h"
#include "framebuffer.h"
#include "main/desktop.h"
#include "window/window.h"

namespace {

struct Shot {
  std::string name;
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  // Pixels of exactly this colour.
  std::size_t count(unsigned hex) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
      if (rgba[i] == ((hex >> 16) & 0xFF) && rgba[i + 1] == ((hex >> 8) & 0xFF) && rgba[i + 2] == (hex & 0xFF)) ++n;
    }
    return n;
  }
};

struct Scene {
  std::string name;
  std::function<void(Desktop&)> setup;
  std::function<void(const Shot&)> check;
};

std::vector<Shot> run_scenes(int width, int height, const std::vector<Scene>& scenes) {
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
  options.draw_every_frame = true;
  constexpr int SETTLE = 4;
  int frame = 0;
  options.after_draw = [&](int w, int h) {
    const std::size_t scene = static_cast<std::size_t>(frame / SETTLE);
    const int phase = frame % SETTLE;
    ++frame;
    if (scene < scenes.size() && phase == 0) scenes[scene].setup(*desktop);
    if (scene < scenes.size() && phase == SETTLE - 1)
      shots.push_back(Shot{scenes[scene].name, w, h, gl_test::read_framebuffer(w, h)});
    if (scene >= scenes.size() || frame > 200) desktop->menu->handler().clicked("quit");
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
    app->refreshed = true;
    app->menu->set_bar_shown(false);
    return app;
  });
  EXPECT_EQ(error, "");
  return shots;
}

std::vector<assistant::Step> steps() {
  return {{"อ่านงานที่เปิดอยู่แล้ว", true}, {"อ่านรายการคำสั่งแล้ว", true}, {"เพิ่มเลเยอร์แล้ว", true}};
}

void conversation(Desktop& d, bool english) {
  d.page = Page::Assistant;
  ChatPage& c = d.chat;
  c.english = english;
  c.target = 2;
  c.bubbles.clear();
  c.bubbles.push_back({english ? "Add a layer named Heading to my poster." : "เพิ่มเลเยอร์ชื่อ หัวข้อ ในโปสเตอร์ที่เปิดอยู่", {}, true,
                       false, false});
  c.bubbles.push_back({"ติดต่อ DeepSeek ไม่ได้ กดลองใหม่ได้ งานและบัญชีของคุณยังอยู่ตามเดิม", {}, false, true, true});
  c.bubbles.push_back({english ? "Done: the layer Heading is above the picture, and the document has unsaved changes."
                               : "เพิ่มเลเยอร์ หัวข้อ ไว้เหนือภาพแล้ว เอกสารมีการแก้ไขที่ยังไม่บันทึก กรุณาตรวจดูแล้วบันทึกงาน",
                       steps(), false, false, false});
  c.can_undo = true;
  // A half-typed message with stacked marks, drawn shaped in the composer.
  c.input = english ? "" : "ที่นี่ น้ำ ผู้ใหญ่ กี่ปี";
  c.snapshot = assistant::Workspace{"ภาพปก.psd", "2.0.0", 1, true, true, 2};
}

TEST(ChatWindow, TheAssistantPageAndTheHomeCard) {
  const std::vector<Scene> scenes = {
      {"assistant_empty",
       [](Desktop& d) { d.page = Page::Assistant; },
       [](const Shot& s) {
         EXPECT_GT(s.count(0x131a29), 4000u) << "the suggestion cards";
         EXPECT_GT(s.count(0x0e1420), 4000u) << "the composer and the side panel";
       }},
      {"assistant_thai", [](Desktop& d) { conversation(d, false); },
       [](const Shot& s) {
         EXPECT_GT(s.count(0x1e2a3f), 2000u) << "the employee's bubble";
         EXPECT_GT(s.count(0x18374c), 50u) << "the unsaved pill";
       }},
      {"assistant_english", [](Desktop& d) { conversation(d, true); },
       [](const Shot& s) { EXPECT_GT(s.count(0x1e2a3f), 2000u); }},
      {"home_card",
       [](Desktop& d) {
         d.chat.bubbles.clear();
         d.page = Page::Home;
       },
       [](const Shot& s) { EXPECT_GT(s.count(0x82d9ff), 3000u) << "the card's button"; }},
  };
  const std::vector<Shot> shots = run_scenes(1280, 850, scenes);
  ASSERT_EQ(shots.size(), scenes.size());
  std::filesystem::create_directories(TOVANA_ARTIFACTS_DIR);
  for (std::size_t i = 0; i < shots.size(); ++i) {
    SCOPED_TRACE(shots[i].name);
    EXPECT_TRUE(gl_test::write_png(std::string(TOVANA_ARTIFACTS_DIR) + "/chat_" + shots[i].name + ".png",
                                   shots[i].width, shots[i].height, shots[i].rgba));
    scenes[i].check(shots[i]);
  }
}

TEST(ChatWindow, TheNarrowArrangement) {
  const std::vector<Scene> scenes = {
      {"assistant_narrow_thai", [](Desktop& d) { conversation(d, false); },
       [](const Shot& s) { EXPECT_GT(s.count(0x1e2a3f), 1000u); }},
  };
  const std::vector<Shot> shots = run_scenes(1000, 760, scenes);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(gl_test::write_png(std::string(TOVANA_ARTIFACTS_DIR) + "/chat_" + shots[0].name + ".png",
                                 shots[0].width, shots[0].height, shots[0].rgba));
  scenes[0].check(shots[0]);
}

}  // namespace
