// The menu bar's side of the frame logic: item ids to actions, the items'
// enabled state, and what each action does to the Desktop and to the
// focused text field.
#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "shell_fixture.h"
#include "window/gui.h"

namespace {

using namespace shell_test;
using macos::MenuAction;
using Kind = MenuAction::Kind;
using window::ViewportCommand;

// Matching is exact. "Quit" differs from "quit" by case, "home " by a trailing space and
// "selectall" by its missing hyphen, and each gives no action. The empty id gives none either.
TEST(MenuModel, IdsMapToActionsExactly) {
  struct Row {
    std::string_view id;
    std::optional<MenuAction> action;
  };
  const std::vector<Row> rows = {
      {"close", MenuAction{Kind::Close}},
      {"quit", MenuAction{Kind::Quit}},
      {"search", MenuAction{Kind::Search}},
      {"refresh", MenuAction{Kind::Refresh}},
      {"home", MenuAction{Kind::Navigate, Page::Home}},
      {"apps", MenuAction{Kind::Navigate, Page::AllApps}},
      {"installed", MenuAction{Kind::Navigate, Page::Installed}},
      {"updates", MenuAction{Kind::Navigate, Page::Updates}},
      {"cloud", MenuAction{Kind::Navigate, Page::Cloud}},
      {"copy", MenuAction{Kind::Copy}},
      {"cut", MenuAction{Kind::Cut}},
      {"paste", MenuAction{Kind::Paste}},
      {"select-all", MenuAction{Kind::SelectAll}},
      {"undo", MenuAction{Kind::Undo}},
      {"redo", MenuAction{Kind::Redo}},
      {"show", MenuAction{Kind::Show}},
      {"Quit", std::nullopt},
      {"assistant", std::nullopt},
      {"selectall", std::nullopt},
      {"", std::nullopt},
      {"home ", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.id));
    EXPECT_EQ(macos::action_for(row.id), row.action);
  }
}

// The handler is called directly, without a click on the bar. The unknown id in the middle leaves
// no gap, so three clicks give two actions in click order.
TEST(MenuModel, ClicksArriveInOrderAndAskForAFrame) {
  window::Harness h;
  std::optional<macos::NativeMenu> menu = macos::NativeMenu::build(h.repaint_handle());
  ASSERT_TRUE(menu);
  menu->handler().clicked("apps");
  menu->handler().clicked("nonsense");
  menu->handler().clicked("installed");
  // actions() hands over what has gathered and empties the queue, so the result is kept in a
  // local. The second call below must find nothing.
  const std::vector<MenuAction> actions = menu->actions();
  EXPECT_EQ(actions, (std::vector<MenuAction>{{Kind::Navigate, Page::AllApps}, {Kind::Navigate, Page::Installed}}));
  EXPECT_TRUE(menu->actions().empty());
}

// Navigation follows the sign-in alone. Refresh also needs a free job slot and no pending checks,
// so three pending checks turn refresh off and leave navigation on.
TEST(MenuItems, EnabledFromTheSignInTheSlotAndThePendingChecks) {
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
      {"signed in, idle", true, false, 0, true, true},
      {"signed in, checks pending", true, false, 3, true, false},
      {"signed in, job", true, true, 0, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    if (row.signed_in) {
      s.sign_in();
      // Written after sign_in(), so that the row's count is what the next logic frame starts from.
      s.d().pending_checks = row.pending;
    } else {
      s.signin.report(0, signed_out_state());
    }
    if (row.job) s.d().job = ActiveJob{"photo", "กำลังดาวน์โหลด", 0, 0};
    // The flags are read from the menu only after a logic frame has run over the changed state.
    s.logic_frame();
    EXPECT_EQ(s.d().menu->navigation_enabled(), row.navigation);
    EXPECT_EQ(s.d().menu->refresh_enabled(), row.refresh);
  }
}

// Each row gets a fresh Shell, one settling frame, its setup, its clicks and one more logic frame
// before the check. A signed-in Shell has already refreshed once by then, so a refresh that works
// brings the count to 2, a blocked one leaves it at 1, and a signed-out Shell stays at 0.
TEST(MenuActions, EachActionHasItsEffect) {
  struct Row {
    const char* name;
    bool signed_in;
    std::function<void(Shell&)> setup;
    std::vector<std::string_view> clicks;
    std::function<void(Shell&)> check;
  };
  const std::vector<Row> rows = {
      {"navigate while signed in", true, nullptr, {"cloud"},
       [](Shell& s) { EXPECT_EQ(s.d().page, Page::Cloud); }},
      {"two navigations in one frame, in click order", true, nullptr, {"apps", "installed"},
       [](Shell& s) { EXPECT_EQ(s.d().page, Page::Installed); }},
      {"each navigation id", true, nullptr, {"updates"}, [](Shell& s) { EXPECT_EQ(s.d().page, Page::Updates); }},
      {"home", true, [](Shell& s) { s.d().page = Page::Cloud; }, {"home"},
       [](Shell& s) { EXPECT_EQ(s.d().page, Page::Home); }},
      {"navigate while signed out does nothing", false, nullptr, {"cloud"},
       [](Shell& s) { EXPECT_EQ(s.d().page, Page::Home); }},
      {"search while signed in", true,
       [](Shell& s) {
         // Search has to change both values, so the row starts away from All Apps and with a
         // category chosen.
         s.d().page = Page::Cloud;
         s.d().category = 3;
       },
       {"search"},
       [](Shell& s) {
         EXPECT_EQ(s.d().page, Page::AllApps);
         EXPECT_EQ(s.d().category, ALL_CATEGORIES);
         EXPECT_TRUE(s.harness.take_focus_request(SEARCH_FIELD));
       }},
      {"search while signed out does nothing", false, [](Shell& s) { s.d().category = 3; }, {"search"},
       [](Shell& s) {
         // Signed out, the page, the category and the focus request must all stay as they were. A
         // search that only skipped the page change would fail here.
         EXPECT_EQ(s.d().page, Page::Home);
         EXPECT_EQ(s.d().category, 3);
         EXPECT_FALSE(s.harness.take_focus_request(SEARCH_FIELD));
       }},
      {"refresh while signed in and idle", true, nullptr, {"refresh"},
       [](Shell& s) { EXPECT_EQ(s.calls->refreshes, 2); }},
      {"refresh during a job does nothing", true,
       [](Shell& s) { s.d().job = ActiveJob{"photo", "กำลังดาวน์โหลด", 0, 0}; },
       {"refresh"}, [](Shell& s) { EXPECT_EQ(s.calls->refreshes, 1); }},
      {"refresh while signed out does nothing", false, nullptr, {"refresh"},
       [](Shell& s) { EXPECT_EQ(s.calls->refreshes, 0); }},
      {"close hides", true, nullptr, {"close"},
       [](Shell& s) {
         // Close only hides the window and the run goes on. Ending it is left to quit, which has
         // its own row.
         EXPECT_TRUE(s.harness.hidden());
         EXPECT_FALSE(s.harness.ended());
       }},
      {"show brings the window back", true,
       [](Shell& s) {
         // Hiding takes a logic frame of its own, because a click is only queued until the next
         // one. The command list is then cleared so that the check sees just what "show" sends.
         s.click_menu("close");
         s.logic_frame();
         ASSERT_TRUE(s.harness.hidden());
         s.harness.commands.clear();
       },
       {"show"},
       [](Shell& s) {
         EXPECT_FALSE(s.harness.hidden());
         // Comparing the whole list fixes the order as well as the content: show, then unminimise,
         // then focus.
         EXPECT_EQ(s.harness.commands, (std::vector<ViewportCommand>{ViewportCommand::Show, ViewportCommand::Unminimise,
                                                                     ViewportCommand::Focus}));
         EXPECT_FALSE(s.d().notice);
       }},
      {"quit ends the run", true, nullptr, {"quit"},
       [](Shell& s) {
         // The frame that handles the click sets the flag, and the next logic frame reports the
         // end by returning false.
         EXPECT_TRUE(s.d().quitting);
         EXPECT_FALSE(s.logic_frame());
       }},
      {"unknown ids are dropped", true, nullptr, {"assistant", "Home"},
       [](Shell& s) {
         EXPECT_EQ(s.d().page, Page::Home);
         EXPECT_FALSE(s.d().notice);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    if (row.signed_in)
      s.sign_in();
    else
      s.signin.report(0, signed_out_state());
    s.logic_frame();
    // Refresh is off while checks are pending. Without this reset, checks left over from signing
    // in could block the idle refresh row, and the job row would no longer test the job alone.
    s.d().pending_checks = 0;
    if (row.setup) row.setup(s);
    // The clicks are queued before a single frame, so "apps" followed by "installed" is handled in
    // one go and ends on Installed.
    for (std::string_view id : row.clicks) s.click_menu(id);
    s.logic_frame();
    row.check(s);
  }
}

// Away from the interface thread the window commands still go out, in the same order as usual. The
// difference is the notice, which the "show" row above expects to be absent.
TEST(MenuActions, ShowOffTheInterfaceThreadSendsTheCommandsWithANotice) {
  Shell s;
  s.sign_in();
  s.click_menu("show");
  s.harness.commands.clear();
  // Only the frame runs on the other thread. Joining at once keeps the captured Shell alive and
  // lets the checks below read it without a race.
  std::thread([&] { s.logic_frame(); }).join();
  EXPECT_EQ(s.d().notice, NOT_MAIN_THREAD);
  EXPECT_EQ(s.harness.commands,
            (std::vector<ViewportCommand>{ViewportCommand::Show, ViewportCommand::Unminimise, ViewportCommand::Focus}));
}

// The Desktop's menu is empty here, so code that reaches for it has to test it first. A true
// result from frame() means that the run goes on.
TEST(MenuActions, WithoutAMenuBarTheHubRuns) {
  Shell s(ShellOptions{.menu = false});
  EXPECT_FALSE(s.d().menu);
  s.sign_in();
  EXPECT_TRUE(s.frame());
}

// These rows go through ImGui's key state and whole frames instead of click_menu(), so they cover
// the path from the key to the effect. Shift counts as part of the accelerator: Ctrl+Shift+2 does
// not act as Ctrl+2.
TEST(MenuAccelerators, CtrlKeysActLikeTheirItemsWhileEnabled) {
  struct Row {
    const char* name;
    bool signed_in;
    int key;
    bool shift;
    std::function<void(Shell&)> check;
  };
  const std::vector<Row> rows = {
      {"Ctrl+2 shows All Apps", true, '2', false, [](Shell& s) { EXPECT_EQ(s.d().page, Page::AllApps); }},
      {"Ctrl+5 shows My Cloud", true, '5', false, [](Shell& s) { EXPECT_EQ(s.d().page, Page::Cloud); }},
      {"Ctrl+5 signed out does nothing", false, '5', false, [](Shell& s) { EXPECT_EQ(s.d().page, Page::Home); }},
      {"Ctrl+Shift+2 is no accelerator", true, '2', true, [](Shell& s) { EXPECT_EQ(s.d().page, Page::Home); }},
      {"Ctrl+F finds an app", true, 'F', false,
       [](Shell& s) {
         EXPECT_EQ(s.d().page, Page::AllApps);
         EXPECT_EQ(s.d().category, ALL_CATEGORIES);
       }},
      {"Ctrl+R checks for updates", true, 'R', false, [](Shell& s) { EXPECT_EQ(s.calls->refreshes, 2); }},
      {"Ctrl+W hides", true, 'W', false, [](Shell& s) { EXPECT_TRUE(s.harness.hidden()); }},
      {"Ctrl+Q quits", true, 'Q', false,
       [](Shell& s) {
         EXPECT_TRUE(s.d().quitting);
         EXPECT_TRUE(s.harness.ended());
       }},
      {"Ctrl+Q quits while signed out too", false, 'Q', false, [](Shell& s) { EXPECT_TRUE(s.harness.ended()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    if (row.signed_in)
      s.sign_in();
    else
      s.signin.report(0, signed_out_state());
    s.frame();
    s.d().pending_checks = 0;
    // A chosen category gives Ctrl+F something to reset. The other rows don't look at it.
    s.d().category = 2;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeyShift = row.shift;
    // GLFW's codes for digits and capital letters equal their ASCII values, so '2' or 'F' can
    // index the array directly.
    io.KeysDown[row.key] = true;
    s.frame();
    io.KeysDown[row.key] = false;
    io.KeyCtrl = io.KeyShift = false;
    // The key and its modifiers are up again by now, so these frames only let the effect settle.
    // The loop stops once the run has ended, as it does in the Ctrl+Q rows.
    for (int i = 0; i < 3 && !s.harness.ended(); ++i) s.frame();
    row.check(s);
  }
}

// A Desktop with a multi-line text field on top that has the keyboard focus:
// the edit actions reach it as the toolkit's own input.
struct EditProbe final : window::App {
  // Only a reference is kept, so the Shell that owns the Desktop must outlive the probe. The tests
  // declare the Shell first for that reason.
  explicit EditProbe(Desktop& d) : desktop(d) {}
  void logic(window::Context& ctx) override {
    desktop.logic(ctx);
    // Asked for once, in the first frame. The id must be the same string that ui() gives the
    // field.
    if (focus) ctx.request_focus("##probe");
    focus = false;
  }
  void ui(window::Context& ctx) override {
    desktop.ui(ctx);
    ImGui::SetNextWindowPos(ImVec2(400, 300));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("##probe-window", nullptr, ImGuiWindowFlags_NoDecoration);
    gui::input_text_multiline("##probe", &text, ImVec2(380, 180));
    // What a paste hands the field in this frame.
    if (ImGui::GetIO().KeyCtrl) pasted.emplace_back(ImGui::GetClipboardText());
    ImGui::End();
  }
  Desktop& desktop;
  bool focus = true;
  std::string text;
  // Any frame drawn with Ctrl down adds an entry, whatever caused it, so a test that counts pastes
  // clears the list first.
  std::vector<std::string> pasted;
};

// The paste row shows that only the field gets the normalised text: "x\r\ny" arrives as "x\ny"
// while the clipboard keeps its own line ending. Undo and redo change the text and leave the
// clipboard at "abc".
TEST(MenuActions, EditActionsReachTheFocusedField) {
  struct Row {
    const char* name;
    std::string text;
    std::string clipboard;
    std::vector<std::string_view> clicks;  // one menu click per frame
    std::string text_after;
    std::string clipboard_after;
  };
  const std::vector<Row> rows = {
      {"select all, copy", "abc", "", {"select-all", "copy"}, "abc", "abc"},
      {"select all, cut", "abc", "", {"select-all", "cut"}, "", "abc"},
      {"paste", "", "x\r\ny", {"paste"}, "x\ny", "x\r\ny"},
      {"select all, then typing replaces", "abc", "", {"select-all"}, "q", ""},
      {"undo a cut", "abc", "", {"select-all", "cut", "undo"}, "abc", "abc"},
      {"redo it", "abc", "", {"select-all", "cut", "undo", "redo"}, "", "abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Shell s;
    s.sign_in();
    EditProbe probe(s.d());
    // Set before the first frame, because an active ImGui text field edits its own copy and could
    // overwrite a later change.
    probe.text = row.text;
    s.harness.clipboard = row.clipboard;
    for (int i = 0; i < 3; ++i) s.harness.frame(probe);  // the field takes the focus
    for (std::string_view id : row.clicks) {
      s.click_menu(id);
      for (int i = 0; i < 2; ++i) s.harness.frame(probe);
    }
    // The typing step is picked by the row's name, so renaming the row without changing this
    // string would leave out the "q". The typed letter replaces the whole text only if the
    // selection held.
    if (std::string_view(row.name) == "select all, then typing replaces") {
      s.harness.type("q");
      s.harness.frame(probe);
    }
    EXPECT_EQ(probe.text, row.text_after);
    EXPECT_EQ(s.harness.clipboard, row.clipboard_after);
  }
}

// An empty `delivered` means that no frame with Ctrl down was drawn at all, which is different
// from a paste of an empty string.
TEST(MenuActions, PasteHandsOverTheNormalisedText) {
  struct Row {
    std::optional<std::string> clipboard;
    std::optional<std::string> delivered;
  };
  const std::vector<Row> rows = {
      {"a\r\nb", "a\nb"},
      {"a\rb", "a\rb"},
      {"\r\n\r\n", "\n\n"},
      {"a\r", "a\r"},
      {"\r\r\n", "\r\n"},
      {"ไทย\r\n", "ไทย\n"},
      {std::string(), std::nullopt},                                          // empty: nothing
      {std::string(window::Context::CLIPBOARD_LIMIT + 1, 'x'), std::nullopt},  // too large: nothing
  };
  for (const Row& row : rows) {
    // Twelve bytes keep the oversized row out of the trace. The Thai row has nine bytes of letters
    // and two of line ending, so it isn't cut inside a character.
    SCOPED_TRACE(row.clipboard ? row.clipboard->substr(0, 12) : "none");
    Shell s;
    s.sign_in();
    EditProbe probe(s.d());
    for (int i = 0; i < 3; ++i) s.harness.frame(probe);
    s.harness.clipboard_override = row.clipboard;
    // Drops whatever was recorded while the field took the focus, so that the count of one below
    // belongs to this paste.
    probe.pasted.clear();
    s.click_menu("paste");
    for (int i = 0; i < 2; ++i) s.harness.frame(probe);
    if (row.delivered) {
      // Fatal on purpose: the next line reads the first entry.
      ASSERT_EQ(probe.pasted.size(), 1u);
      EXPECT_EQ(probe.pasted[0], *row.delivered);
    } else {
      EXPECT_TRUE(probe.pasted.empty());
    }
  }
}

// Only a carriage return directly before a line feed goes. In "\r\r\n" the first one is followed
// by another "\r" and stays, the second is dropped, and the resulting "\r\n" isn't shortened
// again. "\n\r" is no pair and passes unchanged.
TEST(PasteText, CarriageReturnLineFeedBecomesLineFeed) {
  struct Row {
    std::string_view in, out;
  };
  const std::vector<Row> rows = {
      {"", ""}, {"abc", "abc"}, {"a\r\nb", "a\nb"}, {"a\rb", "a\rb"}, {"a\n\rb", "a\n\rb"},
      {"\r\n\r\n", "\n\n"}, {"a\r", "a\r"}, {"\r\r\n", "\r\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(frame::normalise_paste(row.in), row.out);
}

}  // namespace
