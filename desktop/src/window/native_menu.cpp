#include "window/native_menu.h"

#include <array>
#include <utility>

namespace macos {
namespace {

using Kind = MenuAction::Kind;

struct Item {
  std::string_view id;
  MenuAction action;
};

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

}  // namespace

std::optional<MenuAction> action_for(std::string_view id) {
  for (const Item& item : ITEMS)
    if (item.id == id) return item.action;
  return std::nullopt;
}

void MenuHandler::clicked(std::string_view id) const {
  (void)ids_.send(std::string(id));
  repaint_.request();
}

std::optional<NativeMenu> NativeMenu::build(window::RepaintHandle repaint) {
  auto [tx, rx] = host::channel<std::string>();
  NativeMenu menu;
  menu.ids_ = std::move(rx);
  menu.handler_ = MenuHandler(std::move(tx), std::move(repaint));
  return menu;
}

std::vector<MenuAction> NativeMenu::actions() {
  std::vector<MenuAction> out;
  while (auto received = ids_.try_recv()) {
    if (auto action = action_for(*received.value)) out.push_back(*action);
  }
  return out;
}

}  // namespace macos
