// The Assistant page and the Home card in a real window under Xvfb: the
// empty page, a conversation with steps in Thai (and Thai in the composer)
// and in English, the narrow arrangement, and the Home card. Each frame is
// kept as a picture under the build's artifacts and checked for the page's
// own colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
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

// Colours of the frame and the page.
constexpr unsigned PANEL = 0x0e1420;   // the strip, the side panel, the composer (and the hub's bars)
constexpr unsigned ACCENT = 0x82d9ff;  // a primary button's fill
constexpr unsigned CARD = 0x131a29;    // the Home card's fill

// The page's content in a window at least 960 wide: right of the 190-wide
// sidebar and below the 68-high header, inside the page's 24-wide margins.
constexpr int PAGE_LEFT = 190 + 24;
constexpr int PAGE_TOP = 68 + 24;
int page_right(const Shot& s) { return s.width - 24; }

// The first row from `y0` to `y1` whose pixels of colour `hex` between the
// page's edges are at least `share` of its width; -1 when none is.
int first_row_of(const Shot& s, unsigned hex, int y0, int y1, double share) {
  const int width = page_right(s) - PAGE_LEFT;
  for (int y = y0; y < y1; ++y) {
    if (static_cast<double>(s.count(hex, PAGE_LEFT, y, page_right(s), y + 1)) >= share * width) return y;
  }
  return -1;
}

// A filled rectangle of one colour with a label drawn on it, as found in a
// picture: its outer rows and columns, and the label's pixels.
struct Found {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive
  std::size_t label = 0;               // pixels inside that are far from the fill
};

// The bounding box of the rows right of `x_from` holding a run of at least
// `run` pixels of exactly `hex`, and how many pixels inside the box differ
// from `hex` by more than 60 in some channel (a label drawn on the fill).
std::optional<Found> filled_box(const Shot& s, unsigned hex, int x_from, int run) {
  std::optional<Found> box;
  for (int y = 0; y < s.height; ++y) {
    int length = 0;
    for (int x = x_from; x < s.width; ++x) {
      length = s.count(hex, x, y, x + 1, y + 1) ? length + 1 : 0;
      if (length < run) continue;
      const int end = x, start = x - length + 1;
      if (!box) box = Found{start, y, end, y, 0};
      box->x0 = std::min(box->x0, start);
      box->x1 = std::max(box->x1, end);
      box->y1 = y;
    }
  }
  if (!box) return box;
  for (int y = box->y0; y <= box->y1; ++y) {
    for (int x = box->x0; x <= box->x1; ++x) {
      const auto p = s.at(x, y);
      const int want[3] = {static_cast<int>((hex >> 16) & 0xFF), static_cast<int>((hex >> 8) & 0xFF),
                           static_cast<int>(hex & 0xFF)};
      if (std::abs(p[0] - want[0]) > 60 || std::abs(p[1] - want[1]) > 60 || std::abs(p[2] - want[2]) > 60) {
        ++box->label;
      }
    }
  }
  return box;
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
       [](const Shot& s) {
         // The card's button: a primary button of 150 by 38 with its label,
         // at the right inside the card (its fill on either side).
         const std::optional<Found> button = filled_box(s, ACCENT, PAGE_LEFT, 120);
         ASSERT_TRUE(button) << "no primary button on the page";
         const int width = button->x1 - button->x0 + 1, height = button->y1 - button->y0 + 1;
         EXPECT_GE(width, 148);
         EXPECT_LE(width, 151);
         EXPECT_GE(height, 36);
         EXPECT_LE(height, 39);
         EXPECT_GT(button->label, 80u) << "the button's label";
         EXPECT_LT(button->label, static_cast<std::size_t>(width * height / 3)) << "a label, not a hole";
         const int middle = (button->y0 + button->y1) / 2;
         EXPECT_TRUE(s.near(button->x1 + 10, middle, CARD)) << "the card right of the button";
         EXPECT_TRUE(s.near(button->x0 - 10, middle, CARD)) << "the card left of the button";
         EXPECT_GT(button->x0, page_right(s) - 200) << "the button sits at the card's right";
       }},
  };
  show(1280, 850, scenes);
}

// A page of 762 (under 1040): the workspace strip runs across the page
// above the conversation, and the side panel's place at the right of the
// main row shows the conversation instead of a panel.
TEST(ChatWindow, TheNarrowArrangement) {
  const std::vector<Scene> scenes = {
      {"assistant_narrow_thai", [](Desktop& d) { conversation(d, false); },
       [](const Shot& s) {
         EXPECT_GT(s.count(0x1e2a3f), 1000u) << "the employee's bubble";
         const int strip = first_row_of(s, PANEL, PAGE_TOP, s.height / 3, 0.97);
         EXPECT_GE(strip, 0) << "no strip across the page in its upper third";
         EXPECT_GT(strip, PAGE_TOP + 40) << "the strip comes below the page's header";
         int strip_end = std::max(strip, PAGE_TOP + 40);
         while (strip_end < s.height && s.near(PAGE_LEFT + 20, strip_end, PANEL)) ++strip_end;
         EXPECT_LT(strip_end - strip, 140) << "a strip, not a panel";
         // Where the wide arrangement puts the side panel (the page's right
         // 242, as high as the main row), between the strip and the
         // composer: bubbles and their headers, no panel running down.
         const int y0 = strip_end + 20, y1 = s.height * 3 / 4;
         int longest = 0;
         for (int x = page_right(s) - 242; x < page_right(s); ++x) {
           int run = 0;
           for (int y = y0; y < y1; ++y) {
             run = s.near(x, y, PANEL) ? run + 1 : 0;
             longest = std::max(longest, run);
           }
         }
         EXPECT_LT(longest, (y1 - y0) / 3) << "a panel runs down the side panel's place";
       }},
  };
  show(1000, 760, scenes);
}

}  // namespace
