// The hub's menu bar model: the items of the application, Edit, View and
// Window menus with their ids, the enabled state of the items the frame
// logic switches, and the channel on which clicked item ids travel from the
// menu's event handler to the frame logic. Drawing the bar in the window and
// its keyboard accelerators build on this model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/channel.h"
#include "main/page.h"
#include "window/context.h"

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

// The menu-event handler's end of the id channel: sends a clicked item's id
// and asks for a frame, so that the frame logic sees it soon. Copies share
// the channel.
class MenuHandler {
 public:
  MenuHandler() = default;
  MenuHandler(host::Sender<std::string> ids, window::RepaintHandle repaint)
      : ids_(std::move(ids)), repaint_(std::move(repaint)) {}
  // A failed send (the menu model is gone) is ignored.
  void clicked(std::string_view id) const;

 private:
  mutable host::Sender<std::string> ids_;
  window::RepaintHandle repaint_;
};

class NativeMenu {
 public:
  // The menu bar model with every item enabled, and its handler.
  static std::optional<NativeMenu> build(window::RepaintHandle repaint);

  // The actions of every id received since the last call, in click order,
  // without waiting; ids without an action are skipped.
  std::vector<MenuAction> actions();

  // The handler that the drawn menu bar and its accelerators report to.
  const MenuHandler& handler() const { return handler_; }

  // The keyboard accelerators of the hub's own items, Ctrl in place of the
  // Command key: Ctrl+Q "quit", Ctrl+W "close", Ctrl+1 to Ctrl+5 the pages,
  // Ctrl+F "search", Ctrl+R "refresh". A press in the frame being drawn is
  // reported like a click on its item; a disabled item's key does nothing.
  // The Edit items' keys (Ctrl+Z, C, X, V, A) reach the focused text field
  // directly and are not reported again. Call once per frame while drawing.
  void take_accelerators();

  // The six navigation items ("Home", "All Apps", "Installed", "Updates",
  // "My Cloud", "Find an App…") and the "Check for Updates" item.
  void set_navigation_enabled(bool enabled) { navigation_enabled_ = enabled; }
  void set_refresh_enabled(bool enabled) { refresh_enabled_ = enabled; }
  bool navigation_enabled() const { return navigation_enabled_; }
  bool refresh_enabled() const { return refresh_enabled_; }

 private:
  NativeMenu() = default;

  host::Receiver<std::string> ids_;
  MenuHandler handler_;
  bool navigation_enabled_ = true;
  bool refresh_enabled_ = true;
};

}  // namespace macos
