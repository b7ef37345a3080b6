// The in-window menu bar: hidden until F10 or Alt, every item from the bar
// and from its accelerator, enabled exactly as the frame logic says, the
// system's items, and no double edits in a focused text field.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "shell_pages_support.h"
#include "window/gui.h"

namespace {

using namespace shell_test;
using macos::MenuAction;
using Kind = MenuAction::Kind;
using window::ViewportCommand;

// A window holding only the menu bar (over the harness's full-window
// panel, as the hub's panels are under it).
struct Bar {
  // Declared first because the members below use it: they are initialised in this order and
  // destroyed in reverse.
  window::Harness h;
  macos::NativeMenu menu = *macos::NativeMenu::build(h.repaint_handle());
  // Captures this, so the callback belongs to this one Bar object and would still draw the old one
  // if it were copied elsewhere.
  std::function<void()> draw = [this] { menu.show(h); };

  void frame() { h.frame(draw); }
  // The index is a place in ImGui's key array. F10 and Alt go in by their GLFW codes, Escape
  // through Keys::named.
  void press(int index, bool ctrl = false, bool shift = false, bool alt = false) {
    Keys::press([this] { frame(); }, index, ctrl, shift, alt);
  }
  // F10 is a toggle, so it is pressed only while the bar is hidden; pressing it again would close
  // the bar. A failed ASSERT returns from this helper alone and the caller carries on.
  void open() {
    if (!menu.bar_shown()) press(GLFW_KEY_F10);
    ASSERT_TRUE(menu.bar_shown());
  }
  // Clicks an item through the bar: its menu, then the item.
  bool choose(std::string_view menu_title, std::string_view item) {
    open();
    if (!h.click(draw, menu_title, "menu")) return false;
    // Draws the opened menu, so that its items are there for the second click to find.
    frame();
    return h.click(draw, item, "menu_item");
  }
};

// Every normal item: its id's action, from the bar and from its keys.
struct NormalItem {
  std::string_view menu;
  std::string_view text;
  MenuAction action;
  int key;  // GLFW code; 0: no accelerator
  bool shift;
};
// Undo and Redo share Z and differ only in Shift, so a match that ignored Shift would mix them up.
// The texts must equal the labels on the bar exactly, including the single ellipsis character in
// "Find an App…".
const std::vector<NormalItem> NORMAL_ITEMS = {
    {"Tovana", "Quit Tovana", {Kind::Quit}, GLFW_KEY_Q, false},
    {"Edit", "Undo", {Kind::Undo}, GLFW_KEY_Z, false},
    {"Edit", "Redo", {Kind::Redo}, GLFW_KEY_Z, true},
    {"Edit", "Cut", {Kind::Cut}, GLFW_KEY_X, false},
    {"Edit", "Copy", {Kind::Copy}, GLFW_KEY_C, false},
    {"Edit", "Paste", {Kind::Paste}, GLFW_KEY_V, false},
    {"Edit", "Select All", {Kind::SelectAll}, GLFW_KEY_A, false},
    {"View", "Home", {Kind::Navigate, Page::Home}, GLFW_KEY_1, false},
    {"View", "All Apps", {Kind::Navigate, Page::AllApps}, GLFW_KEY_2, false},
    {"View", "Installed", {Kind::Navigate, Page::Installed}, GLFW_KEY_3, false},
    {"View", "Updates", {Kind::Navigate, Page::Updates}, GLFW_KEY_4, false},
    {"View", "My Cloud", {Kind::Navigate, Page::Cloud}, GLFW_KEY_5, false},
    {"View", "Find an App…", {Kind::Search}, GLFW_KEY_F, false},
    {"View", "Check for Updates", {Kind::Refresh}, GLFW_KEY_R, false},
    {"Window", "Close Window", {Kind::Close}, GLFW_KEY_W, false},
    {"Window", "Show Tovana", {Kind::Show}, 0, false},
};

// The index of a key in ImGui's key array (the named keys through its map).
int key_index(int key) {
  // These letters are looked up through ImGui's key map. The digits and the other letters use
  // their GLFW code as the index, so a new accelerator needs a case only if its key is one of the
  // mapped ones.
  switch (key) {
    case GLFW_KEY_A: return Keys::named(ImGuiKey_A);
    case GLFW_KEY_C: return Keys::named(ImGuiKey_C);
    case GLFW_KEY_V: return Keys::named(ImGuiKey_V);
    case GLFW_KEY_X: return Keys::named(ImGuiKey_X);
    case GLFW_KEY_Z: return Keys::named(ImGuiKey_Z);
    default: return key;
  }
}

// All menus are flattened into one list, with "-" for a separator and the accelerator's text after
// a space, as in "Quit Tovana Ctrl+Q". Adding, moving or renaming an item means changing this
// list, and usually the tables in the other tests too.
TEST(MenuBar, TheMenusAndTheirItemsInOrder) {
  std::vector<std::string> titles;
  std::vector<std::string> items;
  for (const macos::Menu& m : macos::menus()) {
    titles.emplace_back(m.title);
    for (const macos::MenuItem& i : m.items) {
      if (i.kind == macos::MenuItem::Kind::Separator)
        items.emplace_back("-");
      else
        items.push_back(std::string(i.text) + (i.accelerator ? " " + i.accelerator->text() : ""));
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Tovana", "Edit", "View", "Window"}));
  EXPECT_EQ(items, (std::vector<std::string>{
                       "About Tovana", "-", "Services", "-", "Hide Tovana", "Hide Others", "Show All", "-",
                       "Quit Tovana Ctrl+Q",
                       "Undo Ctrl+Z", "Redo Ctrl+Shift+Z", "-", "Cut Ctrl+X", "Copy Ctrl+C", "Paste Ctrl+V",
                       "Select All Ctrl+A",
                       "Home Ctrl+1", "All Apps Ctrl+2", "Installed Ctrl+3", "Updates Ctrl+4", "My Cloud Ctrl+5", "-",
                       "Find an App… Ctrl+F", "Check for Updates Ctrl+R",
                       "Minimize", "Zoom", "Close Window Ctrl+W", "-", "Show Tovana", "Bring All to Front"}));
}

TEST(MenuBar, HiddenUntilF10OrAloneAlt) {
  Bar b;
  b.frame();
  EXPECT_FALSE(b.menu.bar_shown());
  // A hidden bar isn't drawn, so the harness has no record of its menus.
  EXPECT_EQ(b.h.find("Tovana", "menu"), nullptr);
  b.press(GLFW_KEY_F10);
  EXPECT_TRUE(b.menu.bar_shown());
  for (const char* title : {"Tovana", "Edit", "View", "Window"}) EXPECT_NE(b.h.find(title, "menu"), nullptr) << title;
  b.press(GLFW_KEY_F10);
  EXPECT_FALSE(b.menu.bar_shown());
  // Alt pressed and let go alone.
  b.press(GLFW_KEY_LEFT_ALT, false, false, true);
  EXPECT_TRUE(b.menu.bar_shown());
  b.press(Keys::named(ImGuiKey_Escape));
  EXPECT_FALSE(b.menu.bar_shown());
  // Alt with another key is no toggle, nor is Ctrl+F10.
  Keys::set(GLFW_KEY_LEFT_ALT, true, false, false, true);
  b.frame();
  // Tab goes down while Alt is held, so Alt is no longer alone and letting it go must not toggle
  // the bar.
  Keys::set(GLFW_KEY_TAB, true, false, false, true);
  b.frame();
  Keys::set(GLFW_KEY_TAB, false, false, false, true);
  Keys::set(GLFW_KEY_LEFT_ALT, false);
  // Two frames after the release, so that a toggle arriving a frame late would still be caught.
  b.frame();
  b.frame();
  EXPECT_FALSE(b.menu.bar_shown());
  b.press(GLFW_KEY_F10, true);
  EXPECT_FALSE(b.menu.bar_shown());
  // Leaving the window while Alt is held is no toggle either.
  Keys::set(GLFW_KEY_LEFT_ALT, true, false, false, true);
  b.frame();
  ImGui::GetIO().AddFocusEvent(false);
  (void)b.menu.actions();
  // Alt comes up only after the focus loss and after a call to actions(), which reads the key
  // state itself. The press from before must be forgotten by then, or this release would count as
  // Alt alone.
  Keys::set(GLFW_KEY_LEFT_ALT, false);
  b.frame();
  b.frame();
  EXPECT_FALSE(b.menu.bar_shown());
}

TEST(MenuBar, AClickElsewhereHidesIt) {
  Bar b;
  b.open();
  // Well away from the bar. The move, the press and the release each get a frame, because ImGui
  // works out hovering and clicks from one frame to the next.
  b.h.move_mouse(ImVec2(600, 500));
  b.frame();
  b.h.set_mouse_down(true);
  b.frame();
  b.h.set_mouse_down(false);
  b.frame();
  EXPECT_FALSE(b.menu.bar_shown());
}

TEST(MenuBar, EveryItemFromTheBarSendsItsAction) {
  for (const NormalItem& item : NORMAL_ITEMS) {
    SCOPED_TRACE(std::string(item.text));
    Bar b;
    ASSERT_TRUE(b.choose(item.menu, item.text));
    // The whole list is compared, so an item that sent its action twice would fail as well.
    EXPECT_EQ(b.menu.actions(), (std::vector<MenuAction>{item.action}));
    EXPECT_FALSE(b.menu.bar_shown()) << "a choice hides the bar";
  }
}

// Each key is tried as a fresh press, as a held key, without Ctrl, and with Ctrl and Alt together.
// Only the first may give an action.
TEST(MenuBar, EveryAcceleratorSendsItsActionAndTakesItsKey) {
  for (const NormalItem& item : NORMAL_ITEMS) {
    if (item.key == 0) continue;
    SCOPED_TRACE(std::string(item.text));
    Bar b;
    b.frame();
    const int index = key_index(item.key);
    // No frame runs between the key and the check: actions() looks at the key state itself and
    // takes the key out of it before ImGui's next frame.
    Keys::set(index, true, true, item.shift);
    EXPECT_EQ(b.menu.actions(), (std::vector<MenuAction>{item.action}));
    EXPECT_FALSE(ImGui::GetIO().KeysDown[index]) << "the window does not see the key as well";
    // Held down, it does not repeat.
    Keys::set(index, true, true, item.shift);
    // The key was set again above because the first call had taken it out. This stands for a key
    // that is still held, so no second action may come.
    b.frame();
    EXPECT_TRUE(b.menu.actions().empty());
    // The key has to be seen as up before the next case, or a missing action could just mean that
    // it still counted as held.
    Keys::set(index, false);
    // Without Ctrl, or with Alt, it is an ordinary key.
    b.frame();
    Keys::set(index, true, false, item.shift);
    EXPECT_TRUE(b.menu.actions().empty());
    Keys::set(index, false);
    b.frame();
    Keys::set(index, true, true, item.shift, true);
    EXPECT_TRUE(b.menu.actions().empty());
    Keys::set(index, false);
  }
}

TEST(MenuBar, DisabledItemsTakeNoClickAndNoKey) {
  Bar b;
  // Both flags start out on, since the tests above use these items without setting anything. They
  // have to be turned off here.
  b.menu.set_navigation_enabled(false);
  b.menu.set_refresh_enabled(false);
  b.open();
  ASSERT_TRUE(b.h.click(b.draw, "View", "menu"));
  b.frame();
  for (const char* text :
       {"Home", "All Apps", "Installed", "Updates", "My Cloud", "Find an App…", "Check for Updates"}) {
    const window::WidgetRecord* w = b.h.find(text, "menu_item");
    ASSERT_NE(w, nullptr) << text;
    EXPECT_FALSE(w->enabled) << text;
  }
  // The click is expected to land on the disabled item and report success. What must be missing is
  // the action.
  ASSERT_TRUE(b.h.click(b.draw, "Installed", "menu_item"));
  EXPECT_TRUE(b.menu.actions().empty());
  for (const int key : {GLFW_KEY_1, GLFW_KEY_5, GLFW_KEY_F, GLFW_KEY_R}) {
    b.frame();
    Keys::set(key, true, true);
    EXPECT_TRUE(b.menu.actions().empty());
    EXPECT_TRUE(ImGui::GetIO().KeysDown[key]) << "a disabled item leaves the key alone";
    Keys::set(key, false);
  }
  b.menu.set_navigation_enabled(true);
  b.frame();
  // With navigation back on, the key works at once and nothing of the earlier refused presses is
  // left in the queue.
  Keys::set(GLFW_KEY_3, true, true);
  EXPECT_EQ(b.menu.actions(), (std::vector<MenuAction>{{Kind::Navigate, Page::Installed}}));
}

// These items act on the window through its context while the bar is drawn. Nothing is queued for
// the frame logic, unlike "Show Tovana", which does go through actions(). Rows without a check are
// the items that stay disabled.
TEST(MenuBar, TheSystemsItemsActAtOnce) {
  struct Row {
    const char* menu;
    const char* item;
    bool enabled;
    std::function<void(Bar&)> check;
  };
  const std::vector<Row> rows = {
      {"Tovana", "About Tovana", true,
       [](Bar& b) {
         // The choice only opens the box; its labels and its button are there once another frame
         // has been drawn.
         b.frame();
         EXPECT_TRUE(b.menu.about_shown());
         EXPECT_NE(b.h.find("Tovana", "label"), nullptr);
         // The version is spelled out, so this line has to change whenever the displayed version
         // does.
         EXPECT_NE(b.h.find("Version 0.1.15", "label"), nullptr);
         ASSERT_TRUE(b.h.click(b.draw, "OK", "button"));
         EXPECT_FALSE(b.menu.about_shown());
       }},
      {"Tovana", "Hide Tovana", true, [](Bar& b) { EXPECT_TRUE(b.h.hidden()); }},
      {"Window", "Minimize", true, [](Bar& b) { EXPECT_TRUE(b.h.hidden()); }},
      {"Window", "Zoom", true,
       [](Bar& b) { EXPECT_EQ(b.h.commands, (std::vector<ViewportCommand>{ViewportCommand::Zoom})); }},
      {"Window", "Bring All to Front", true,
       [](Bar& b) {
         EXPECT_EQ(b.h.commands, (std::vector<ViewportCommand>{ViewportCommand::Show, ViewportCommand::Unminimise,
                                                               ViewportCommand::Focus}));
       }},
      {"Tovana", "Services", false, nullptr},
      {"Tovana", "Hide Others", false, nullptr},
      {"Tovana", "Show All", false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.item);
    Bar b;
    b.open();
    ASSERT_TRUE(b.h.click(b.draw, row.menu, "menu"));
    b.frame();
    const window::WidgetRecord* w = b.h.find(row.item, "menu_item");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->enabled, row.enabled);
    ASSERT_TRUE(b.h.click(b.draw, row.item, "menu_item"));
    EXPECT_TRUE(b.menu.actions().empty()) << "no id goes to the frame logic";
    if (row.check) row.check(b);
    // A disabled item must not reach the window by the direct way either: no command and no
    // hiding.
    if (!row.enabled) {
      EXPECT_TRUE(b.h.commands.empty() && !b.h.hidden());
    }
  }
}

// --- With the Desktop -----------------------------------------------------------

TEST(MenuBarDesktop, TakesNoRoomFromTheLayout) {
  Shell s;
  signed_in_on(s, Page::Home);
  Keys::press([&] { s.frame(); }, GLFW_KEY_F10);
  ASSERT_TRUE(s.d().menu->bar_shown());
  const ImGuiWindow* header = ImGui::FindWindowByName("##header");
  const ImGuiWindow* bar = ImGui::FindWindowByName("##menu-bar");
  // ImGui returns null for a window it has never created, so both are checked before they are
  // read.
  ASSERT_TRUE(header && bar);
  EXPECT_EQ(header->Pos.y, 0);
  // The header keeps its place at the top and its full height with the bar open. The bar starts at
  // the same height and is shorter, so it lies over the header and pushes nothing down.
  EXPECT_EQ(header->Size.y, 68);
  EXPECT_EQ(bar->Pos.y, 0);
  EXPECT_LT(bar->Size.y, 68);
  EXPECT_NE(s.harness.find("View", "menu"), nullptr);
  // It shows over the sign-in page too.
  s.d().auth_state = signed_out_state();
  s.frame();
  EXPECT_NE(s.harness.find("View", "menu"), nullptr);
}

TEST(MenuBarDesktop, ItemsEnabledExactlyAsTheFrameLogicSays) {
  struct Row {
    const char* name;
    bool signed_in;
    bool job;
    std::size_t pending;
    bool navigation;
    bool refresh;
  };
  const std::vector<Row> rows = {
      {"signed out", false, false, 0, false, false},
      {"signed in", true, false, 0, true, true},
      {"checks pending", true, false, 16, true, false},
      {"a job runs", true, true, 0, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    if (row.signed_in)
      s.sign_in();
    else
      s.signin.report(0, signed_out_state());
    s.frame();
    // Set after the first frame, so that the frames run for F10 carry this state into the menu's
    // flags.
    s.d().pending_checks = row.pending;
    if (row.job) s.d().job = ActiveJob{"photo", "กำลังติดตั้ง", 0, 0};
    Keys::press([&] { s.frame(); }, GLFW_KEY_F10);
    std::vector<std::pair<std::string, bool>> seen;
    for (const char* menu : {"Tovana", "Edit", "View", "Window"}) {
      ASSERT_TRUE(s.harness.click(s.d(), menu, "menu"));
      s.frame();
      // One menu is open at a time, so each pass collects just that menu's items: 6, 6, 7 and 5
      // make the 24 expected below.
      for (const window::WidgetRecord& w : s.harness.recorder().widgets())
        if (w.kind == "menu_item") seen.emplace_back(w.label, w.enabled);
    }
    const std::vector<std::string> navigation = {"Home",    "All Apps", "Installed",
                                                 "Updates", "My Cloud", "Find an App…"};
    const std::vector<std::string> never = {"Services", "Hide Others", "Show All"};
    ASSERT_EQ(seen.size(), 24u);
    for (const auto& [text, enabled] : seen) {
      // An item in neither list is always on, even signed out: quitting, editing and closing need
      // no account. "Find an App…" follows navigation, since it leads to a page, while the update
      // check has its own rule.
      bool expected = true;
      if (std::find(navigation.begin(), navigation.end(), text) != navigation.end()) expected = row.navigation;
      if (text == "Check for Updates") expected = row.refresh;
      if (std::find(never.begin(), never.end(), text) != never.end()) expected = false;
      EXPECT_EQ(enabled, expected) << text;
    }
  }
}

TEST(MenuBarDesktop, AcceleratorsActInTheFrameOfTheKey) {
  Shell s;
  signed_in_on(s, Page::Home);
  Keys::set(GLFW_KEY_2, true, true);
  s.frame();
  EXPECT_EQ(s.d().page, Page::AllApps);
  // The 2 comes up and the 3 goes down before one frame, with Ctrl held throughout. The new key
  // must count as a fresh press.
  Keys::set(GLFW_KEY_2, false, true);
  Keys::set(GLFW_KEY_3, true, true);
  s.frame();
  EXPECT_EQ(s.d().page, Page::Installed);
  Keys::set(GLFW_KEY_3, false);
  s.frame();
  // Ctrl+R while the first check runs does nothing.
  s.d().pending_checks = 16;
  // Signing in has already refreshed, so the checks compare with the count taken here and not with
  // a fixed number.
  const int refreshes = s.calls->refreshes;
  Keys::press([&] { s.frame(); }, GLFW_KEY_R, true);
  EXPECT_EQ(s.calls->refreshes, refreshes);
  s.d().pending_checks = 0;
  Keys::press([&] { s.frame(); }, GLFW_KEY_R, true);
  EXPECT_EQ(s.calls->refreshes, refreshes + 1);
  // Ctrl+W hides; "Show Tovana" from the bar brings it back.
  Keys::press([&] { s.frame(); }, GLFW_KEY_W, true);
  EXPECT_TRUE(s.harness.hidden());
  Keys::press([&] { s.frame(); }, GLFW_KEY_F10);
  ASSERT_TRUE(s.harness.click(s.d(), "Window", "menu"));
  s.frame();
  ASSERT_TRUE(s.harness.click(s.d(), "Show Tovana", "menu_item"));
  // The click only queues the action; the logic of this next frame brings the window back.
  s.frame();
  EXPECT_FALSE(s.harness.hidden());
  // Ctrl+5 signed out does nothing.
  s.d().auth_state = signed_out_state();
  Keys::press([&] { s.frame(); }, GLFW_KEY_5, true);
  // Still Installed from the Ctrl+3 above, so the key changed nothing.
  EXPECT_EQ(s.d().page, Page::Installed);
  // Ctrl+Q ends the run.
  Keys::set(GLFW_KEY_Q, true, true);
  s.frame();
  Keys::set(GLFW_KEY_Q, false);
  // The key is handled in the frame before, and this one reports the end of the run.
  EXPECT_FALSE(s.frame());
}

// A Desktop with a focused text field over it, driven by the keyboard.
struct FieldOver final : window::App {
  // Holds the Desktop by reference, so the Shell has to be declared before it and outlive it.
  explicit FieldOver(Desktop& d) : desktop(d) {}
  void logic(window::Context& ctx) override {
    desktop.logic(ctx);
    if (focus) ctx.request_focus("##probe");
    focus = false;
  }
  void ui(window::Context& ctx) override {
    desktop.ui(ctx);
    ImGui::SetNextWindowPos(ImVec2(400, 300));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("##probe-window", nullptr, ImGuiWindowFlags_NoDecoration);
    gui::input_text_multiline("##probe", &text, ImVec2(380, 180));
    ImGui::End();
  }
  Desktop& desktop;
  bool focus = true;
  std::string text;
};

// The same key could reach the field twice, once directly and once as the menu's action. One
// Ctrl+V must give "xy", and only a second press "xyxy". The row without a menu bar shows that the
// field handles the key on its own.
TEST(MenuBarDesktop, EditKeysInAFocusedFieldActOnce) {
  struct Row {
    const char* name;
    bool menu;
    std::string text;
    std::string clipboard;
    std::vector<std::pair<ImGuiKey, bool>> keys;  // key, shift; each with Ctrl
    std::string text_after;
    std::string clipboard_after;
  };
  const ImGuiKey A = ImGuiKey_A, X = ImGuiKey_X, V = ImGuiKey_V, Z = ImGuiKey_Z, C = ImGuiKey_C;
  const std::vector<Row> rows = {
      {"paste", true, "", "xy", {{V, false}}, "xy", "xy"},
      {"paste twice", true, "", "xy", {{V, false}, {V, false}}, "xyxy", "xy"},
      {"paste without a menu bar", false, "", "xy", {{V, false}}, "xy", "xy"},
      {"select all and cut", true, "abc", "", {{A, false}, {X, false}}, "", "abc"},
      {"select all and copy", true, "abc", "", {{A, false}, {C, false}}, "abc", "abc"},
      {"cut, undo", true, "abc", "", {{A, false}, {X, false}, {Z, false}}, "abc", "abc"},
      {"cut, undo, redo", true, "abc", "", {{A, false}, {X, false}, {Z, false}, {Z, true}}, "", "abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s(ShellOptions{.menu = row.menu});
    s.sign_in();
    FieldOver probe(s.d());
    probe.text = row.text;
    s.harness.clipboard = row.clipboard;
    auto frame = [&] { s.harness.frame(probe); };
    // Enough frames for the field to take the focus and load its text before the first key.
    for (int i = 0; i < 3; ++i) frame();
    for (const auto& [key, shift] : row.keys) Keys::press(frame, Keys::named(key), true, shift);
    // One more frame, so that an edit arriving late, or a second copy of it, shows up before the
    // comparison.
    frame();
    EXPECT_EQ(probe.text, row.text_after);
    EXPECT_EQ(s.harness.clipboard, row.clipboard_after);
  }
}

}  // namespace
