#include "window/window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <memory>
#include <utility>

#include "host/url_opener.h"
#include "host/world.h"
#include "window/fonts.h"
#include "window/frame_record.h"
#include "window/text.h"


// The font atlas's texture is made here, one channel read through a swizzle
// (upload_font_texture), and the OpenGL3 backend's own font texture stays 0
// (create_renderer_objects). ImGui 1.86's backend makes its font texture
// only with its device objects and draws with whatever texture the atlas
// names, so the atlas names the uploaded texture for as long as the window
// is open. Later backends make their font texture again in NewFrame
// whenever theirs is 0, from an RGBA copy of the atlas, and name that in the
// atlas instead. ClearTexData has freed the atlas's pixels by then, so that
// copy builds the atlas again: its glyph rectangles may move, and the
// shaped Thai placements, drawn into the atlas by fonts.cpp after its build,
// are not drawn again. Naming the uploaded texture again afterwards could not mend that,
// so nothing tries to at run time: the version is pinned here instead, and a
// new version needs its backend checked against those two functions first
// (the window tests check that every frame draws its text from the
// one-channel texture).
static_assert(IMGUI_VERSION_NUM == 18600,
              "the one-channel font texture relies on ImGui 1.86's OpenGL3 backend leaving a font texture of 0 "
              "alone; check the new backend's NewFrame before changing the version (window.cpp)");

namespace window {
namespace {

std::string glfw_error_text() {
  const char* description = nullptr;
  int code = glfwGetError(&description);
  if (code == GLFW_NO_ERROR || description == nullptr) return "the window system could not start";
  return description;
}

// Set by GLFW's callbacks: something happened that the next frame must show.
std::atomic<bool> input_seen{false};
void note_input() { input_seen.store(true, std::memory_order_relaxed); }
// Set when the window's pixels were lost or resized: the next frame is drawn
// even if it holds what the last one drew.
std::atomic<bool> pixels_lost{false};
void note_lost() {
  pixels_lost.store(true, std::memory_order_relaxed);
  note_input();
}

void on_cursor(GLFWwindow*, double, double) { note_input(); }
void on_refresh(GLFWwindow*) { note_lost(); }
void on_resize(GLFWwindow*, int, int) { note_lost(); }
// The context that receives the window's key presses (the one window).
Context* key_sink = nullptr;
void (*note_press)(Context*, KeyPress) = nullptr;

void on_key(GLFWwindow*, int key, int, int action, int mods) {
  if ((action == GLFW_PRESS || action == GLFW_REPEAT) && key >= 0 && key < 512 && key_sink != nullptr &&
      note_press != nullptr) {
    std::uint8_t held = MOD_NONE;
    if (mods & GLFW_MOD_CONTROL) held |= MOD_COMMAND;
    if (mods & GLFW_MOD_SHIFT) held |= MOD_SHIFT;
    if (mods & GLFW_MOD_ALT) held |= MOD_ALT;
    if (mods & GLFW_MOD_SUPER) held |= MOD_SUPER;
    note_press(key_sink, KeyPress{key, held, action == GLFW_REPEAT});
  }
  note_input();
}
void on_char(GLFWwindow*, unsigned int) { note_input(); }
void on_button(GLFWwindow*, int, int, int) { note_input(); }
void on_scroll(GLFWwindow*, double, double) { note_input(); }
void on_focus(GLFWwindow*, int) { note_input(); }
void on_iconify(GLFWwindow*, int) { note_lost(); }

// The clipboard as ImGui's text fields read it, capped like Context's.
const char* capped_clipboard(void* user_data) {
  const char* text = glfwGetClipboardString(static_cast<GLFWwindow*>(user_data));
  if (text == nullptr || std::strlen(text) > Context::CLIPBOARD_LIMIT) return "";
  return text;
}

// The name ImGui draws a GL texture by.
ImTextureID texture_id(GLuint texture) { return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture)); }

// Uploads the font atlas as a one-channel texture of its glyph coverage that
// the renderer's fragment program reads as white with the coverage as
// alpha (a swizzle), as it would read ImGui's RGBA copy of the atlas: the
// same pixels drawn from a quarter of the memory, and no RGBA copy made.
// Its edges are clamped like the pictures' textures (every glyph and
// drawing rectangle of the atlas sits inside padding, so the edge mode never
// shows in what is drawn). Returns the texture, which the atlas now names.
GLuint upload_font_texture(ImFontAtlas& atlas) {
  unsigned char* coverage = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&coverage, &width, &height);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const GLint white_with_coverage[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_coverage);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, coverage);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  atlas.SetTexID(texture_id(id));
  return id;
}

// Makes ImGui's renderer objects (its fragment program and buffers) for the
// current context, with the font texture uploaded by upload_font_texture.
// The renderer would make an RGBA copy of the atlas and upload that: it is
// given a one-texel stand-in atlas to copy instead, whose texture goes at
// once.
GLuint create_renderer_objects(ImGuiIO& io) {
  ImFontAtlas* fonts = io.Fonts;
  {
    ImFontAtlas stand_in;
    stand_in.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
    *stand_in.TexPixelsRGBA32 = 0;
    stand_in.TexWidth = 1;
    stand_in.TexHeight = 1;
    io.Fonts = &stand_in;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = fonts;
  }
  return upload_font_texture(*fonts);
}

// Whether a popup (a menu, a combo's list, the account menu) is open but
// hidden in this frame while ImGui measures it; it is drawn in the next.
bool popup_being_sized() {
  for (const ImGuiWindow* window : GImGui->Windows) {
    if (window->Active && window->Hidden && (window->Flags & ImGuiWindowFlags_Popup) != 0) return true;
  }
  return false;
}

class WindowContext final : public Context {
 public:
  WindowContext(GLFWwindow* window, std::function<void(const std::string&)> opener)
      : window_(window), opener_(std::move(opener)), gl_alive_(std::make_shared<std::atomic<bool>>(true)) {
    std::lock_guard lock(signal_->mutex);
    signal_->wake = [] { glfwPostEmptyEvent(); };
  }

  // The loop's view of the protected parts.
  using Context::apply_input;
  using Context::begin_frame;
  using Context::note_key_press;
  using Context::close_pending;
  using Context::close_popup_on_escape;
  using Context::set_idle_interval;
  using Context::should_end;
  using Context::stop_signal;

  bool take_repaint() {
    std::lock_guard lock(signal_->mutex);
    return std::exchange(signal_->pending, false);
  }

  void carry_out() {
    for (ViewportCommand command : effects().commands) {
      switch (command) {
        case ViewportCommand::Show: glfwShowWindow(window_); break;
        case ViewportCommand::Unminimise: glfwRestoreWindow(window_); break;
        case ViewportCommand::Focus: glfwFocusWindow(window_); break;
        case ViewportCommand::Zoom:
          if (glfwGetWindowAttrib(window_, GLFW_MAXIMIZED))
            glfwRestoreWindow(window_);
          else
            glfwMaximizeWindow(window_);
          break;
        case ViewportCommand::Close:
        case ViewportCommand::CancelClose: break;
      }
    }
  }

  void end_gl() { gl_alive_->store(false); }
  // Counts the textures made and freed.
  std::uint64_t texture_generation() const { return textures_->load(); }
  void textures_changed() { textures_->fetch_add(1); }

 protected:
  void do_hide(bool hide) override {
    if (hide) {
      glfwIconifyWindow(window_);
    } else {
      glfwRestoreWindow(window_);
      glfwShowWindow(window_);
      glfwFocusWindow(window_);
    }
  }
  void do_open_url(const std::string& url) override {
    if (opener_)
      opener_(url);
    else
      open_in_browser(url);
  }
  std::optional<std::string> do_read_clipboard() override {
    const char* text = glfwGetClipboardString(window_);
    if (text == nullptr) return std::nullopt;
    const std::size_t n = strnlen(text, CLIPBOARD_LIMIT + 1);
    return std::string(text, n);
  }
  void do_write_clipboard(const std::string& text) override { glfwSetClipboardString(window_, text.c_str()); }
  Texture do_upload(const Image& image) override {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    auto alive = gl_alive_;
    auto generation = textures_;
    generation->fetch_add(1);
    return std::make_shared<TextureData>(
        reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id)), image.width, image.height,
        [alive, generation](ImTextureID tex) {
          generation->fetch_add(1);
          // After the GL context is gone there is nothing left to free.
          if (!alive->load()) return;
          const auto name = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(tex));
          glDeleteTextures(1, &name);
        });
  }

 private:
  GLFWwindow* window_;
  std::function<void(const std::string&)> opener_;
  std::shared_ptr<std::atomic<bool>> gl_alive_;
  std::shared_ptr<std::atomic<std::uint64_t>> textures_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace

bool settle_allocator() {
  constexpr int THRESHOLD = 128 * 1024;  // glibc's defaults for both
  const bool mapped = mallopt(M_MMAP_THRESHOLD, THRESHOLD) == 1;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, THRESHOLD) == 1;
  malloc_trim(0);
  return mapped && trimmed;
}

void open_in_browser(const std::string& url) {
  // A failure to start the opener leaves nothing to show: the link simply
  // does not open, as when the browser itself fails.
  (void)host::open_url(host::world().url_opener, url);
}

std::string run(const Options& options, const Creator& creator) {
  // A prepared atlas is always taken, so that its builder has ended when
  // this returns, whether the window opened or not.
  auto take_atlas = [&options]() -> std::unique_ptr<ImFontAtlas> {
    return options.font_atlas ? options.font_atlas() : nullptr;
  };
  if (!glfwInit()) {
    take_atlas();
    return glfw_error_text();
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_name.c_str());
  GLFWwindow* win = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (win == nullptr) {
    std::string error = glfw_error_text();
    take_atlas();
    glfwTerminate();
    return error;
  }
  glfwSetWindowSizeLimits(win, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (options.icon && options.icon->valid()) {
    GLFWimage image{options.icon->width, options.icon->height, const_cast<unsigned char*>(options.icon->rgba.data())};
    glfwSetWindowIcon(win, 1, &image);
  }
  glfwMakeContextCurrent(win);
  glfwSwapInterval(1);

  // ImGui's backend chains these after its own handlers.
  glfwSetKeyCallback(win, on_key);
  glfwSetCharCallback(win, on_char);
  glfwSetMouseButtonCallback(win, on_button);
  glfwSetScrollCallback(win, on_scroll);
  glfwSetWindowFocusCallback(win, on_focus);

  // Outlives the context that shares it.
  const std::unique_ptr<ImFontAtlas> shared_atlas = take_atlas();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(shared_atlas.get());
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(win, true);
  ImGui_ImplOpenGL3_Init("#version 330");
  io.GetClipboardTextFn = capped_clipboard;
  io.ClipboardUserData = win;
  glfwSetCursorPosCallback(win, on_cursor);
  glfwSetWindowRefreshCallback(win, on_refresh);
  glfwSetFramebufferSizeCallback(win, on_resize);
  glfwSetWindowIconifyCallback(win, on_iconify);

  WindowContext ctx(win, options.open_url);
  set_current(&ctx);
  // GLFW's key codes are ImGui's key indices in this backend.
  key_sink = &ctx;
  note_press = [](Context* sink, KeyPress press) { static_cast<WindowContext*>(sink)->note_key_press(press); };
  std::unique_ptr<App> app = creator(ctx);
  // The creator may have installed fonts: upload the atlas as it is now.
  ImGui_ImplOpenGL3_DestroyDeviceObjects();
  const GLuint font_texture = create_renderer_objects(io);
  ctx.textures_changed();
  // The driver holds the atlas's pixels now; the glyphs never change while
  // the window is open, so the CPU-side copy can go.
  io.Fonts->ClearTexData();

  ctx.set_idle_interval(options.idle_interval);
  FrameRecord shown;
  bool drawn_once = false;
  bool close_next = false;
  // Frames still to come at once after the last input event, while each
  // changes what the window shows.
  int settling = 0;
  // Whether the last frame was held back for a popup being measured.
  bool held_last = false;
  auto deadline = std::chrono::steady_clock::now();
  for (;;) {
    // Sleep until the asked-for frame is due, an event arrives or another
    // thread asks for a repaint. An event seen while waiting counts as this
    // frame's input as much as one that arrives with the poll below.
    bool had_input = false;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      had_input = input_seen.exchange(false) || had_input;
      if (had_input || now >= deadline || ctx.take_repaint() || glfwWindowShouldClose(win) || close_next) break;
      glfwWaitEventsTimeout(std::chrono::duration<double>(deadline - now).count());
    }
    glfwPollEvents();
    had_input = input_seen.exchange(false) || had_input;

    ctx.begin_frame(glfwWindowShouldClose(win) || close_next);
    close_next = false;
    text::new_frame();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    app->logic(ctx);
    ctx.apply_input();
    ImGui::NewFrame();
    ctx.close_popup_on_escape();
    app->ui(ctx);
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(win, &w, &h);
    const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    if (pixels_lost.exchange(false) || options.draw_every_frame) shown.forget();
    // A popup opened by an input is measured in its first frame and shown
    // only in the next: that frame is not drawn, the next one comes at once
    // and shows the popup whole, so the click's result costs one drawn frame
    // rather than two. Once per run of frames, so a popup that stays hidden
    // never holds the window back.
    const bool held = (had_input || settling > 0) && !held_last && popup_being_sized();
    held_last = held;
    // A frame that shows exactly what the window shows already is not drawn
    // again: with nothing happening that is every frame.
    const bool drawn = !held && !shown.unchanged(*ImGui::GetDrawData(), w, h, clear, ctx.texture_generation());
    if (drawn) {
      glViewport(0, 0, w, h);
      glClearColor(clear.x, clear.y, clear.z, 1.f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      if (options.after_draw) options.after_draw(w, h);
      glfwSwapBuffers(win);
      if (!drawn_once) {
        drawn_once = true;
        // The start's transient buffers (the atlas builder's, the picture
        // decoders' on their threads, the atlas's CPU-side coverage) are free
        // now but kept by the allocator's arenas: give them back.
        (void)settle_allocator();
      }
    }

    if (options.after_frame) options.after_frame(drawn);

    ctx.carry_out();
    if (ctx.should_end()) break;
    glfwSetWindowShouldClose(win, GLFW_FALSE);
    close_next = ctx.close_pending();
    // An input event's frame is followed at once by more, until one draws
    // exactly what the frame before it drew: ImGui shows some results of an
    // input only a frame or two later (a popup or a combo's list is sized in
    // its first frame and drawn in the next; a widget drawn before the one
    // that was clicked shows the old state until the next frame). The
    // event's own frame always gets one more, as what it opened may not be
    // drawn yet. The run is bounded, so a picture that keeps changing costs
    // a few frames per input, not a frame at every turn.
    if (had_input)
      settling = SETTLE_FRAMES;
    else if (held)
      ;  // the popup's frame comes next, at once
    else if (!drawn)
      settling = 0;
    else if (settling > 0)
      --settling;
    const std::int64_t wait_ms = settling > 0 ? 0 : ctx.next_frame_ms();
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  }

  // Repaint requests from threads that outlive the window do nothing now.
  ctx.stop_signal();
  key_sink = nullptr;
  app.reset();
  ctx.end_gl();
  set_current(nullptr);
  fonts::forget(io.Fonts);
  glDeleteTextures(1, &font_texture);
  io.Fonts->SetTexID(nullptr);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(win);
  glfwTerminate();
  return {};
}

}  // namespace window
