// The window layer: a GLFW window with Dear ImGui over OpenGL 3, running the
// application's per-frame logic and drawing until the loop is asked to end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace window {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Options {
  std::string title;
  std::string app_name;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::optional<Image> icon;
};

// Handed to the application each frame.
class Context {
 public:
  virtual ~Context() = default;
  // Ends the run loop after this frame.
  virtual void close() = 0;
  // Asks for the next frame after at most `ms` milliseconds.
  virtual void request_repaint_after(int ms) = 0;
};

class App {
 public:
  virtual ~App() = default;
  virtual void logic(Context& ctx) = 0;
  virtual void ui(Context& ctx) = 0;
};

using Creator = std::function<std::unique_ptr<App>(Context&)>;

// Runs the loop until the application closes it. Returns an empty text on a
// normal end, or the toolkit's description of why it could not run.
std::string run(const Options& options, const Creator& creator);

}  // namespace window
