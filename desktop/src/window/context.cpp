#include "window/context.h"

#include <imgui_internal.h>

#include <algorithm>

namespace window {
namespace {

thread_local Context* current_context = nullptr;

bool web_address(std::string_view url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  if (!starts("https://") && !starts("http://")) return false;
  // No white space or control characters: the address goes to the opener
  // as one argument and must mean exactly one address.
  return std::none_of(url.begin(), url.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

const char* paste_clipboard(void* user_data) { return static_cast<const std::string*>(user_data)->c_str(); }

}  // namespace

Context* current() { return current_context; }
void set_current(Context* context) { current_context = context; }

void RepaintHandle::request() const {
  if (!signal_) return;
  std::lock_guard lock(signal_->mutex);
  if (!signal_->alive) return;
  signal_->pending = true;
  if (signal_->wake) signal_->wake();
}

Context::Context() : signal_(std::make_shared<RepaintHandle::Signal>()), thread_(std::this_thread::get_id()) {}

Context::~Context() { stop_signal(); }

void Context::stop_signal() {
  std::lock_guard lock(signal_->mutex);
  signal_->alive = false;
  signal_->wake = nullptr;
}

void Context::request_repaint() { next_ms_ = 0; }

void Context::request_repaint_after(std::chrono::milliseconds after) {
  next_ms_ = std::clamp<std::int64_t>(after.count(), 0, next_ms_);
}

void Context::send(ViewportCommand command) {
  effects_.commands.push_back(command);
  switch (command) {
    case ViewportCommand::Close:
      close_pending_ = true;
      next_ms_ = 0;
      break;
    case ViewportCommand::CancelClose:
      close_cancelled_ = true;
      close_pending_ = false;
      break;
    default:
      break;
  }
}

void Context::hide_application() {
  effects_.hide = true;
  effects_.unhide = false;
  do_hide(true);
}

void Context::unhide_application() {
  effects_.unhide = true;
  effects_.hide = false;
  do_hide(false);
}

bool Context::on_interface_thread() const { return std::this_thread::get_id() == thread_; }

bool Context::open_url(std::string_view url) {
  if (!web_address(url)) return false;
  effects_.urls.emplace_back(url);
  do_open_url(effects_.urls.back());
  return true;
}

std::optional<std::string> Context::clipboard_text() {
  std::optional<std::string> text = do_read_clipboard();
  if (!text || text->empty() || text->size() > CLIPBOARD_LIMIT) return std::nullopt;
  return text;
}

void Context::set_clipboard_text(std::string_view text) { do_write_clipboard(std::string(text)); }

void Context::inject(InputEvent event) { events_.push_back(std::move(event)); }

bool KeyPress::is(ImGuiKey key) const { return index >= 0 && ImGui::GetIO().KeyMap[key] == index; }

std::size_t Context::remove_key_presses(const std::function<bool(const KeyPress&)>& which) {
  ImGuiIO& io = ImGui::GetIO();
  std::size_t removed = 0;
  std::erase_if(key_presses_, [&](const KeyPress& press) {
    if (!which(press)) return false;
    ++removed;
    if (press.index >= 0 && press.index < static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) {
      // Up for ImGui from now on: no widget of this frame sees the press, and
      // the next frame does not see a fresh one while the key stays held.
      io.KeysDown[press.index] = false;
      io.KeysDownDuration[press.index] = -1.0f;
      io.KeysDownDurationPrev[press.index] = -1.0f;
    }
    return true;
  });
  return removed;
}

bool Context::close_popup_on_escape() {
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  const int escape = io.KeyMap[ImGuiKey_Escape];
  if (g.OpenPopupStack.Size == 0 || escape < 0 || escape >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown)))
    return false;
  // ImGui misses a press let go before the frame began; the window system's
  // list of this frame's presses has it.
  const bool pressed =
      ImGui::IsKeyPressed(escape, false) || std::any_of(key_presses_.begin(), key_presses_.end(), [](const KeyPress& p) {
        return !p.repeat && p.is(ImGuiKey_Escape);
      });
  if (!pressed) return false;
  // A modal popup is closed by its own buttons alone, as ImGui has it: the
  // press is left to the page and the modal's own code.
  const ImGuiPopupData& innermost = g.OpenPopupStack.back();
  const ImGuiWindow* popup = innermost.Window != nullptr ? innermost.Window : ImGui::FindWindowByID(innermost.PopupId);
  if (popup != nullptr && (popup->Flags & ImGuiWindowFlags_Modal) != 0) return false;
  // The innermost popup goes, and the keyboard focus returns to the window
  // under it; a menu's parent menus stay open, as on a desktop.
  ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
  remove_key_presses([](const KeyPress& press) { return press.is(ImGuiKey_Escape); });
  // Also when the press came through ImGui's input alone (an injected key).
  io.KeysDown[escape] = false;
  io.KeysDownDuration[escape] = -1.0f;
  io.KeysDownDurationPrev[escape] = -1.0f;
  return true;
}

void Context::request_focus(std::string_view field_id) {
  focus_request_.assign(field_id);
  next_ms_ = 0;
}

bool Context::take_focus_request(std::string_view field_id) {
  if (focus_request_.empty() || focus_request_ != field_id) return false;
  focus_request_.clear();
  return true;
}

Texture Context::upload_texture(const Image& image) {
  if (!image.valid()) return nullptr;
  return do_upload(image);
}

void Context::begin_frame(bool close_requested) {
  close_requested_ = close_requested;
  close_cancelled_ = false;
  close_pending_ = false;
  effects_ = {};
  next_ms_ = idle_ms_;
}

bool Context::should_end() const { return close_requested_ && !close_cancelled_; }

void Context::apply_input() {
  ImGuiIO& io = ImGui::GetIO();
  // Undo the injections of the frame before: keys go up, modifiers and the
  // clipboard reader return to what they were.
  for (int index : released_keys_) io.KeysDown[index] = false;
  released_keys_.clear();
  if (restore_mods_) {
    io.KeyCtrl = saved_ctrl_;
    io.KeyShift = saved_shift_;
    io.KeyAlt = saved_alt_;
    restore_mods_ = false;
  }
  if (io.GetClipboardTextFn == paste_clipboard) {
    io.GetClipboardTextFn = saved_get_clipboard_;
    io.ClipboardUserData = saved_clipboard_data_;
  }
  key_presses_ = std::move(pending_presses_);
  pending_presses_.clear();
  if (events_.empty()) return;
  saved_ctrl_ = io.KeyCtrl;
  saved_shift_ = io.KeyShift;
  saved_alt_ = io.KeyAlt;
  restore_mods_ = true;
  // One event per frame reaches the focused field as a key press; later ones
  // wait for the next frames (a key can be pressed once per frame).
  InputEvent event = std::move(events_.front());
  events_.erase(events_.begin());
  if (!events_.empty()) next_ms_ = 0;
  ImGuiKey key = event.key;
  std::uint8_t mods = event.modifiers;
  switch (event.kind) {
    case InputEvent::Kind::Copy: key = ImGuiKey_C; mods = MOD_COMMAND; break;
    case InputEvent::Kind::Cut: key = ImGuiKey_X; mods = MOD_COMMAND; break;
    case InputEvent::Kind::Paste:
      key = ImGuiKey_V;
      mods = MOD_COMMAND;
      paste_text_ = std::move(event.text);
      saved_get_clipboard_ = io.GetClipboardTextFn;
      saved_clipboard_data_ = io.ClipboardUserData;
      io.GetClipboardTextFn = paste_clipboard;
      io.ClipboardUserData = &paste_text_;
      break;
    case InputEvent::Kind::Key: break;
  }
  const int index = io.KeyMap[key];
  if (index >= 0 && index < static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) {
    io.KeysDown[index] = true;
    released_keys_.push_back(index);
    if (event.kind == InputEvent::Kind::Key) key_presses_.push_back(KeyPress{index, mods, event.repeat});
  }
  io.KeyCtrl = (mods & MOD_COMMAND) != 0;
  io.KeyShift = (mods & MOD_SHIFT) != 0;
  io.KeyAlt = (mods & MOD_ALT) != 0;
}

}  // namespace window
