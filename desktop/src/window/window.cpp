#include "window/window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>

namespace window {
namespace {

std::string glfw_error_text() {
  const char* description = nullptr;
  int code = glfwGetError(&description);
  if (code == GLFW_NO_ERROR || description == nullptr) return "the window system could not start";
  return description;
}

class LoopContext final : public Context {
 public:
  void close() override { close_ = true; }
  void request_repaint_after(int ms) override { next_ms_ = std::min(next_ms_, std::max(ms, 0)); }

  bool close_ = false;
  int next_ms_ = 1000;
};

}  // namespace

std::string run(const Options& options, const Creator& creator) {
  if (!glfwInit()) return glfw_error_text();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_name.c_str());
  GLFWwindow* win = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (win == nullptr) {
    std::string error = glfw_error_text();
    glfwTerminate();
    return error;
  }
  glfwSetWindowSizeLimits(win, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (options.icon && options.icon->width > 0) {
    GLFWimage image{options.icon->width, options.icon->height,
                    const_cast<unsigned char*>(options.icon->rgba.data())};
    glfwSetWindowIcon(win, 1, &image);
  }
  glfwMakeContextCurrent(win);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(win, true);
  ImGui_ImplOpenGL3_Init("#version 330");

  LoopContext ctx;
  std::unique_ptr<App> app = creator(ctx);
  while (!ctx.close_ && !glfwWindowShouldClose(win)) {
    glfwWaitEventsTimeout(ctx.next_ms_ / 1000.0);
    ctx.next_ms_ = 1000;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    app->logic(ctx);
    app->ui(ctx);
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(win, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(win);
  }
  app.reset();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(win);
  glfwTerminate();
  return {};
}

}  // namespace window
