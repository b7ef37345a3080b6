// The end-to-end driver: the real Desktop, built with the program's own
// hooks, in the real GLFW window, run by window::run on the calling (main)
// thread exactly as the program runs it, while a scenario script runs on a
// thread of its own and acts as the employee.
//
// The script talks to the interface thread only through the driver: it waits
// for conditions on the Desktop and on the widgets of the last drawn frame,
// clicks widgets found by their label in the widget recorder (the mouse is
// moved over the widget, pressed and released over three frames, as a real
// pointer would), presses keys, and keeps screenshots. Every wait has a
// timeout; a script that fails or times out ends the window, so a broken run
// never hangs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/desktop.h"
#include "window/context.h"
#include "window/recorder.h"

namespace e2e {

using namespace std::chrono_literals;

// What a check sees at a frame: the Desktop after its logic, the window
// context, and the widgets of the last completely drawn frame.
struct View {
  Desktop& desktop;
  window::Context& ctx;
  const window::Recorder& widgets;
};

class Driver;
using Script = std::function<void(Driver&)>;

// How one run of the window ended.
struct RunResult {
  std::string error;           // window::run's error text; empty after a normal end
  bool forced = false;         // the driver ended the window (the script did not quit)
  std::size_t frames = 0;      // frames drawn
};

class Driver {
 public:
  // Runs the window from process start with a fresh Desktop (the program's
  // own hooks, changed by `adjust` when given) and the pending `launch`,
  // and `script` on its own thread. Returns when the window loop ended.
  // When the script returns without having quit, the window is ended by
  // the driver (RunResult::forced).
  static RunResult run(const Script& script, std::optional<std::string_view> launch = std::nullopt,
                       const std::function<void(DesktopHooks&)>& adjust = {});

  // --- Called from the script thread. ---

  // Evaluates `check` once per frame on the interface thread until it holds;
  // false when it did not within `timeout` (or the window ended).
  bool wait(const std::function<bool(View&)>& check, std::chrono::milliseconds timeout = 30s);
  // Runs `action` once on the interface thread at the next frame; false
  // when the window ended first.
  bool on_frame(const std::function<void(View&)>& action);
  // Whether the widget (label and, when given, kind) is drawn and enabled,
  // waited for up to `timeout`.
  bool shown(std::string_view label, std::string_view kind = {}, std::chrono::milliseconds timeout = 30s);
  // Waits until the widget is drawn and enabled at the same place in two
  // frames in a row, then clicks it. False when it did not within `timeout`.
  bool click(std::string_view label, std::string_view kind = {}, std::chrono::milliseconds timeout = 30s);
  // The same for the first such widget that `which` accepts (to tell
  // widgets with the same label apart by where they are).
  using Filter = std::function<bool(const window::WidgetRecord&)>;
  bool click_where(std::string_view label, std::string_view kind, const Filter& which,
                   std::chrono::milliseconds timeout = 30s);
  // Presses and releases a key (a GLFW key code), with Ctrl when `ctrl`.
  void press_key(int key, bool ctrl = false);
  // Types `text` (UTF-8) into the field that has the keyboard focus, as the
  // window system hands over typed characters.
  void type_text(std::string_view text);
  // Writes the next drawn frame as a PNG file at `path`.
  bool screenshot(const std::string& path);
  // The labels of the last frame's widgets (for failure messages).
  std::string describe_widgets();
  // Whether the window loop has ended.
  bool ended() const;
  // Waits until the window loop ends by itself (a Quit that went through).
  bool wait_for_end(std::chrono::milliseconds timeout = 30s);

  struct Shared;

 private:
  explicit Driver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// The folder where each scenario keeps its last frame.
std::string artifacts_dir();

}  // namespace e2e
