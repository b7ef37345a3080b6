// A window without a window: an ImGui context with the interface's fonts and
// style and no renderer, for tests. It runs frames of an App (or of a bare
// drawing function), records the widgets drawn, clicks them with a simulated
// mouse, and keeps what the application asked of the window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window/context.h"
#include "window/recorder.h"
#include "window/window.h"

struct ImGuiContext;

namespace window {

class Harness final : public Context {
 public:
  struct Config {
    float width = 1280;
    float height = 850;
    bool theme = true;  // install fonts and style (the fonts are built once per process)
  };
  Harness();
  explicit Harness(Config config);
  ~Harness() override;

  // One frame: logic, the frame's input, ui. Returns false when the frame
  // ended the loop (a close request that was not cancelled).
  bool frame(App& app);
  // One frame whose ui is `draw` (no logic), inside a full-window panel
  // unless `bare`.
  bool frame(const std::function<void()>& draw, bool bare = false);

  // The widgets of the last frame.
  const Recorder& recorder() const { return recorder_; }
  const WidgetRecord* find(std::string_view label, std::string_view kind = {}) const {
    return recorder_.find(label, kind);
  }

  // Clicks the widget with this label (found in the last frame): moves the
  // mouse over it, presses and releases over three frames of `app`. False
  // when there is no such widget.
  bool click(App& app, std::string_view label, std::string_view kind = {});
  bool click(const std::function<void()>& draw, std::string_view label, std::string_view kind = {});
  // Moves the simulated mouse (it applies from the next frame).
  void move_mouse(ImVec2 pos) { mouse_ = pos; }
  void set_mouse_down(bool down) { mouse_down_ = down; }
  // Types text into the focused field in the next frame.
  void type(std::string_view text);
  // Resizes the window (from the next frame).
  void resize(float width, float height);

  // Waits at most `timeout` until a repaint handle asks for a frame (from
  // any thread; a request since the last call counts), as the window's loop
  // waits for one; clears the request. False when none came.
  bool wait_repaint_request(std::chrono::milliseconds timeout);

  // The window's close button: a close request in the next frame.
  void press_close() { close_button_ = true; }
  bool ended() const { return ended_; }
  bool hidden() const { return hidden_; }

  // What the application asked of the window so far.
  std::vector<std::string> opened_urls;
  std::vector<ViewportCommand> commands;  // every frame's, in order
  std::string clipboard;                   // the simulated clipboard
  std::optional<std::string> clipboard_override;  // what a clipboard read returns, when set
  int live_textures() const { return *live_textures_; }
  std::size_t frames() const { return frames_; }

 protected:
  void do_hide(bool hide) override { hidden_ = hide; }
  void do_open_url(const std::string& url) override { opened_urls.push_back(url); }
  std::optional<std::string> do_read_clipboard() override;
  void do_write_clipboard(const std::string& text) override { clipboard = text; }
  Texture do_upload(const Image& image) override;

 private:
  bool run_frame(App* app, const std::function<void()>* draw, bool bare);
  template <typename Frame>
  bool click_with(Frame&& run, std::string_view label, std::string_view kind);

  Config config_;
  ImGuiContext* imgui_ = nullptr;
  Recorder recorder_;
  ImVec2 mouse_{-1, -1};
  bool mouse_down_ = false;
  bool close_button_ = false;
  bool close_next_ = false;
  bool ended_ = false;
  bool hidden_ = false;
  std::string typed_;
  std::size_t frames_ = 0;
  std::shared_ptr<std::condition_variable> repaint_asked_ = std::make_shared<std::condition_variable>();
  std::shared_ptr<int> live_textures_ = std::make_shared<int>(0);
  std::intptr_t next_texture_ = 1;
};

}  // namespace window
