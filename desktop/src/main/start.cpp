#include "main/start.h"

#include <cstdio>
#include <optional>

#include "main/assets.h"
#include "main/desktop.h"
#include "main/picture.h"
#include "window/fonts.h"

namespace start {

window::Options window_options() {
  window::Options options;
  options.title = "Tovana Desktop";
  options.app_name = "Tovana Desktop";
  options.width = 1280;
  options.height = 850;
  options.min_width = 800;
  options.min_height = 600;
  // The window goes without an icon when the embedded one cannot be decoded.
  options.icon = picture::decode_png(assets::window_icon());
  options.font_atlas = [] { return window::fonts::take_prepared(); };
  return options;
}

void prepare() {
  window::fonts::prepare();
  Desktop::prepare_pictures();
}

int run_window(std::string_view pending_launch) {
  // The fonts and pictures are made ready while the window and its context
  // are made.
  prepare();
  const window::Options options = window_options();
  const std::optional<std::string_view> launch =
      pending_launch.empty() ? std::nullopt : std::optional<std::string_view>(pending_launch);
  const std::string error = window::run(
      options, [&](window::Context& ctx) { return std::make_unique<Desktop>(ctx, launch); });
  if (!error.empty()) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace start
