// The hub's menu bar: the application ("Tovana"), Edit, View and Window
// menus with their items, ids, enabled states and keyboard accelerators, and
// the channel on which clicked item ids travel from the menu's event handler
// to the frame logic.
//
// On Linux the bar lives inside the window. It takes no room from the
// layout: it stays hidden and pops up over the top of the window on F10, or
// on a press and release of Alt alone (the Linux convention for a hidden
// menu bar), and goes away after a choice, on Escape, on F10 or Alt again,
// or on a click elsewhere. Its accelerators work whether it is shown or not;
// Cmd on macOS is Ctrl here. The system's own items of a macOS menu bar map
// to their nearest Linux meaning: About shows a small about box, Hide Tovana
// and Minimize iconify the window, Zoom maximises or restores it, Bring All
// to Front raises and focuses it; Services, Hide Others and Show All have no
// Linux counterpart and are shown disabled. Those items act at once, without
// the channel; the hub's own items only send their id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/channel.h"
#include "window/context.h"
#include "window/page.h"

namespace macos {

// What a menu item asks for.
struct MenuAction {
  enum class Kind : std::uint8_t {
    Close,
    Quit,
    Search,
    Refresh,
    Navigate,  // carries `page`
    Copy,
    Cut,
    Paste,
    SelectAll,
    Undo,
    Redo,
    Show,
  };
  Kind kind = Kind::Close;
  Page page = Page::Home;  // Navigate only

  friend bool operator==(const MenuAction&, const MenuAction&) = default;
};

// The action of an item id (exact, case-sensitive); none for any other id.
std::optional<MenuAction> action_for(std::string_view id);

// A keyboard accelerator: Ctrl (Cmd on macOS), optionally Shift, and a key.
// Keys are GLFW key codes (letters and digits are their ASCII capitals).
struct Accelerator {
  int key = 0;
  bool shift = false;
  // "Ctrl+Q", "Ctrl+Shift+Z".
  std::string text() const;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// The system's own items of a macOS menu bar.
enum class Predefined : std::uint8_t {
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Minimize,
  Zoom,
  BringAllToFront,
};

struct MenuItem {
  enum class Kind : std::uint8_t { Normal, Predefined, Separator };
  Kind kind = Kind::Normal;
  std::string_view text;                   // empty for a separator
  std::string_view id;                     // normal items only
  std::optional<Accelerator> accelerator;  // normal items only
  Predefined predefined = Predefined::About;  // predefined items only
};

struct Menu {
  std::string_view title;
  std::vector<MenuItem> items;
};

// The four menus, left to right, with their items top to bottom.
const std::vector<Menu>& menus();

// The menu-event handler's end of the id channel: sends a clicked item's id
// and asks for a frame, so that the frame logic sees it soon. Copies share
// the channel.
class MenuHandler {
 public:
  MenuHandler() = default;
  MenuHandler(host::Sender<std::string> ids, window::RepaintHandle repaint)
      : ids_(std::move(ids)), repaint_(std::move(repaint)) {}
  // A failed send (the menu is gone) is ignored.
  void clicked(std::string_view id) const;

 private:
  mutable host::Sender<std::string> ids_;
  window::RepaintHandle repaint_;
};

class NativeMenu {
 public:
  // The menu bar with every item enabled, and its handler.
  static std::optional<NativeMenu> build(window::RepaintHandle repaint);

  // The actions of every id received since the last call, in click order,
  // without waiting; ids without an action are skipped. The accelerators of
  // this frame's keyboard input are taken first (take_accelerators).
  std::vector<MenuAction> actions();

  // Hands every accelerator pressed in this frame's input (read from the
  // current ImGui context before its new frame starts) to the handler, as a
  // click on its item would, when the item is enabled. The menu owns these
  // keys, as a native menu bar takes its key equivalents before the window
  // sees them: the key press is taken out of the frame's input, so that a
  // focused text field does not act on Ctrl+V itself and then again on the
  // paste the frame logic hands it (no double paste).
  void take_accelerators();

  // Draws the bar while it is shown, over everything else, and opens or
  // hides it on F10 and on Alt pressed and released alone. Called once per
  // frame by the window's drawing.
  void show(window::Context& ctx);
  bool bar_shown() const { return bar_shown_; }
  bool about_shown() const { return about_shown_; }
  void set_bar_shown(bool shown);

  // The handler that the drawn menu bar and the accelerators report to.
  const MenuHandler& handler() const { return handler_; }

  // The six navigation items ("Home", "All Apps", "Installed", "Updates",
  // "My Cloud", "Find an App…") and the "Check for Updates" item; every
  // other item is always enabled (or, on Linux, never, see above).
  void set_navigation_enabled(bool enabled) { navigation_enabled_ = enabled; }
  void set_refresh_enabled(bool enabled) { refresh_enabled_ = enabled; }
  bool navigation_enabled() const { return navigation_enabled_; }
  bool refresh_enabled() const { return refresh_enabled_; }
  // Whether an item is enabled now (by its id, or a predefined item).
  bool enabled(const MenuItem& item) const;

  // The application's name and version in the about box.
  static constexpr std::string_view APP_NAME = "Tovana";
  static constexpr std::string_view VERSION = "0.1.15";

 private:
  NativeMenu() = default;
  void perform(Predefined item, window::Context& ctx);
  void watch_toggle_keys();
  void draw_bar(window::Context& ctx);
  void draw_about();

  host::Receiver<std::string> ids_;
  MenuHandler handler_;
  bool navigation_enabled_ = true;
  bool refresh_enabled_ = true;
  bool bar_shown_ = false;
  bool focus_bar_ = false;
  bool about_shown_ = false;
  bool focus_about_ = false;
  bool alt_down_ = false;   // Alt was held in the last frame
  bool alt_alone_ = false;  // nothing else was pressed while it was held
};

}  // namespace macos
