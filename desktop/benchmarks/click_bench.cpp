// From a click to its final picture, as a user sees it: the signed-in hub
// in a real window with the window's own frame rates (the frame logic's idle
// frame once a second), clicked through XTest (the button held 60 ms), the
// window's pixels read back from the X server until they are the click's
// final picture. Each click is timed from its release; the final picture is
// the one the window shows once it stayed unchanged for 2.5 s after a first
// click. Beside it the bare reference window (`bare_window`), whose button is
// clicked the same way; its picture of the button is its final one.
//
// Run under a display: scripts/with-display build/plain/desktop/benchmarks/click_bench [CLICKS]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud_world.h"
#include "main/start.h"
#include "window_input.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using window_input::Clock;
using window_input::Picture;
using window_input::User;

constexpr auto HOLD = 60ms;         // the button held down
constexpr auto REACH = 100ms;       // the pointer at rest over the widget before the press
constexpr auto STILL = 2500ms;      // unchanged this long: the final picture
constexpr auto LIMIT = 15s;         // the longest wait for a picture
constexpr auto POLL = 1ms;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A rectangle of the window.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where two pictures of the same size differ (nothing when they do not).
std::optional<Area> difference(const Picture& a, const Picture& b) {
  int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.at(x, y) != b.at(x, y)) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  if (x1 < 0) return std::nullopt;
  return Area{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// What is looked at: the whole window, or with `only` one part of it.
struct View {
  User& user;
  std::optional<Area> only;
  Picture picture() const {
    return only ? user.picture(only->x, only->y, only->width, only->height) : user.picture();
  }
};

// The picture once it stayed unchanged for STILL, or nothing.
std::optional<Picture> still(const View& view) {
  const auto end = Clock::now() + LIMIT + STILL;
  Picture last = view.picture();
  auto since = Clock::now();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    Picture now = view.picture();
    if (!(now == last)) {
      last = std::move(now);
      since = Clock::now();
    } else if (Clock::now() - since >= STILL) {
      return last;
    }
  }
  return std::nullopt;
}

// Milliseconds from `from` until the view shows `want`, or nothing. The
// part where `want` differs from the other picture of the pair is compared
// first, the rest only when that part matches.
std::optional<double> until(const View& view, const Picture& want, const Area& changes, Clock::time_point from) {
  while (Clock::now() - from < LIMIT) {
    if (view.only) {
      if (view.picture() == want) return ms_since(from);
    } else if (view.user.shows(want, changes.x, changes.y, changes.x + changes.width, changes.y + changes.height)) {
      return ms_since(from);
    }
    std::this_thread::sleep_for(POLL);
  }
  return std::nullopt;
}

struct Figures {
  std::string what;
  std::vector<double> ms;
  int most_frames = -1;  // frames run after the release's, up to the last drawn (the hub)
  std::vector<double> swapped_ms;  // to the last drawn frame's buffer swap (the hub)
};

void print(const Figures& f) {
  if (f.ms.empty()) {
    std::printf("%-44s failed\n", f.what.c_str());
    return;
  }
  std::vector<double> sorted = f.ms;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  std::printf("%-44s %3zu clicks  median %8.1f ms  min %8.1f ms  max %8.1f ms", f.what.c_str(), n, median,
              sorted.front(), sorted.back());
  if (f.most_frames >= 0) std::printf("  frames after the release, at most %d", f.most_frames);
  if (!f.swapped_ms.empty()) {
    std::vector<double> s = f.swapped_ms;
    std::sort(s.begin(), s.end());
    std::printf("  (its last frame swapped: median %.1f ms, max %.1f ms)", s[s.size() / 2], s.back());
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Clicks `at` and `undo` in turn: the first click's final picture, then
// `clicks` timed clicks, each from the picture before it.
Figures measure(const std::string& what, const View& view, window_input::Record* record, ImVec2 at, ImVec2 undo,
                int clicks) {
  User& user = view.user;
  Figures out{what, {}, record ? 0 : -1, {}};
  // Presses, holds and releases; the release's time. With `shown_until`,
  // the release waits until the window no longer shows that picture (the
  // press is on screen), so that a timed click starts away from its result.
  auto click = [&](ImVec2 where, const Picture* shown_until) {
    user.move(where);
    // A hand comes to rest over the widget before it presses.
    std::this_thread::sleep_for(REACH);
    const auto pressed = Clock::now();
    user.button(true);
    while (shown_until != nullptr && view.picture() == *shown_until && Clock::now() - pressed < LIMIT)
      std::this_thread::sleep_for(POLL);
    std::this_thread::sleep_until(pressed + HOLD);
    user.button(false);
    return Clock::now();
  };
  // Undoes the click, and leaves only once the release was taken as a
  // click there.
  auto click_undo = [&] {
    click(undo, nullptr);
    std::this_thread::sleep_for(REACH);
    user.move(at);
  };
  // A first round leaves what any click leaves (the keyboard focus on the
  // widget clicked last); the pictures are those of the second.
  user.move(at);
  (void)still(view);
  click(at, nullptr);
  (void)still(view);
  click_undo();
  const std::optional<Picture> before = still(view);
  click(at, nullptr);
  const std::optional<Picture> after = still(view);
  if (!before || !after) {
    std::fprintf(stderr, "%s: no settled pictures before and after the click\n", what.c_str());
    return out;
  }
  // A click that leaves the picture as it was (the bare window's button)
  // is watched whole: its press is on screen when it is let go.
  const Area changes = difference(*before, *after).value_or(Area{0, 0, after->width, after->height});
  for (int i = 0; i < clicks; ++i) {
    click_undo();
    if (!until(view, *before, changes, Clock::now())) {
      std::fprintf(stderr, "%s: the picture before the click did not come back\n", what.c_str());
      out.ms.clear();
      return out;
    }
    const std::uint64_t released = record ? record->now().released_in : 0;
    const Clock::time_point at_release = click(at, &*after);
    const std::optional<double> ms = until(view, *after, changes, at_release);
    if (!ms) {
      std::fprintf(stderr, "%s: the click's final picture did not come\n", what.c_str());
      out.ms.clear();
      return out;
    }
    out.ms.push_back(*ms);
    if (record != nullptr) {
      const window_input::Frames f = record->now();
      out.swapped_ms.push_back(std::chrono::duration<double, std::milli>(f.last_drawn_at - at_release).count());
      if (f.released_in > released && f.last_drawn >= f.released_in)
        out.most_frames = std::max(out.most_frames, static_cast<int>(f.last_drawn - f.released_in));
    }
  }
  return out;
}

void hub(int clicks) {
  cloud_test::DriveWorld w;
  w.drive.fill_sample(w.world.grants.options().drive_host);
  if (!scoped_test::sign_in(w.world)) {
    std::fprintf(stderr, "the stand-in sign-in failed\n");
    return;
  }
  window::Options options = start::window_options();
  window_input::run_hub(
      options, false, [&](DesktopHooks& hooks) { hooks.cloud_settings = w.world.settings; }, nullptr,
      [&](window_input::Record& record, const window::RepaintHandle&) {
        User user;
        if (!user.usable() || !user.find(options.title, 60s)) {
          std::fprintf(stderr, "no window to click\n");
          return;
        }
        // The hub at rest on Home.
        const View view{user, std::nullopt};
        (void)still(view);
        auto centre = [&](std::string_view label, std::string_view kind) {
          const window_input::Frames f = record.now();
          const window::WidgetRecord* r = f.find(label, kind);
          return r ? std::optional<ImVec2>(r->centre()) : std::nullopt;
        };
        const auto account = centre("บัญชี", "button");
        const auto chip = centre("เสียง", "button");
        const auto all = centre("ทั้งหมด", "button");
        const auto apps = centre("ทุกโปรแกรม", "button");
        const auto home = centre("พื้นที่ของคุณ", "button");
        const auto cloud = centre("คลาวด์ของฉัน", "button");
        if (!account || !chip || !all || !apps || !home || !cloud) {
          std::fprintf(stderr, "the hub's widgets were not found\n");
          return;
        }
        print(measure("the account menu opens", view, &record, *account, *account, clicks));
        print(measure("a category chip filters Home", view, &record, *chip, *all, clicks));
        print(measure("a sidebar entry (All Apps from Home)", view, &record, *apps, *home, clicks));
        // My Cloud, with its listing shown.
        user.move(*cloud);
        user.button(true);
        std::this_thread::sleep_for(HOLD);
        user.button(false);
        (void)still(view);
        const auto list = centre("", "combo");
        if (!list) {
          std::fprintf(stderr, "My Cloud's app list was not found\n");
          return;
        }
        print(measure("My Cloud's app list opens", view, &record, *list, *list, clicks));
      });
}

// The bare window's button: where its fill differs from the window's own.
std::optional<std::pair<ImVec2, ImVec2>> bare_button(const Picture& p) {
  int x0 = p.width, y0 = p.height, x1 = -1, y1 = -1;
  for (int y = 0; y < std::min(p.height, 120); ++y) {
    for (int x = 0; x < std::min(p.width, 300); ++x) {
      const unsigned c = p.at(x, y);
      const int r = static_cast<int>(c >> 16), b = static_cast<int>(c & 0xFF);
      if (b - r < 40) continue;  // ImGui's buttons are blue; the rest is grey
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return std::nullopt;
  return std::make_pair(ImVec2(static_cast<float>(x0), static_cast<float>(y0)),
                        ImVec2(static_cast<float>(x1 + 1), static_cast<float>(y1 + 1)));
}

void bare(int clicks) {
  const char* argv[] = {TOVANA_BARE_WINDOW, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, TOVANA_BARE_WINDOW, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "bare_window did not start\n");
    return;
  }
  {
    User user;
    std::optional<std::pair<ImVec2, ImVec2>> button;
    if (user.usable() && user.find("Bare window", 60s)) {
      const auto end = Clock::now() + 60s;
      while (!button && Clock::now() < end) {
        button = bare_button(user.picture());
        if (!button) std::this_thread::sleep_for(50ms);
      }
    }
    if (!button) {
      std::fprintf(stderr, "the bare window's button was not found\n");
    } else {
      const ImVec2 a = button->first, b = button->second;
      // Only the button: the window's frame counter changes every frame.
      const View view{user, Area{static_cast<int>(a.x), static_cast<int>(a.y), static_cast<int>(b.x - a.x),
                                 static_cast<int>(b.y - a.y)}};
      const ImVec2 centre((a.x + b.x) / 2, (a.y + b.y) / 2);
      // Away from the button and back: the released button, hovered.
      print(measure("the bare window's button", view, nullptr, centre, ImVec2(600, 600), clicks));
    }
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int clicks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  hub(clicks);
  bare(clicks);
  return 0;
}
