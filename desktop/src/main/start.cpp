#include "main/start.h"

#include <imgui.h>

#include <cstdio>

#include "main/assets.h"
#include "main/picture.h"
#include "window/fonts.h"
#include "window/style.h"
#include "window/window.h"

namespace start {
namespace {

// The hub's application until the Desktop takes its place: the theme and an
// empty panel.
class PlainApp final : public window::App {
 public:
  explicit PlainApp(std::string_view launch) : launch_(launch) {
    window::fonts::install();
    window::style::install();
  }
  void logic(window::Context&) override {}
  void ui(window::Context&) override {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("##central", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    ImGui::End();
  }

 private:
  std::string_view launch_;
};

}  // namespace

int run_window(std::string_view pending_launch) {
  window::Options options;
  options.title = "Tovana Desktop";
  options.app_name = "Tovana Desktop";
  options.width = 1280;
  options.height = 850;
  options.min_width = 800;
  options.min_height = 600;
  // The window goes without an icon when the embedded one cannot be decoded.
  options.icon = picture::decode_png(assets::window_icon());
  const std::string error = window::run(
      options, [&](window::Context&) { return std::make_unique<PlainApp>(pending_launch); });
  if (!error.empty()) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace start
