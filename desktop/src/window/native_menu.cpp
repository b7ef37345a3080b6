/*
 * Draws a menu bar inside the ImGui window and turns menu clicks and Ctrl shortcuts into actions.
 * Normal items, clicked or typed, send their id through a channel, which actions() drains and
 * translates with the ITEMS table; predefined items act on the window context at once. actions()
 * has to run after the frame's keys are set and before ImGui's NewFrame, because it compares the
 * keys with the previous frame and removes those it uses. show() belongs inside the frame: it
 * updates the bar's visibility from keys and mouse, then draws the bar and the about window.
 */
#include "window/native_menu.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <utility>

#include "window/fonts.h"
#include "window/gui.h"

namespace macos {
namespace {

using Kind = MenuAction::Kind;

struct Item {
  std::string_view id;
  MenuAction action;
};

// The ids have to match those in build_menus(). An id that is missing here can still be clicked,
// but actions() drops it. A page is given only for Navigate.
constexpr std::array<Item, 16> ITEMS = {{
    {"close", {Kind::Close}},
    {"quit", {Kind::Quit}},
    {"search", {Kind::Search}},
    {"refresh", {Kind::Refresh}},
    {"home", {Kind::Navigate, Page::Home}},
    {"apps", {Kind::Navigate, Page::AllApps}},
    {"installed", {Kind::Navigate, Page::Installed}},
    {"updates", {Kind::Navigate, Page::Updates}},
    {"cloud", {Kind::Navigate, Page::Cloud}},
    {"copy", {Kind::Copy}},
    {"cut", {Kind::Cut}},
    {"paste", {Kind::Paste}},
    {"select-all", {Kind::SelectAll}},
    {"undo", {Kind::Undo}},
    {"redo", {Kind::Redo}},
    {"show", {Kind::Show}},
}};

// The items whose enabled state the frame logic switches.
constexpr std::array<std::string_view, 6> NAVIGATION = {"home", "apps", "installed", "updates", "cloud", "search"};
// Kept apart from NAVIGATION because it has its own enabled flag.
constexpr std::string_view REFRESH = "refresh";

// Also used to look the bar's window up again in show(), so both places must use this name.
constexpr const char* BAR_WINDOW = "##menu-bar";
constexpr std::string_view ABOUT_WINDOW = "About Tovana##about";

// The predefined value is only filler here; kind decides which fields count.
MenuItem normal(std::string_view text, std::string_view id, std::optional<Accelerator> accelerator = std::nullopt) {
  return MenuItem{MenuItem::Kind::Normal, text, id, accelerator, Predefined::About};
}
// Has no id and no accelerator, so it goes through perform() and not through the channel.
MenuItem predefined(Predefined which, std::string_view text) {
  return MenuItem{MenuItem::Kind::Predefined, text, {}, std::nullopt, which};
}
MenuItem separator() { return MenuItem{MenuItem::Kind::Separator, {}, {}, std::nullopt, Predefined::About}; }
// Only the key and Shift are stored. Ctrl is implied, both in the shown text and in
// take_accelerators().
Accelerator ctrl(int key, bool shift = false) { return Accelerator{key, shift}; }

// Order here is the order on screen. "Quit Tovana" and "Close Window" are normal items, so they
// reach the application as actions.
std::vector<Menu> build_menus() {
  return {
      {"Tovana",
       {
           predefined(Predefined::About, "About Tovana"),
           separator(),
           predefined(Predefined::Services, "Services"),
           separator(),
           predefined(Predefined::Hide, "Hide Tovana"),
           predefined(Predefined::HideOthers, "Hide Others"),
           predefined(Predefined::ShowAll, "Show All"),
           separator(),
           normal("Quit Tovana", "quit", ctrl(GLFW_KEY_Q)),
       }},
      {"Edit",
       {
           normal("Undo", "undo", ctrl(GLFW_KEY_Z)),
           normal("Redo", "redo", ctrl(GLFW_KEY_Z, true)),
           separator(),
           normal("Cut", "cut", ctrl(GLFW_KEY_X)),
           normal("Copy", "copy", ctrl(GLFW_KEY_C)),
           normal("Paste", "paste", ctrl(GLFW_KEY_V)),
           normal("Select All", "select-all", ctrl(GLFW_KEY_A)),
       }},
      {"View",
       {
           normal("Home", "home", ctrl(GLFW_KEY_1)),
           normal("All Apps", "apps", ctrl(GLFW_KEY_2)),
           normal("Installed", "installed", ctrl(GLFW_KEY_3)),
           normal("Updates", "updates", ctrl(GLFW_KEY_4)),
           normal("My Cloud", "cloud", ctrl(GLFW_KEY_5)),
           separator(),
           normal("Find an App…", "search", ctrl(GLFW_KEY_F)),
           normal("Check for Updates", "refresh", ctrl(GLFW_KEY_R)),
       }},
      {"Window",
       {
           predefined(Predefined::Minimize, "Minimize"),
           predefined(Predefined::Zoom, "Zoom"),
           normal("Close Window", "close", ctrl(GLFW_KEY_W)),
           separator(),
           normal("Show Tovana", "show"),
           predefined(Predefined::BringAllToFront, "Bring All to Front"),
       }},
  };
}

// Where a key's state is in ImGui's input. The keys that ImGui's text
// fields know by name (A, C, V, X, Y, Z) go through its key map, so that a
// window and the test harness agree on them; other keys are the window
// system's key codes.
int key_index(int key) {
  // With the test harness's map, Ctrl+C reads KeysDown at ImGuiKey_C, while Ctrl+F reads it at
  // GLFW_KEY_F.
  const ImGuiIO& io = ImGui::GetIO();
  switch (key) {
    case GLFW_KEY_A: return io.KeyMap[ImGuiKey_A];
    case GLFW_KEY_C: return io.KeyMap[ImGuiKey_C];
    case GLFW_KEY_V: return io.KeyMap[ImGuiKey_V];
    case GLFW_KEY_X: return io.KeyMap[ImGuiKey_X];
    case GLFW_KEY_Y: return io.KeyMap[ImGuiKey_Y];
    case GLFW_KEY_Z: return io.KeyMap[ImGuiKey_Z];
    default: return key;
  }
}

// A key that was not mapped has index -1 in ImGui's key map, which must not reach the arrays.
bool valid_index(int index) { return index >= 0 && index < static_cast<int>(IM_ARRAYSIZE(ImGuiIO::KeysDown)); }

}  // namespace

std::optional<MenuAction> action_for(std::string_view id) {
  for (const Item& item : ITEMS)
    if (item.id == id) return item.action;
  return std::nullopt;
}

std::string Accelerator::text() const {
  std::string out = shift ? "Ctrl+Shift+" : "Ctrl+";
  // GLFW's codes for letters and digits equal their ASCII capitals and digits, so Z with Shift
  // gives "Ctrl+Shift+Z". A key outside printable ASCII would need a name of its own.
  out.push_back(static_cast<char>(key));
  return out;
}

// Built on the first call and unchanged afterwards, so references to its items stay valid.
const std::vector<Menu>& menus() {
  static const std::vector<Menu> all = build_menus();
  return all;
}

// The id is copied into the channel, and a failed send is ignored. The repaint request brings
// another frame, so that the id is collected even when nothing else happens.
void MenuHandler::clicked(std::string_view id) const {
  (void)ids_.send(std::string(id));
  repaint_.request();
}

std::optional<NativeMenu> NativeMenu::build(window::RepaintHandle repaint) {
  // The menu keeps the receiving end and its handler the sending end, so clicks queue up until
  // actions() is called.
  auto [tx, rx] = host::channel<std::string>();
  NativeMenu menu;
  menu.ids_ = std::move(rx);
  menu.handler_ = MenuHandler(std::move(tx), std::move(repaint));
  return menu;
}

// Asked both when drawing and when matching shortcuts, so an item shown greyed out cannot be
// triggered by its key either.
bool NativeMenu::enabled(const MenuItem& item) const {
  switch (item.kind) {
    case MenuItem::Kind::Separator:
      return false;
    case MenuItem::Kind::Predefined:
      // No Linux counterpart: a desktop has no services menu and does not
      // hide or show other programs' windows.
      return item.predefined != Predefined::Services && item.predefined != Predefined::HideOthers &&
             item.predefined != Predefined::ShowAll;
    case MenuItem::Kind::Normal:
      break;
  }
  for (std::string_view id : NAVIGATION)
    if (item.id == id) return navigation_enabled_;
  if (item.id == REFRESH) return refresh_enabled_;
  return true;
}

std::vector<MenuAction> NativeMenu::actions() {
  // Comes first so that a shortcut pressed for this frame is returned by this same call.
  take_accelerators();
  std::vector<MenuAction> out;
  while (auto received = ids_.try_recv()) {
    // An id without an entry in ITEMS is skipped and the rest of the queue is still read.
    if (auto action = action_for(*received.value)) out.push_back(*action);
  }
  return out;
}

void NativeMenu::take_accelerators() {
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  // Leaving the window releases every key; an Alt let go that way (Alt+Tab)
  // is no press of Alt alone.
  if (io.AppFocusLost) alt_alone_ = false;
  // Every accelerator is Ctrl with or without Shift, so a combination with Alt or Super is left to
  // others.
  if (!io.KeyCtrl || io.KeyAlt || io.KeySuper) return;
  for (const Menu& menu : menus()) {
    for (const MenuItem& item : menu.items) {
      // Shift has to match exactly: with it held, Ctrl+Z is redo and not undo.
      if (!item.accelerator || item.accelerator->shift != io.KeyShift || !enabled(item)) continue;
      const int index = key_index(item.accelerator->key);
      if (!valid_index(index)) continue;
      // Pressed since the last frame: down now, up when the last frame began.
      if (!io.KeysDown[index] || io.KeysDownDuration[index] >= 0.0f) continue;
      // NewFrame will now see the key as up, so a focused text field does not also act on Ctrl+V,
      // for example. No later item in this pass can match the same press either.
      io.KeysDown[index] = false;
      handler_.clicked(item.id);
    }
  }
}

void NativeMenu::set_bar_shown(bool shown) {
  // Focus is requested only on the change from hidden to shown, so setting true again does not
  // pull it back to the bar.
  if (shown && !bar_shown_) focus_bar_ = true;
  bar_shown_ = shown;
}

void NativeMenu::watch_toggle_keys() {
  const ImGuiIO& io = ImGui::GetIO();
  const bool plain = !io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
  if (plain && ImGui::IsKeyPressed(GLFW_KEY_F10, false)) set_bar_shown(!bar_shown_);
  // Goes through the key map because Escape is one of the keys ImGui knows by name.
  if (bar_shown_ && ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Escape], false)) set_bar_shown(false);
  if (io.KeyAlt) {
    // A new press of Alt starts as alone; any other key or mouse button while it is held cancels
    // that. The bar toggles on release, so Alt, F, release does nothing, while Alt and release
    // shows or hides it.
    if (!alt_down_) alt_alone_ = true;
    for (int k = 0; k < static_cast<int>(IM_ARRAYSIZE(io.KeysDown)); ++k) {
      // Alt's own key press would otherwise cancel itself.
      if (k == GLFW_KEY_LEFT_ALT || k == GLFW_KEY_RIGHT_ALT) continue;
      if (ImGui::IsKeyPressed(k, false)) alt_alone_ = false;
    }
    for (int b = 0; b < static_cast<int>(IM_ARRAYSIZE(io.MouseDown)); ++b)
      if (ImGui::IsMouseClicked(b)) alt_alone_ = false;
  } else if (alt_down_ && alt_alone_) {
    set_bar_shown(!bar_shown_);
  }
  // Remembered for the next frame, which recognises both the press and the release by comparing
  // with it.
  alt_down_ = io.KeyAlt;
}

void NativeMenu::show(window::Context& ctx) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  // Taken before the keys are read, so the tests below can tell a bar that was already up from one
  // that appeared or vanished in this frame.
  const bool was_shown = bar_shown_;
  watch_toggle_keys();
  ImGuiContext& g = *GImGui;
  // A bar that has only just been shown is not hidden by a click in the same frame.
  if (bar_shown_ && was_shown && ImGui::IsMouseClicked(0)) {
    // A click outside the bar and its open menu hides the bar.
    const ImGuiWindow* hovered = g.HoveredWindow;
    const ImGuiWindow* bar = ImGui::FindWindowByName(BAR_WINDOW);
    // An open menu is a popup window with its own root, so comparing with the bar alone would
    // count a click on a menu item as outside. Popups in general count as inside.
    const bool inside = hovered != nullptr && bar != nullptr &&
                        (hovered->RootWindow == bar || (hovered->Flags & ImGuiWindowFlags_Popup) != 0);
    if (!inside) set_bar_shown(false);
  }
  if (!bar_shown_ && was_shown) {
    // Its menus go with it.
    const ImGuiWindow* bar = ImGui::FindWindowByName(BAR_WINDOW);
    // The popups are closed only when the first of them was opened from the bar; others are left
    // open. Level 0 closes the whole stack, and false leaves the focus where it is.
    if (bar != nullptr && g.OpenPopupStack.Size > 0 && g.OpenPopupStack[0].Window != nullptr &&
        g.OpenPopupStack[0].Window->ParentWindow == bar)
      ImGui::ClosePopupToLevel(0, false);
  }
  if (bar_shown_) draw_bar(ctx);
  // Comes after the bar, so choosing About opens the window in the same frame.
  if (about_shown_) draw_about();
}

void NativeMenu::draw_bar(window::Context& ctx) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 padding(10, 6);
  // One line of text with padding above and below: a font size of 16 gives a height of 28.
  const float height = ImGui::GetFontSize() + padding.y * 2;
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, height));
  if (focus_bar_) ImGui::SetNextWindowFocus();
  // The request is used up, so the bar takes the focus once and not in every frame.
  focus_bar_ = false;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // A style minimum taller than the bar would stretch it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(14, 8));
  const bool open = ImGui::Begin(BAR_WINDOW, nullptr,
                                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_MenuBar |
                                     ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(4);
  if (open && ImGui::BeginMenuBar()) {
    for (const Menu& menu : menus()) {
      // A closed menu has nothing to draw and must not reach EndMenu.
      if (!gui::begin_menu(menu.title)) continue;
      for (const MenuItem& item : menu.items) {
        if (item.kind == MenuItem::Kind::Separator) {
          ImGui::Separator();
          continue;
        }
        // This text is for display only; take_accelerators() handles the key itself.
        const std::string shortcut = item.accelerator ? item.accelerator->text() : std::string();
        // A disabled item is drawn but never reports a click.
        if (!gui::menu_item(item.text, shortcut, false, enabled(item))) continue;
        // A normal item only queues its id, which the next actions() call returns. A predefined
        // one takes effect before the frame is finished.
        if (item.kind == MenuItem::Kind::Normal)
          handler_.clicked(item.id);
        else
          perform(item.predefined, ctx);
        set_bar_shown(false);
      }
      ImGui::EndMenu();
    }
    ImGui::EndMenuBar();
  }
  ImGui::PopStyleVar(2);
  // Needed even when Begin returned false.
  ImGui::End();
}

void NativeMenu::perform(Predefined item, window::Context& ctx) {
  switch (item) {
    case Predefined::About:
      about_shown_ = true;
      // Choosing About again while its window is open brings that window to the front.
      focus_about_ = true;
      break;
    case Predefined::Hide:
    case Predefined::Minimize:
      // Hide and Minimize lead to the same call.
      ctx.hide_application();
      break;
    case Predefined::Zoom:
      ctx.send(window::ViewportCommand::Zoom);
      break;
    case Predefined::BringAllToFront:
      // Focus goes last, after the commands that bring the window back on screen.
      ctx.send(window::ViewportCommand::Show);
      ctx.send(window::ViewportCommand::Unminimise);
      ctx.send(window::ViewportCommand::Focus);
      break;
    // enabled() is false for these, so the bar does not send them here.
    case Predefined::Services:
    case Predefined::HideOthers:
    case Predefined::ShowAll:
      break;
  }
}

void NativeMenu::draw_about() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot of one half puts the window's own centre on the viewport's. The position is set only
  // when the window appears, so it can be moved afterwards.
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (focus_about_) ImGui::SetNextWindowFocus();
  focus_about_ = false;
  // The window's close button clears about_shown_ through this pointer, and OK does the same
  // below.
  if (gui::begin_window(ABOUT_WINDOW, &about_shown_,
                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                            ImGuiWindowFlags_NoSavedSettings)) {
    {
      // The inner block ends the larger font before the version line is drawn.
      window::fonts::Use font(window::fonts::Family::Display, 22);
      gui::text(APP_NAME);
    }
    gui::text(std::string("Version ") + std::string(VERSION));
    if (gui::button("OK", ImVec2(96, 0))) about_shown_ = false;
  }
  ImGui::End();
}

}  // namespace macos
