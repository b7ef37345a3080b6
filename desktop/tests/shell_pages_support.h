// Helpers of the page tests: app states, keys of the simulated keyboard and
// looking up widgets inside a part of the window.
#pragma once

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kit/pages.h"
#include "main/app_pages.h"
#include "shell_fixture.h"
#include "window/style.h"

namespace shell_test {

inline packages::Release release_of(std::string version, std::string changelog = {}) {
  packages::Release r;
  r.version = version;
  r.changelog = changelog;
  r.manifest.version = std::move(version);
  r.manifest.changelog = std::move(changelog);
  return r;
}

inline AppEntry& entry(Desktop& d, std::string_view id) {
  for (AppEntry& e : d.apps)
    if (e.spec.id == id) return e;
  ADD_FAILURE() << "no entry " << id;
  return d.apps.front();
}

// A signed-in Desktop with the first app check done (nothing pending), on a
// page.
inline void signed_in_on(Shell& s, Page page) {
  s.sign_in();
  s.d().pending_checks = 0;
  s.d().page = page;
  s.frame();
  s.frame();
}

// The simulated keyboard: a key (an index of ImGui's key array: ImGui's
// named keys through its key map, other keys by their GLFW code) pressed
// with modifiers for one frame of `app`, then let go.
struct Keys {
  static int named(ImGuiKey key) { return ImGui::GetIO().KeyMap[key]; }
  static void set(int index, bool down, bool ctrl = false, bool shift = false, bool alt = false) {
    ImGuiIO& io = ImGui::GetIO();
    if (index >= 0) io.KeysDown[index] = down;
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeyAlt = alt;
  }
  // Down for one frame, then up for two (injected input of the frame after
  // restores the modifiers it found; they are cleared again after it).
  template <class Frame>
  static void press(Frame&& frame, int index, bool ctrl = false, bool shift = false, bool alt = false) {
    set(index, true, ctrl, shift, alt);
    frame();
    set(index, false);
    frame();
    set(index, false);
    frame();
  }
};

// Widgets of the last frame whose rectangle lies inside `area`.
inline std::vector<const window::WidgetRecord*> inside(const window::Harness& h, const ImRect& area,
                                                      std::string_view kind = {}) {
  std::vector<const window::WidgetRecord*> out;
  for (const window::WidgetRecord& w : h.recorder().widgets()) {
    if (!kind.empty() && w.kind != kind) continue;
    if (w.min.x >= area.Min.x - 0.5f && w.max.x <= area.Max.x + 0.5f && w.min.y >= area.Min.y - 0.5f &&
        w.max.y <= area.Max.y + 0.5f)
      out.push_back(&w);
  }
  return out;
}

// The labels of the buttons of the last frame, in drawing order.
inline std::vector<std::string> labels_of(const window::Harness& h, std::string_view kind) {
  std::vector<std::string> out;
  for (const window::WidgetRecord& w : h.recorder().widgets())
    if (w.kind == kind) out.push_back(w.label);
  return out;
}

// The ImGui window whose name contains `part` (child windows are named
// "parent/child_id").
inline ImGuiWindow* window_named(const char* part) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::strstr(w->Name, part) != nullptr && w->Active) return w;
  return nullptr;
}

// Clicks the last widget of the last frame with this label and kind (the
// sidebar draws some labels that a page repeats further on).
inline bool click_last(Shell& s, std::string_view label, std::string_view kind) {
  const std::vector<const window::WidgetRecord*> all = s.harness.recorder().find_all(label, kind);
  if (all.empty()) return false;
  const ImVec2 at = all.back()->centre();
  s.harness.move_mouse(at);
  s.harness.set_mouse_down(false);
  s.frame();
  s.harness.set_mouse_down(true);
  s.frame();
  s.harness.set_mouse_down(false);
  s.frame();
  return true;
}

inline constexpr ImU32 PRIMARY_FILL = window::style::rgb(0x82d9ff);

}  // namespace shell_test
