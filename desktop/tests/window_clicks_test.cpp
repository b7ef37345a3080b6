// A click's whole result on screen without waiting for the frame logic's
// next frame: the signed-in hub in a real window under Xvfb, clicked through
// XTest as a user clicks, its pixels read back from the X server. The frame
// logic's idle frame is a minute away here, so only the frames that follow
// the input can bring the result; each wait for it is long for a busy
// machine and far shorter than that minute.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cloud_world.h"
#include "kit/catalog.h"
#include "main/desktop.h"
#include "main/start.h"
#include "window/style.h"
#include "window/window.h"
#include "window_shots.h"
// Xlib's macros last.
#include "window_input.h"

namespace {

using namespace std::chrono_literals;
using window_input::Frames;
using window_input::Picture;
using window_input::hex_of;

constexpr auto IDLE = 60s;      // the frame logic's frame when nothing happens
constexpr auto RESULT = 30s;    // the longest wait for a click's result
constexpr auto START = 120s;    // the longest wait for the hub to come to rest at start
const std::string TITLE = "Tovana Desktop";

// Keeps a picture under the build's artifacts.
void keep(const Picture& p, const std::string& name) {
  std::vector<unsigned char> rgba;
  for (std::size_t i = 0; i + 2 < p.rgb.size(); i += 3) rgba.insert(rgba.end(), {p.rgb[i], p.rgb[i + 1], p.rgb[i + 2], 255});
  window_test::keep(window_test::Shot{name, p.width, p.height, std::move(rgba)}, "window_clicks_");
}

// Drives the hub from a thread of its own, as a user at the X server.
class Driver {
 public:
  Driver(window_input::Record& hub, window::RepaintHandle repaint) : hub_(hub), repaint_(std::move(repaint)) {}

  bool start() {
    if (!user_.usable()) {
      ADD_FAILURE() << "no X server with XTest";
      return false;
    }
    if (!user_.find(TITLE, START)) {
      ADD_FAILURE() << "the window was not shown";
      return false;
    }
    return rest(START);
  }

  // Asks for frames until one draws nothing new: the hub is at rest and
  // the screen shows its picture. Only before an action: a frame asked for
  // here is no frame that the input brought.
  bool rest(std::chrono::milliseconds limit) {
    const auto end = window_input::Clock::now() + limit;
    while (window_input::Clock::now() < end) {
      const std::uint64_t started = hub_.now().started;
      repaint_.request();
      const std::optional<Frames> f = hub_.wait(
          [&](const Frames& r) { return r.ended > started && r.ended == r.started; }, std::chrono::milliseconds(1000));
      if (f && !f->last_ended_drawn && on_screen(*f, end)) return true;
    }
    ADD_FAILURE() << "the hub did not come to rest";
    return false;
  }

  // Moves the pointer over `at` and lets the hub show the hover.
  bool hover(ImVec2 at) {
    user_.move(at);
    return rest(START);
  }

  // Presses the left button over `at` and releases it once the hub has
  // shown the press, then waits for the hub to come to rest by itself.
  std::optional<std::pair<Frames, Picture>> click(ImVec2 at) {
    if (!hover(at)) return std::nullopt;
    const std::uint64_t pressed = hub_.now().pressed_in;
    user_.button(true);
    if (!hub_.wait([&](const Frames& f) { return f.pressed_in > pressed; }, RESULT) || !rest(START)) {
      user_.button(false);
      ADD_FAILURE() << "the press did not reach the hub";
      return std::nullopt;
    }
    const std::uint64_t released = hub_.now().released_in;
    user_.button(false);
    const std::optional<Frames> seen = hub_.wait([&](const Frames& f) { return f.released_in > released; }, RESULT);
    if (!seen) {
      ADD_FAILURE() << "the release did not reach the hub";
      return std::nullopt;
    }
    return result_after(seen->released_in);
  }

  // Presses and releases Escape, then waits for the hub to come to rest by
  // itself.
  std::optional<std::pair<Frames, Picture>> escape() {
    const std::uint64_t before = hub_.now().escape_in;
    user_.key(XK_Escape, true);
    const std::optional<Frames> seen = hub_.wait([&](const Frames& f) { return f.escape_in > before; }, RESULT);
    user_.key(XK_Escape, false);
    if (!seen) {
      ADD_FAILURE() << "Escape did not reach the hub";
      return std::nullopt;
    }
    return result_after(seen->escape_in);
  }

  // A widget of the last frame clicked: the picture with the pointer over
  // it, then the click's result, kept as an artifact named `name`.
  struct Clicked {
    window::WidgetRecord widget;
    Picture before;
    Frames frames;
    Picture shown;
  };
  std::optional<Clicked> click_widget(std::string_view label, std::string_view kind, const std::string& name) {
    const Frames now = frames();
    const window::WidgetRecord* widget = now.find(label, kind);
    if (widget == nullptr) {
      ADD_FAILURE() << "no widget " << label << " (" << kind << ")";
      return std::nullopt;
    }
    Clicked out{*widget, {}, {}, {}};
    if (!hover(out.widget.centre())) return std::nullopt;
    out.before = screen();
    auto result = click(out.widget.centre());
    if (!result) return std::nullopt;
    out.frames = std::move(result->first);
    out.shown = std::move(result->second);
    keep(out.shown, name);
    return out;
  }

  Picture screen() { return user_.picture(); }
  Frames frames() { return hub_.now(); }

 private:
  // The hub, without being asked for any frame, has come to rest after the
  // input's frame: a later frame drew nothing new. Then the X server shows
  // the last drawn frame. The result, or nothing when the loop was still
  // waiting for its next frame when the limit came.
  std::optional<std::pair<Frames, Picture>> result_after(std::uint64_t input_frame) {
    const auto end = window_input::Clock::now() + RESULT;
    const std::optional<Frames> f =
        hub_.wait([&](const Frames& r) { return r.at_rest_after(input_frame); }, RESULT);
    if (!f) {
      ADD_FAILURE() << "the hub did not show the input's whole result: after the input's frame " << input_frame
                    << " it waited for its next frame with " << hub_.now().ended << " frames ended, the last "
                    << (hub_.now().last_ended_drawn ? "drawn" : "not drawn");
      return std::nullopt;
    }
    if (!on_screen(*f, end)) {
      ADD_FAILURE() << "the X server does not show the last drawn frame";
      return std::nullopt;
    }
    return std::make_pair(*f, user_.picture());
  }

  // The X server shows the last drawn frame (the buffer swap has reached
  // it), waiting at most until `end`.
  bool on_screen(const Frames& f, window_input::Clock::time_point end) {
    do {
      if (user_.picture() == f.drawn) return true;
      std::this_thread::sleep_for(10ms);
    } while (window_input::Clock::now() < end);
    return false;
  }

  window_input::Record& hub_;
  window::RepaintHandle repaint_;
  window_input::User user_;
};

// Runs the signed-in hub with a frame logic's idle frame a minute away and
// `drive` on a thread of its own, as a user at the X server.
void run_hub(const std::function<void(DesktopHooks&)>& hooks_for, const std::function<void(Desktop&)>& prepare,
             const std::function<void(Driver&)>& drive) {
  window::Options options = start::window_options();
  options.idle_interval = IDLE;
  window_input::run_hub(options, true, hooks_for, prepare,
                        [&](window_input::Record& record, const window::RepaintHandle& repaint) {
                          Driver d(record, repaint);
                          if (d.start()) drive(d);
                        });
}

// Points inside a rectangle, `inset` from its edges, down its left side.
template <typename Check>
bool down_the_left(const window::WidgetRecord& r, float inset, Check&& check) {
  for (float y = r.min.y + inset; y < r.max.y - inset; y += 3)
    if (!check(static_cast<int>(r.min.x + inset), static_cast<int>(y))) return false;
  return true;
}

// Pixels in a rectangle that are not near `hex`.
int other_than(const Picture& p, const window::WidgetRecord& r, unsigned hex) {
  int n = 0;
  for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
    for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) n += p.near(x, y, hex) ? 0 : 1;
  return n;
}

// The account menu opens at once, whole, and Escape closes it.
TEST(ClickResults, TheAccountMenuOpensWholeAndEscapeClosesIt) {
  run_hub(nullptr, [](Desktop&) {}, [](Driver& d) {
    const auto opened = d.click_widget("บัญชี", "button", "account_menu");
    ASSERT_TRUE(opened);
    const Picture& before = opened->before;
    const window::WidgetRecord* menu = opened->frames.find("บัญชี", "menu");
    ASSERT_NE(menu, nullptr) << "the menu is open";
    const unsigned fill = hex_of(menu->fill_colour);
    const Picture& shown = opened->shown;
    // The menu's fill down its inner edge, where the page showed before.
    EXPECT_TRUE(down_the_left(*menu, 5, [&](int x, int y) { return shown.near(x, y, fill); }));
    EXPECT_FALSE(down_the_left(*menu, 5, [&](int x, int y) { return before.near(x, y, fill); }));
    // Its last entry, with its text, inside it.
    const window::WidgetRecord* sign_out = opened->frames.find("ออกจากระบบแอปนี้", "button");
    ASSERT_NE(sign_out, nullptr);
    EXPECT_GE(sign_out->min.y, menu->min.y);
    EXPECT_LE(sign_out->max.y, menu->max.y);
    EXPECT_GT(other_than(shown, *sign_out, fill), 50) << "the entry's text is drawn";

    const auto closed = d.escape();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->first.find("บัญชี", "menu"), nullptr) << "the menu is closed";
    EXPECT_TRUE(closed->second.same_in(before, static_cast<int>(menu->min.x), static_cast<int>(menu->min.y),
                                       static_cast<int>(menu->max.x) + 1, static_cast<int>(menu->max.y) + 1))
        << "the page shows again where the menu was";
  });
}

// My Cloud's app list opens at once, whole, and Escape closes it.
TEST(ClickResults, MyCloudsAppListOpensWholeAndEscapeClosesIt) {
  cloud_test::DriveWorld w;
  w.drive.fill_sample(w.world.grants.options().drive_host);
  ASSERT_TRUE(scoped_test::sign_in(w.world));
  run_hub([&](DesktopHooks& hooks) { hooks.cloud_settings = w.world.settings; },
          [](Desktop& desktop) { desktop.page = Page::Cloud; },
          [](Driver& d) {
            const auto opened = d.click_widget("", "combo", "cloud_app_list");
            ASSERT_TRUE(opened);
            const window::WidgetRecord* combo = &opened->widget;
            const Picture& before = opened->before;
            // The list below the field: the selected app marked, and the app
            // after it with its name.
            const Frames& f = opened->frames;
            const window::WidgetRecord* selected = f.find(catalog::APPS[0].name, "selectable");
            const window::WidgetRecord* next = f.find(catalog::APPS[1].name, "selectable");
            ASSERT_NE(selected, nullptr);
            ASSERT_NE(next, nullptr);
            EXPECT_GT(selected->min.y, combo->min.y);
            const Picture& shown = opened->shown;
            const unsigned mark = shown.at(static_cast<int>(selected->min.x) + 2, static_cast<int>(selected->centre().y));
            EXPECT_FALSE(before.same_in(shown, static_cast<int>(selected->min.x), static_cast<int>(selected->min.y),
                                        static_cast<int>(next->max.x), static_cast<int>(next->max.y)));
            EXPECT_GT(other_than(shown, *next, shown.at(static_cast<int>(next->min.x) + 2,
                                                        static_cast<int>(next->centre().y))),
                      30)
                << "the next app's name is drawn";
            EXPECT_NE(mark, shown.at(static_cast<int>(next->min.x) + 2, static_cast<int>(next->centre().y)))
                << "the selected app is marked";

            const auto closed = d.escape();
            ASSERT_TRUE(closed);
            EXPECT_EQ(closed->first.find(catalog::APPS[1].name, "selectable"), nullptr) << "the list is closed";
            EXPECT_TRUE(closed->second == before) << "the page shows as before the list opened";
          });
}

// A category chip's click moves the highlight to it, and the list, its
// count and its scroll bar follow, all at once.
TEST(ClickResults, AChipsHighlightMovesWithItsList) {
  const std::string_view audio = catalog::label(catalog::AppCategory::Audio);
  const auto in_audio = std::count_if(catalog::APPS.begin(), catalog::APPS.end(), [](const catalog::AppSpec& app) {
    return app.category == catalog::AppCategory::Audio;
  });
  const unsigned chosen = 0x2a3149;  // a chosen chip's fill
  const unsigned grab = hex_of(window::style::visuals().inactive.stroke.colour);  // the scroll bar's
  // The scroll bar's pixels at the right edge of the list, right of the
  // cards' outlines.
  auto scroll_bar = [&](const Picture& p) {
    int n = 0;
    for (int y = 80; y < p.height - 10; ++y)
      for (int x = p.width - 36; x < p.width - 24; ++x) n += p.near(x, y, grab) ? 1 : 0;
    return n;
  };
  run_hub(nullptr, [](Desktop&) {}, [&](Driver& d) {
    const Frames at_start = d.frames();
    const window::WidgetRecord* all = at_start.find("ทั้งหมด", "button");
    ASSERT_NE(all, nullptr);
    ASSERT_NE(at_start.find("Photo", "label"), nullptr);
    const auto clicked = d.click_widget(audio, "button", "chip");
    ASSERT_TRUE(clicked);
    // Inside each chip, clear of its text.
    auto inside = [](const window::WidgetRecord& r) {
      return std::make_pair(static_cast<int>(r.min.x) + 4, static_cast<int>(r.centre().y));
    };
    const auto [all_x, all_y] = inside(*all);
    const auto [chip_x, chip_y] = inside(clicked->widget);
    const Picture& before = clicked->before;
    ASSERT_TRUE(before.near(all_x, all_y, chosen));
    ASSERT_FALSE(before.near(chip_x, chip_y, chosen));
    ASSERT_GT(scroll_bar(before), 100) << "sixteen apps scroll";

    const Picture& shown = clicked->shown;
    EXPECT_TRUE(shown.near(chip_x, chip_y, chosen)) << "the clicked chip is highlighted";
    EXPECT_FALSE(shown.near(all_x, all_y, chosen)) << "the chip before it is not";
    EXPECT_NE(clicked->frames.find(std::to_string(in_audio) + " โปรแกรม", "label"), nullptr) << "the count follows";
    EXPECT_NE(clicked->frames.find("Sound", "label"), nullptr);
    EXPECT_EQ(clicked->frames.find("Photo", "label"), nullptr) << "the list is filtered";
    EXPECT_EQ(scroll_bar(shown), 0) << "one app needs no scroll bar";
  });
}

}  // namespace
