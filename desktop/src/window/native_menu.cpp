#include "window/native_menu.h"

#include <imgui.h>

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

// Accelerators: the key (the window's key code, which is the upper-case
// letter or digit) and the item id.
struct Accelerator {
  int key;
  std::string_view id;
  enum class Enabled : std::uint8_t { Always, Navigation, Refresh } enabled;
};

constexpr std::array<Accelerator, 9> ACCELERATORS = {{
    {'Q', "quit", Accelerator::Enabled::Always},
    {'W', "close", Accelerator::Enabled::Always},
    {'1', "home", Accelerator::Enabled::Navigation},
    {'2', "apps", Accelerator::Enabled::Navigation},
    {'3', "installed", Accelerator::Enabled::Navigation},
    {'4', "updates", Accelerator::Enabled::Navigation},
    {'5', "cloud", Accelerator::Enabled::Navigation},
    {'F', "search", Accelerator::Enabled::Navigation},
    {'R', "refresh", Accelerator::Enabled::Refresh},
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

void NativeMenu::take_accelerators() {
  const ImGuiIO& io = ImGui::GetIO();
  if (!io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper) return;
  for (const Accelerator& a : ACCELERATORS) {
    if (!ImGui::IsKeyPressed(a.key, false)) continue;
    const bool enabled = a.enabled == Accelerator::Enabled::Always ||
                         (a.enabled == Accelerator::Enabled::Navigation && navigation_enabled_) ||
                         (a.enabled == Accelerator::Enabled::Refresh && refresh_enabled_);
    if (enabled) handler_.clicked(a.id);
  }
}

}  // namespace macos
