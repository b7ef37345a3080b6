// The window layer: a GLFW window with Dear ImGui over OpenGL 3. It calls the
// application's `logic` and then its `ui` once per frame, and sleeps between
// frames until the frame the application asked for is due, an input event
// arrives, or another thread asks for a repaint. After an input event frames
// follow at once until one draws what the one before it drew (at most
// SETTLE_FRAMES of them): what the toolkit settles only in a later frame (a
// popup sized in its first frame and drawn in the next, a widget drawn
// before the one that changed its state) is on screen within a few frames,
// not at the next frame the application asked for.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "window/context.h"
#include "window/textures.h"

namespace window {

struct Options {
  std::string title;
  std::string app_name;  // the window's class (WM_CLASS) on X11
  int width = 0;         // inner size
  int height = 0;
  int min_width = 0;  // minimum inner size
  int min_height = 0;
  std::optional<Image> icon;
  // Opens a web address in the browser; the default starts xdg-open.
  std::function<void(const std::string&)> open_url;
  // Gives a font atlas built ahead of the window, or nullptr; the ImGui
  // context shares it. Called once, when the window exists (or could not be
  // opened).
  std::function<std::unique_ptr<ImFontAtlas>()> font_atlas;
  // For tests: called after each frame is drawn, before the buffers are
  // swapped, with the framebuffer size (pixels can be read back then). A
  // frame that would draw what the window shows already is not drawn, and
  // this is not called for it, unless draw_every_frame is set. A frame in
  // which a popup that an input opened is still being measured (open but
  // hidden) is not drawn even then: the next frame follows at once and
  // draws the popup whole.
  std::function<void(int width, int height)> after_draw;
  // For tests: called at the end of every frame, after the buffers are
  // swapped when it was drawn, with whether it was.
  std::function<void(bool drawn)> after_frame;
  // Draws every frame, changed or not, save one whose popup is still being
  // measured (see after_draw).
  bool draw_every_frame = false;
  // The frame the application gets when it asks for none sooner.
  std::chrono::milliseconds idle_interval{1000};
};

// The most frames that follow an input event's frame at once while each
// still changes what the window shows. A picture that keeps changing (a
// spinner) is then drawn this many times more after an input event, no
// more often; a click's result takes two or three.
inline constexpr int SETTLE_FRAMES = 5;

// The application: `logic` runs first in a frame, before any widget exists
// (it drains channels, sends commands, asks for repaints; it draws nothing);
// `ui` then draws with ImGui and the gui:: helpers.
class App {
 public:
  virtual ~App() = default;
  virtual void logic(Context& ctx) = 0;
  virtual void ui(Context& ctx) = 0;
};

// Called once, on the interface thread, when the window exists and before the
// first frame. Fonts, style and textures can be installed from it.
using Creator = std::function<std::unique_ptr<App>(Context&)>;

// Runs the loop until a close request goes through. Returns an empty text on
// a normal end, or the toolkit's description of why it could not run.
std::string run(const Options& options, const Creator& creator);

// Fixes the C library allocator's thresholds at its default values, which it
// otherwise raises for good once a large block is freed, and gives back to
// the system the pages that freed blocks hold. From then on blocks from
// 128 KiB up (pictures, archives, replies) are mapped of their own and go
// back to the system when freed, and every arena gives back a free top of
// more than 128 KiB: without this, the pictures freed at start let each
// thread's arena keep megabytes of freed pages resident. run() calls it once
// its first frame is drawn (before, the start's large transient buffers are
// faster reused than mapped afresh). False when the allocator refused a
// setting.
bool settle_allocator();

// Starts the world's URL opener for an address through the host layer (no
// shell, no inherited descriptors, the child reaped in the background).
void open_in_browser(const std::string& url);

}  // namespace window
