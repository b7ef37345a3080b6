// What the application asks of the window each frame: repaints, viewport
// commands, the close request, URLs, clipboard, injected input, keyboard
// focus, textures. The run loop (window.h) and the headless harness
// (headless.h) carry the commands out; tests read them back.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "window/textures.h"

namespace window {

enum class ViewportCommand : std::uint8_t {
  Close,        // ask the window to close: a close request in the next frame
  CancelClose,  // the close requested in this frame does not happen
  Show,         // make the window visible
  Unminimise,   // leave the minimised state
  Focus,        // take the keyboard focus
  Zoom,         // maximise the window, or restore it when it is maximised
};

// Modifier keys of an injected key press; Command is Ctrl on Linux.
enum Modifier : std::uint8_t { MOD_NONE = 0, MOD_COMMAND = 1, MOD_SHIFT = 2, MOD_ALT = 4, MOD_SUPER = 8 };

// An input event added to a frame's input before the interface is drawn.
struct InputEvent {
  enum class Kind : std::uint8_t { Copy, Cut, Paste, Key };
  Kind kind = Kind::Key;
  std::string text;                         // Paste
  ImGuiKey key = ImGuiKey_A;                // Key: one of ImGui's named keys
  std::uint8_t modifiers = MOD_NONE;        // Key
  bool repeat = false;                      // Key: an auto-repeat of a held key
};

// A key press of the current frame: what the window system reported since
// the last frame, and injected Key events.
struct KeyPress {
  int index = -1;                     // ImGui's key index (io.KeysDown)
  std::uint8_t modifiers = MOD_NONE;  // Modifier bits held with it
  bool repeat = false;                // an auto-repeat of a held key
  // Whether it is the key ImGui names `key` (through io.KeyMap).
  bool is(ImGuiKey key) const;
};

// Asks for a frame from any thread. Copies share one signal; once the window
// is gone the request does nothing.
class RepaintHandle {
 public:
  struct Signal {
    std::mutex mutex;
    bool alive = true;
    bool pending = false;
    std::function<void()> wake;  // wakes the run loop; called under `mutex`
  };
  RepaintHandle() = default;
  explicit RepaintHandle(std::shared_ptr<Signal> signal) : signal_(std::move(signal)) {}
  void request() const;

 private:
  std::shared_ptr<Signal> signal_;
};

class Context {
 public:
  Context();
  virtual ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Repaint: the next frame comes at once, or after at most `after`.
  void request_repaint();
  void request_repaint_after(std::chrono::milliseconds after);
  RepaintHandle repaint_handle() const { return RepaintHandle(signal_); }

  // Viewport commands, carried out after the frame in the order sent.
  void send(ViewportCommand command);
  // The window has been asked to close (its close button, or a Close command
  // of an earlier frame). Unless CancelClose is sent in this frame, the run
  // loop ends after it.
  bool close_requested() const { return close_requested_; }

  // Hides the whole application (the window is minimised, so it stays
  // reachable from the task bar), or brings it back with the focus.
  void hide_application();
  void unhide_application();
  // True on the thread that runs the window (the process's main thread).
  bool on_interface_thread() const;

  // Opens an http or https address in the browser; anything else is refused
  // (returns false) so that no other kind of address or option reaches the
  // opener.
  bool open_url(std::string_view url);

  // The clipboard's plain text; nothing when it is empty, unreadable or
  // longer than CLIPBOARD_LIMIT bytes.
  static constexpr std::size_t CLIPBOARD_LIMIT = 1 << 20;
  std::optional<std::string> clipboard_text();
  void set_clipboard_text(std::string_view text);

  // Adds an event to this frame's input; `logic` calls it, `ui` sees it.
  void inject(InputEvent event);
  // This frame's key presses, in the order they happened. ImGui keeps no
  // queue of its own, so this is where a page reads and removes keys before
  // its widgets see them.
  const std::vector<KeyPress>& key_presses() const { return key_presses_; }
  // Removes the presses that `which` picks from this frame's list and takes
  // their keys out of ImGui's input for this frame, so that no widget sees
  // them pressed. Returns how many were removed. Call after NewFrame.
  std::size_t remove_key_presses(const std::function<bool(const KeyPress&)>& which);

  // Asks for the keyboard focus on the text field with this identity (its
  // label, or "##id"); gui::input_text takes it when it is drawn.
  void request_focus(std::string_view field_id);
  // True once for the field whose focus was requested.
  bool take_focus_request(std::string_view field_id);

  // Uploads RGBA pixels (4 bytes a pixel, unmultiplied) as a texture with
  // linear filtering, clamped edges and no mipmaps.
  Texture upload_texture(const Image& image);

  // --- for the run loop, the harness and tests ---
  struct Effects {
    std::vector<ViewportCommand> commands;
    std::vector<std::string> urls;
    bool hide = false;
    bool unhide = false;
  };
  // What the frame asked for; cleared by begin_frame.
  const Effects& effects() const { return effects_; }
  // Milliseconds until the frame the application asked for (the idle
  // interval, 1000 unless set, when it asked for none); 0 for "at once".
  std::int64_t next_frame_ms() const { return next_ms_; }

 protected:
  // Backend hooks.
  virtual void do_hide(bool hide) = 0;
  virtual void do_open_url(const std::string& url) = 0;
  virtual std::optional<std::string> do_read_clipboard() = 0;
  virtual void do_write_clipboard(const std::string& text) = 0;
  virtual Texture do_upload(const Image& image) = 0;

  // The frame that comes when the application asks for none sooner.
  void set_idle_interval(std::chrono::milliseconds interval) { idle_ms_ = std::max<std::int64_t>(interval.count(), 0); }
  // Escape closes the innermost open popup (a menu, a combo's list, the
  // account menu): when Escape was pressed in this frame and a popup is
  // open, closes it and removes the press, so nothing else of this frame
  // sees it. Without a popup open Escape keeps its other meanings. Call
  // after ImGui::NewFrame and before the interface is drawn. True when it
  // closed one.
  bool close_popup_on_escape();
  // A key press from the window system, for the next frame.
  void note_key_press(KeyPress press) { pending_presses_.push_back(press); }
  // Sets the frame's close request and clears the last frame's effects.
  void begin_frame(bool close_requested);
  // Applies injected events to ImGui's input; call after the backend's new
  // frame and before ImGui::NewFrame. Restores them in the frame after.
  void apply_input();
  // Whether the loop ends after this frame, and whether a Close command asks
  // for a close request in the next frame.
  bool should_end() const;
  bool close_pending() const { return close_pending_; }
  void stop_signal();

  std::shared_ptr<RepaintHandle::Signal> signal_;

 private:
  Effects effects_;
  std::int64_t idle_ms_ = 1000;
  std::int64_t next_ms_ = 1000;
  bool close_requested_ = false;
  bool close_cancelled_ = false;
  bool close_pending_ = false;
  std::vector<InputEvent> events_;
  std::vector<KeyPress> pending_presses_;
  std::vector<KeyPress> key_presses_;
  std::vector<int> released_keys_;
  bool restore_mods_ = false;
  bool saved_ctrl_ = false, saved_shift_ = false, saved_alt_ = false;
  std::string paste_text_;
  const char* (*saved_get_clipboard_)(void*) = nullptr;
  void* saved_clipboard_data_ = nullptr;
  std::string focus_request_;
  std::thread::id thread_;
};

// The context of the frame being drawn on this thread (set by the run loop
// and the harness), or nullptr.
Context* current();
void set_current(Context* context);

}  // namespace window
