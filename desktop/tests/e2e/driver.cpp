#include "e2e/driver.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>
#include <utility>

#include "framebuffer.h"
#include "main/start.h"
#include "window/window.h"

#include <GL/gl.h>


namespace e2e {

namespace {

// One thing the script waits for: `step` runs once per frame on the
// interface thread until it returns true.
struct Task {
  std::function<bool(View&)> step;
  bool done = false;
};

}  // namespace

struct Driver::Shared {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<Task>> tasks;
  bool ended = false;          // the window loop has ended
  bool script_done = false;    // the script returned: end the window
  bool forced = false;         // the driver ended the window
  std::size_t frames = 0;
  std::optional<window::RepaintHandle> repaint;

  // The simulated pointer and keyboard, applied at every frame.
  ImVec2 mouse{-1, -1};
  bool mouse_down = false;
  int key = -1;           // a key to press in the next frame
  bool key_ctrl = false;
  int key_held = -1;      // the key pressed in the last frame, released now
  bool ctrl_held = false;
  std::string typed;      // characters to hand over in the next frame

  // A screenshot asked for: written after the next frame is drawn.
  std::optional<std::string> shot_path;
  std::optional<bool> shot_written;

  std::string widget_labels;  // of the last frame

  void wake() const {
    if (repaint) repaint->request();
  }
};

namespace {

// The window's application: the Desktop, with the driver's input, checks
// and widget recording around its frame.
class Probe final : public window::App {
 public:
  Probe(std::unique_ptr<Desktop> desktop, std::shared_ptr<Driver::Shared> shared)
      : desktop_(std::move(desktop)), shared_(std::move(shared)) {
    window::Recorder::set_active(&recorder_);
  }
  ~Probe() override { window::Recorder::set_active(nullptr); }

  void logic(window::Context& ctx) override {
    std::unique_lock lock(shared_->mutex);
    ImGuiIO& io = ImGui::GetIO();
    // The driver ends the window: the close it asked for goes through
    // without the Desktop (which would turn it into a hide).
    if (shared_->script_done && ctx.close_requested()) {
      shared_->forced = true;
      return;
    }
    // Keys: last frame's key goes up, this frame's goes down before the
    // Desktop's logic reads the keyboard (the menu's accelerators).
    if (shared_->key_held >= 0) {
      io.KeysDown[shared_->key_held] = false;
      if (shared_->ctrl_held) {
        io.KeysDown[GLFW_KEY_LEFT_CONTROL] = false;
        io.KeyCtrl = false;
      }
      shared_->key_held = -1;
      shared_->ctrl_held = false;
    } else if (shared_->key >= 0) {
      io.KeysDown[shared_->key] = true;
      if (shared_->key_ctrl) {
        io.KeysDown[GLFW_KEY_LEFT_CONTROL] = true;
        io.KeyCtrl = true;
      }
      shared_->key_held = std::exchange(shared_->key, -1);
      shared_->ctrl_held = shared_->key_ctrl;
    }
    // Ctrl follows the simulated keys every frame, as the window system's
    // key callback recomputes it at each key: the window context restores
    // the modifiers it saved when it replayed a menu accelerator's key, over
    // a release that came in between.
    if (!shared_->ctrl_held) io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    if (!shared_->typed.empty()) io.AddInputCharactersUTF8(std::exchange(shared_->typed, {}).c_str());
    lock.unlock();
    desktop_->logic(ctx);
    lock.lock();

    View view{*desktop_, ctx, recorder_};
    bool any_done = false;
    for (auto& task : shared_->tasks) {
      if (!task->done && task->step(view)) {
        task->done = true;
        any_done = true;
      }
    }
    std::erase_if(shared_->tasks, [](const auto& t) { return t->done; });
    if (any_done) shared_->changed.notify_all();

    // The simulated pointer replaces whatever the window system reported.
    io.MousePos = shared_->mouse;
    for (bool& down : io.MouseDown) down = false;
    io.MouseDown[0] = shared_->mouse_down;

    if (shared_->script_done) ctx.send(window::ViewportCommand::Close);
    // Quick frames while the script waits for something.
    if (!shared_->tasks.empty() || shared_->key >= 0 || shared_->key_held >= 0 || !shared_->typed.empty() ||
        shared_->shot_path)
      ctx.request_repaint_after(15ms);
  }

  void ui(window::Context& ctx) override {
    recorder_.begin_frame();
    desktop_->ui(ctx);
    recorder_.end_frame();
    std::ostringstream labels;
    for (const window::WidgetRecord& w : recorder_.widgets())
      labels << w.kind << " \"" << w.label << "\"" << (w.enabled ? "" : " (disabled)") << "\n";
    std::lock_guard lock(shared_->mutex);
    shared_->widget_labels = labels.str();
    ++shared_->frames;
  }

 private:
  std::unique_ptr<Desktop> desktop_;
  std::shared_ptr<Driver::Shared> shared_;
  window::Recorder recorder_;
};

}  // namespace

RunResult Driver::run(const Script& script, std::optional<std::string_view> launch,
                      const std::function<void(DesktopHooks&)>& adjust) {
  auto shared = std::make_shared<Shared>();
  std::thread script_thread;

  // The window as the program opens it (start::run_window), with the
  // driver's screenshot hook after each drawn frame.
  window::Options options = start::window_options();
  // Screenshots are taken from the frame drawn after they are asked for.
  options.draw_every_frame = true;
  options.after_draw = [shared](int w, int h) {
    std::lock_guard lock(shared->mutex);
    if (!shared->shot_path) return;
    shared->shot_written = gl_test::write_png(*shared->shot_path, w, h, gl_test::read_framebuffer(w, h));
    shared->shot_path.reset();
    shared->changed.notify_all();
  };

  RunResult result;
  result.error = window::run(options, [&](window::Context& ctx) -> std::unique_ptr<window::App> {
    DesktopHooks hooks = DesktopHooks::world();
    if (adjust) adjust(hooks);
    auto desktop = std::make_unique<Desktop>(ctx, launch, std::move(hooks));
    {
      std::lock_guard lock(shared->mutex);
      shared->repaint = ctx.repaint_handle();
    }
    script_thread = std::thread([shared, &script] {
      Driver driver(shared);
      try {
        script(driver);
      } catch (const std::exception& error) {
        ADD_FAILURE() << "the scenario threw: " << error.what();
      }
      std::lock_guard lock(shared->mutex);
      shared->script_done = true;
      shared->wake();
    });
    return std::make_unique<Probe>(std::move(desktop), shared);
  });
  {
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->changed.notify_all();
  }
  if (script_thread.joinable()) script_thread.join();
  std::lock_guard lock(shared->mutex);
  result.forced = shared->forced;
  result.frames = shared->frames;
  return result;
}

bool Driver::wait(const std::function<bool(View&)>& check, std::chrono::milliseconds timeout) {
  auto task = std::make_shared<Task>();
  task->step = check;
  std::unique_lock lock(shared_->mutex);
  if (shared_->ended) return false;
  shared_->tasks.push_back(task);
  shared_->wake();
  const bool done =
      shared_->changed.wait_for(lock, timeout, [&] { return task->done || shared_->ended; }) && task->done;
  if (!done) std::erase(shared_->tasks, task);
  return done;
}

bool Driver::on_frame(const std::function<void(View&)>& action) {
  return wait(
      [&](View& view) {
        action(view);
        return true;
      },
      10s);
}

bool Driver::shown(std::string_view label, std::string_view kind, std::chrono::milliseconds timeout) {
  return wait(
      [&](View& view) {
        const window::WidgetRecord* w = view.widgets.find(label, kind);
        return w != nullptr && w->enabled;
      },
      timeout);
}

bool Driver::click(std::string_view label, std::string_view kind, std::chrono::milliseconds timeout) {
  return click_where(label, kind, {}, timeout);
}

bool Driver::click_where(std::string_view label, std::string_view kind, const Filter& which,
                         std::chrono::milliseconds timeout) {
  // The widget must stand at the same place in two frames in a row: a
  // window that has just appeared is placed and sized in its first frames
  // (drawn hidden), and a click there would miss it.
  ImVec2 at;
  std::optional<ImVec2> before;
  if (!wait(
          [&](View& view) {
            for (const window::WidgetRecord* w : view.widgets.find_all(label, kind)) {
              if (!w->enabled || (which && !which(*w))) continue;
              at = w->centre();
              const bool settled = before && before->x == at.x && before->y == at.y;
              before = at;
              return settled;
            }
            before.reset();
            return false;
          },
          timeout))
    return false;
  // Over the widget; pressed; released over it (the click); one more frame
  // for what the click changed to be drawn.
  int step = 0;
  return wait(
      [&](View&) {
        switch (step++) {
          case 0: shared_->mouse = at; shared_->mouse_down = false; return false;
          case 1: shared_->mouse_down = true; return false;
          case 2: shared_->mouse_down = false; return false;
          default: return true;
        }
      },
      5s);
}

void Driver::press_key(int key, bool ctrl) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->key = key;
    shared_->key_ctrl = ctrl;
    shared_->wake();
  }
  // Down in one frame, up in the next, and one more frame for its effect.
  int frames = 0;
  wait([&](View&) { return ++frames > 3; }, 5s);
}

void Driver::type_text(std::string_view text) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->typed.append(text);
    shared_->wake();
  }
  // Handed over in one frame, taken by the field in it; one more frame for
  // its effect.
  int frames = 0;
  wait([&](View&) { return ++frames > 2; }, 5s);
}

bool Driver::screenshot(const std::string& path) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->ended) return false;
  shared_->shot_path = path;
  shared_->shot_written.reset();
  shared_->wake();
  shared_->changed.wait_for(lock, 30s, [&] { return shared_->shot_written.has_value() || shared_->ended; });
  return shared_->shot_written.value_or(false);
}

std::string Driver::describe_widgets() {
  std::lock_guard lock(shared_->mutex);
  return shared_->widget_labels;
}

bool Driver::ended() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->ended;
}

bool Driver::wait_for_end(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->ended; });
}

std::string artifacts_dir() { return TOVANA_E2E_ARTIFACTS; }

}  // namespace e2e
