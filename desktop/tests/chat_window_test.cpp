// The Assistant page and the Home card in a real window under Xvfb: the
// empty page, a conversation with steps in Thai (and Thai in the composer)
// and in English, the narrow arrangement, and the Home card. Each frame is
// kept as a picture under the build's artifacts and checked for the page's
// own colours.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "main/desktop.h"
#include "window_shots.h"

namespace {

using window_test::Shot;

struct Scene {
  std::string name;
  std::function<void(Desktop&)> setup;
  std::function<void(const Shot&)> check;
};

// Runs the scenes in a window of the given size, keeps each picture and
// checks it.
void show(int width, int height, const std::vector<Scene>& scenes) {
  std::vector<window_test::Step> steps;
  for (const Scene& scene : scenes) steps.push_back({scene.name, scene.setup});
  const std::vector<Shot> shots =
      window_test::run_steps(width, height, steps, [](Desktop& d) { d.menu->set_bar_shown(false); });
  ASSERT_EQ(shots.size(), scenes.size());
  for (std::size_t i = 0; i < shots.size(); ++i) {
    SCOPED_TRACE(shots[i].name);
    window_test::keep(shots[i], "chat_");
    scenes[i].check(shots[i]);
  }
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
  show(1280, 850, scenes);
}

TEST(ChatWindow, TheNarrowArrangement) {
  const std::vector<Scene> scenes = {
      {"assistant_narrow_thai", [](Desktop& d) { conversation(d, false); },
       [](const Shot& s) { EXPECT_GT(s.count(0x1e2a3f), 1000u); }},
  };
  show(1000, 760, scenes);
}

}  // namespace
