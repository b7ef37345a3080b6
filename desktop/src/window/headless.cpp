/*
 * Runs interface frames with no window or renderer by feeding ImGui simulated time, mouse, text
 * and clipboard. Calls made between frames only store input; run_frame hands it to ImGui, runs the
 * logic and the drawing in order, and gathers the recorded widgets and window commands. A click is
 * built from three such frames, aimed at a widget recorded in the last one. Several harnesses can
 * exist, so each frame first makes its own context and recorder current.
 */
#include "window/headless.h"

#include <imgui.h>

#include <mutex>

#include "window/fonts.h"
#include "window/style.h"
#include "window/text.h"

namespace window {
namespace {

// One font atlas for every harness of the process: building it is the
// slow part of a harness.
ImFontAtlas* shared_atlas() {
  // It is not freed. A context that is given an atlas does not own it, so destroying a harness
  // leaves this one for the next.
  static ImFontAtlas* atlas = IM_NEW(ImFontAtlas)();
  return atlas;
}

// Held while a constructor creates its context and installs the fonts, so that two threads do not
// fill the shared atlas together.
std::mutex atlas_mutex;

// The pointer is valid until the clipboard string next changes.
const char* harness_clipboard(void* user_data) {
  auto* h = static_cast<std::string*>(user_data);
  return h->c_str();
}

void set_harness_clipboard(void* user_data, const char* text) { *static_cast<std::string*>(user_data) = text; }

}  // namespace

Harness::Harness() : Harness(Config{}) {}

Harness::Harness(Config config) : config_(config) {
  {
    std::lock_guard lock(signal_->mutex);
    // The callback holds its own share of the condition variable, so a wake that outlives the
    // harness still has something to notify.
    signal_->wake = [asked = repaint_asked_] { asked->notify_all(); };
  }
  std::lock_guard lock(atlas_mutex);
  imgui_ = ImGui::CreateContext(config.theme ? shared_atlas() : nullptr);
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(config.width, config.height);
  io.DeltaTime = 1.0f / 60.0f;
  // Maps each ImGui key to its own number, so KeysDown is indexed by ImGuiKey for the named keys.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  io.GetClipboardTextFn = harness_clipboard;
  io.SetClipboardTextFn = set_harness_clipboard;
  // ImGui keeps this address, so the harness must stay where it is while its context lives.
  io.ClipboardUserData = &clipboard;
  if (config.theme) {
    fonts::install();
    style::install();
  } else {
    // No renderer backend is there to build the atlas, and NewFrame needs it built.
    io.Fonts->Build();
  }
}

Harness::~Harness() {
  stop_signal();
  ImGui::SetCurrentContext(imgui_);
  // Without the theme the context owns its atlas and frees it below, so the fonts module must drop
  // it first. The shared atlas stays.
  if (!config_.theme) fonts::forget(ImGui::GetIO().Fonts);
  ImGui::DestroyContext(imgui_);
  // Another harness may have run a frame since, and its registration must be left alone.
  if (current() == this) set_current(nullptr);
  if (Recorder::active() == &recorder_) Recorder::set_active(nullptr);
}

std::optional<std::string> Harness::do_read_clipboard() {
  // An override holding an empty string still counts as set and wins over the simulated clipboard.
  if (clipboard_override) return clipboard_override;
  return clipboard;
}

Texture Harness::do_upload(const Image& image) {
  ++*live_textures_;
  // The deleter shares the counter, so a texture may be released after the harness is gone.
  // Texture ids are plain numbers counting up from 1.
  auto live = live_textures_;
  return std::make_shared<TextureData>(reinterpret_cast<ImTextureID>(next_texture_++), image.width, image.height,
                                       [live](ImTextureID) { --*live; });
}

void Harness::type(std::string_view text) { typed_.append(text); }

void Harness::resize(float width, float height) {
  config_.width = width;
  config_.height = height;
}

bool Harness::wait_repaint_request(std::chrono::milliseconds timeout) {
  std::unique_lock lock(signal_->mutex);
  // The predicate makes a request from before the call return at once, and ignores wakeups without
  // one.
  const bool asked = repaint_asked_->wait_for(lock, timeout, [this] { return signal_->pending; });
  signal_->pending = false;
  return asked;
}

// Exactly one of app and draw is given by the callers.
bool Harness::run_frame(App* app, const std::function<void()>* draw, bool bare) {
  ImGui::SetCurrentContext(imgui_);
  set_current(this);
  Recorder::set_active(&recorder_);
  ++frames_;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(config_.width, config_.height);
  io.DeltaTime = 1.0f / 60.0f;
  io.MousePos = mouse_;
  io.MouseDown[0] = mouse_down_;
  begin_frame(close_button_ || close_next_);
  close_button_ = false;
  close_next_ = false;
  text::new_frame();
  // Runs before NewFrame, so changes the logic makes to ImGui's input still count in this frame.
  if (app != nullptr) app->logic(*this);
  apply_input();
  if (!typed_.empty()) {
    io.AddInputCharactersUTF8(typed_.c_str());
    typed_.clear();
  }
  ImGui::NewFrame();
  close_popup_on_escape();
  recorder_.begin_frame();
  if (app != nullptr) {
    app->ui(*this);
  } else if (draw != nullptr) {
    if (bare) {
      (*draw)();
    } else {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      ImGui::Begin("##harness", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoBringToFrontOnFocus);
      (*draw)();
      ImGui::End();
    }
  }
  ImGui::Render();
  recorder_.end_frame();
  // Copied before the end test, so the commands of the final frame are kept too.
  commands.insert(commands.end(), effects().commands.begin(), effects().commands.end());
  if (should_end()) {
    ended_ = true;
    return false;
  }
  // A close still pending is handed to begin_frame of the next frame.
  close_next_ = close_pending();
  return true;
}

bool Harness::frame(App& app) { return run_frame(&app, nullptr, false); }

bool Harness::frame(const std::function<void()>& draw, bool bare) { return run_frame(nullptr, &draw, bare); }

template <typename Frame>
bool Harness::click_with(Frame&& run, std::string_view label, std::string_view kind) {
  const WidgetRecord* w = recorder_.find(label, kind);
  if (w == nullptr) return false;
  // The position is copied out first, because the frames below record the widgets anew and w may
  // no longer be valid.
  const ImVec2 at = w->centre();
  mouse_ = at;
  mouse_down_ = false;
  // Hover, press and release each need a frame: ImGui must see the mouse over the widget before
  // the press, and a button normally fires on the release. The result only says that the widget
  // was found.
  run();
  mouse_down_ = true;
  run();
  mouse_down_ = false;
  run();
  return true;
}

bool Harness::click(App& app, std::string_view label, std::string_view kind) {
  return click_with([&] { frame(app); }, label, kind);
}

bool Harness::click(const std::function<void()>& draw, std::string_view label, std::string_view kind) {
  return click_with([&] { frame(draw); }, label, kind);
}

}  // namespace window
