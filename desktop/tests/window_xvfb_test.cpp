// The real window under Xvfb with Mesa: the program's window, the loop's
// sleeping and waking, the panel fill read back from the framebuffer, the
// font texture that the frames draw with, and a screenshot of Thai text in
// the stock widgets kept as a test artifact.
#include <gtest/gtest.h>
#include <imgui.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "framebuffer.h"
#include "window/fonts.h"
#include "window/gui.h"
#include "window/style.h"
#include "window/widgets.h"
#include "window/window.h"

// Xlib last: its macros clash with names in the headers above.
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "x_window.h"


extern char** environ;


namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct XWin {
  Window id = 0;
  int width = 0, height = 0;
  long min_width = -1, min_height = -1;
};

using x_window::find_named;

XWin inspect(Display* d, const char* name) {
  XWin out;
  out.id = find_named(d, DefaultRootWindow(d), name);
  if (out.id == 0) return out;
  XWindowAttributes a{};
  XGetWindowAttributes(d, out.id, &a);
  out.width = a.width;
  out.height = a.height;
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(d, out.id, &hints, &supplied) && (hints.flags & PMinSize)) {
    out.min_width = hints.min_width;
    out.min_height = hints.min_height;
  }
  return out;
}

std::string artifacts() {
  std::filesystem::create_directories(TOVANA_ARTIFACTS_DIR);
  return TOVANA_ARTIFACTS_DIR;
}

// The stock widgets with Thai text, for the screenshot.
void thai_page(bool spin) {
  namespace fonts = window::fonts;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(vp->WorkSize);
  ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_MenuBar);
  if (ImGui::BeginMenuBar()) {
    if (gui::begin_menu("ไฟล์ที่ใช้")) ImGui::EndMenu();
    gui::begin_menu("ช่วยเหลือ");
    ImGui::EndMenuBar();
  }
  for (float size : {14.0f, 17.0f}) {
    fonts::Use use(fonts::Family::Proportional, size);
    gui::text("ที่ ปี่ น้ำ ญุ ฐู ป่ ปั้น ฟื้น ที่นี่ กำลังดาวน์โหลด ยังติดตั้งไม่สำเร็จ Tovana Desktop 0.1.15");
  }
  for (float size : {25.0f, 28.0f}) {
    fonts::Use use(fonts::Family::Display, size);
    gui::text("ยินดีต้อนรับ ที่ ปี่ น้ำ ฟื้นฟู ปั๊ม");
  }
  gui::button("เข้าสู่ระบบด้วย LINE");
  ImGui::SameLine();
  widgets::ButtonStyle primary;
  primary.fill = window::style::rgb(0x82d9ff);
  primary.text_colour = window::style::rgb(0x081c2d);
  primary.family = fonts::Family::Display;
  primary.font_size = 14;
  primary.min_size = ImVec2(76, 33);
  widgets::button("เปิดหน้าเข้าสู่ระบบอีกครั้ง", primary);
  ImGui::SameLine();
  if (spin) widgets::spinner();  // it asks for frames while shown
  ImGui::SetNextItemWidth(260);
  if (gui::begin_combo("แอป", "ปี่พาทย์ น้ำใจ")) ImGui::EndCombo();
  gui::collapsing_header("ข้อมูลและงานเดิมของคุณยังอยู่ในเครื่อง", ImGuiTreeNodeFlags_DefaultOpen);
  gui::selectable("ติดตั้งฟอนต์ไทย 34 ตระกูลแล้ว", true);
  gui::text_wrapped(
      "เข้าสู่ระบบเพื่อจัดการแอป ดูรุ่นที่ติดตั้ง และเริ่มงานต่อ ระบบตรวจสอบสิทธิ์กับ HR โดยอัตโนมัติ "
      "ข้อมูลและงานเดิมของคุณยังอยู่ในเครื่องน้ำใจไมตรีที่ดีงามปี่พาทย์",
      300);
  gui::progress_bar(0.5f, ImVec2(300, 0), "49% · 10.7 / 21.4 MB");
  ImGui::End();
  // A menu's items, drawn open in a popup-like window.
  ImGui::SetNextWindowPos(ImVec2(640, 90));
  ImGui::Begin("##menu", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
  gui::menu_item("หน้าหลัก", "Ctrl+1");
  gui::menu_item("ตรวจหาอัปเดต", "Ctrl+R");
  gui::menu_item("ปิดหน้าต่าง", "Ctrl+W", false, false);
  ImGui::End();
}

class ProbeApp : public window::App {
 public:
  ProbeApp() {
    window::fonts::install();
    window::style::install();
  }
  void logic(window::Context& ctx) override {
    const auto now = Clock::now();
    ++frame;
    if (frame <= 5) {
      ctx.request_repaint();
    } else if (frame == 6) {
      // From here on nothing asks for frames but a worker thread.
      woken_at = now;
      auto handle = ctx.repaint_handle();
      worker = std::thread([handle] {
        std::this_thread::sleep_for(200ms);
        handle.request();
      });
    } else if (frame == 7) {
      wake_delay = now - woken_at;
      idle_from = now;
    } else if (frame == 8) {
      idle_gap = now - idle_from;
      Display* d = XOpenDisplay(nullptr);
      if (d != nullptr) {
        x = inspect(d, "Window Probe Thai");
        XCloseDisplay(d);
      }
      ctx.send(window::ViewportCommand::Close);
    }
  }
  void ui(window::Context&) override { thai_page(spin); }
  bool spin = true;
  ~ProbeApp() override {
    if (worker.joinable()) worker.join();
  }

  int frame = 0;
  Clock::time_point woken_at, idle_from;
  Clock::duration wake_delay{}, idle_gap{};
  std::thread worker;
  XWin x;
};

TEST(RealWindow, DrawsThaiSleepsAndWakesOnRequest) {
  window::Options options;
  options.title = "Window Probe Thai";
  options.app_name = "Window Probe";
  options.width = 1000;
  options.height = 620;
  options.min_width = 800;
  options.min_height = 600;
  options.draw_every_frame = true;  // the fifth frame is read back
  int frames_drawn = 0;
  std::array<unsigned char, 4> corner{};
  std::vector<unsigned char> shot;
  int shot_w = 0, shot_h = 0;
  options.after_draw = [&](int w, int h) {
    if (++frames_drawn != 5) return;
    glReadPixels(w - 4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner.data());
    shot = gl_test::read_framebuffer(w, h);
    shot_w = w;
    shot_h = h;
  };
  ProbeApp* probe = nullptr;
  const std::string error = window::run(options, [&](window::Context&) {
    auto app = std::make_unique<ProbeApp>();
    probe = app.get();
    return app;
  });
  ASSERT_EQ(error, "");
  (void)probe;
  // The panel fill #090d17 in the corner the widgets leave empty.
  EXPECT_NEAR(corner[0], 0x09, 1);
  EXPECT_NEAR(corner[1], 0x0d, 1);
  EXPECT_NEAR(corner[2], 0x17, 1);
  ASSERT_GT(shot_w, 0);
  EXPECT_TRUE(gl_test::write_png(artifacts() + "/window_thai_widgets.png", shot_w, shot_h, shot));
}

TEST(RealWindow, IdlesUntilAskedAndWakesForOtherThreads) {
  window::Options options;
  options.title = "Window Probe Thai";
  options.app_name = "Window Probe";
  options.width = 900;
  options.height = 650;
  options.min_width = 800;
  options.min_height = 600;
  Clock::duration wake{}, idle{};
  XWin x;
  const std::string error = window::run(options, [&](window::Context&) {
    struct Keep : ProbeApp {
      Clock::duration *wake, *idle;
      XWin* x;
      ~Keep() override {
        *wake = wake_delay;
        *idle = idle_gap;
        *x = ProbeApp::x;
      }
    };
    auto app = std::make_unique<Keep>();
    app->spin = false;
    app->wake = &wake;
    app->idle = &idle;
    app->x = &x;
    return app;
  });
  ASSERT_EQ(error, "");
  // The worker's request woke the loop long before the 1 s idle frame.
  EXPECT_GE(wake, 150ms);
  EXPECT_LT(wake, 700ms);
  // With nothing asked for, the loop slept about a second.
  EXPECT_GE(idle, 700ms);
  ASSERT_NE(x.id, 0u);
  EXPECT_EQ(x.width, 900);
  EXPECT_EQ(x.height, 650);
  EXPECT_EQ(x.min_width, 800);
  EXPECT_EQ(x.min_height, 600);
}

// An idle window still runs its frames but draws only those that change what
// it shows; what it shows stays right.
TEST(RealWindow, DrawsOnlyFramesThatChangeWhatItShows) {
  struct Static : window::App {
    int frame = 0;
    std::string label = "หน้าหลัก";
    window::Texture texture;
    std::vector<int> drawn;          // frames drawn
    std::array<unsigned char, 4> image_pixel{};  // read back in the last drawn frame
    static window::Image plain(unsigned char r, unsigned char g, unsigned char b) {
      window::Image image;
      image.width = image.height = 8;
      for (int i = 0; i < 64; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, 255});
      return image;
    }
    Static() {
      window::fonts::install();
      window::style::install();
    }
    void logic(window::Context& ctx) override {
      ++frame;
      if (frame == 1) texture = ctx.upload_texture(plain(255, 0, 0));
      if (frame == 6) label = "อัปเดต";
      if (frame == 9) {
        // Freed and made again: GL may hand out the same name for it.
        texture.reset();
        texture = ctx.upload_texture(plain(0, 0, 255));
      }
      if (frame == 12) ctx.send(window::ViewportCommand::Close);
      ctx.request_repaint();
    }
    void ui(window::Context&) override {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("##static", nullptr, ImGuiWindowFlags_NoDecoration);
      gui::text(label.c_str());
      ImGui::SetCursorPos(ImVec2(100, 100));
      ImGui::Image(texture->id(), ImVec2(40, 40));
      ImGui::End();
    }
  };
  window::Options options;
  options.title = "Window Probe Static";
  options.app_name = "Window Probe";
  options.width = 800;
  options.height = 600;
  Static* app = nullptr;
  std::vector<int> drawn;
  std::array<unsigned char, 4> pixel{};
  options.after_draw = [&](int, int h) {
    drawn.push_back(app->frame);
    glReadPixels(120, h - 120, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  };
  int frames = 0;
  const std::string error = window::run(options, [&](window::Context&) {
    auto made = std::make_unique<Static>();
    app = made.get();
    struct Counted : window::App {
      std::unique_ptr<Static> inner;
      int* frames;
      void logic(window::Context& ctx) override {
        ++*frames;
        inner->logic(ctx);
      }
      void ui(window::Context& ctx) override { inner->ui(ctx); }
    };
    auto counted = std::make_unique<Counted>();
    counted->inner = std::move(made);
    counted->frames = &frames;
    return counted;
  });
  ASSERT_EQ(error, "");
  EXPECT_GE(frames, 12);  // the close goes through in the frame after it is sent
  auto was_drawn = [&](int frame) { return std::find(drawn.begin(), drawn.end(), frame) != drawn.end(); };
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.front(), 1);
  for (int frame : {6, 9}) EXPECT_TRUE(was_drawn(frame)) << "frame " << frame;
  for (int frame : {4, 5, 7, 8, 10, 11, 12}) EXPECT_FALSE(was_drawn(frame)) << "frame " << frame;
  // The last drawn frame shows the second texture.
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[2], 255);
}

// The program's start: the atlas built on a thread while the window opens is
// the one the context uses, and installing the fonts finds them there.
TEST(RealWindow, UsesTheAtlasBuiltAheadOfTheWindow) {
  window::fonts::prepare();
  window::Options options;
  options.title = "Window Probe Prepared";
  options.app_name = "Window Probe";
  options.width = 800;
  options.height = 600;
  const ImFontAtlas* given = nullptr;
  options.font_atlas = [&] {
    std::unique_ptr<ImFontAtlas> atlas = window::fonts::take_prepared();
    given = atlas.get();
    return atlas;
  };
  const ImFontAtlas* used = nullptr;
  bool installed = false;
  const ImFont* default_font = nullptr;
  std::optional<window::fonts::Info> default_info;
  std::size_t glyphs = 0;
  const std::string error = window::run(options, [&](window::Context&) {
    struct Once : window::App {
      void logic(window::Context& ctx) override { ctx.send(window::ViewportCommand::Close); }
      void ui(window::Context&) override { gui::text("ที่นี่ กำลังดาวน์โหลด"); }
    };
    used = ImGui::GetIO().Fonts;
    window::fonts::install();
    installed = window::fonts::installed();
    default_font = ImGui::GetIO().FontDefault;
    if (const window::fonts::Info* info = window::fonts::info(default_font)) default_info = *info;
    glyphs = static_cast<std::size_t>(default_font ? default_font->Glyphs.Size : 0);
    return std::make_unique<Once>();
  });
  ASSERT_EQ(error, "");
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(used, given);
  EXPECT_TRUE(installed);
  ASSERT_TRUE(default_info);
  EXPECT_EQ(default_info->family, window::fonts::Family::Proportional);
  EXPECT_EQ(default_info->size, 14);
  EXPECT_GT(glyphs, 1000u);  // the shaped Thai placements are in it
  // Taken once: the next window builds its own.
  EXPECT_EQ(window::fonts::take_prepared(), nullptr);
}

// A GL texture as the driver holds it.
struct TextureShape {
  bool exists = false;
  GLint format = 0, width = 0, height = 0;
  std::array<GLint, 4> swizzle{};
};

TextureShape shape_of(ImTextureID id) {
  TextureShape out;
  const auto name = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id));
  out.exists = name != 0 && glIsTexture(name);
  if (!out.exists) return out;
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, name);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &out.format);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &out.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &out.height);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, out.swizzle.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  return out;
}

// The textures that the frame's draw commands use.
std::set<ImTextureID> drawn_textures() {
  std::set<ImTextureID> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int n = 0; data != nullptr && n < data->CmdListsCount; ++n)
    for (const ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) out.insert(cmd.TextureId);
  return out;
}

// Draws the same Thai text for a few frames, asking for each.
struct TextFrames : window::App {
  int frame = 0;
  TextFrames() {
    window::fonts::install();
    window::style::install();
  }
  void logic(window::Context& ctx) override {
    ++frame;
    if (frame == 4) ctx.send(window::ViewportCommand::Close);
    ctx.request_repaint();
  }
  void ui(window::Context&) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("##text", nullptr, ImGuiWindowFlags_NoDecoration);
    gui::text("ที่นี่ กำลังดาวน์โหลด ยินดีต้อนรับ ปี่ น้ำ");
    ImGui::End();
  }
};

// The window of the TextFrames tests.
window::Options text_frames_window() {
  window::Options options;
  options.title = "Window Probe Font Texture";
  options.app_name = "Window Probe";
  options.width = 800;
  options.height = 600;
  return options;
}

// The frames draw their text from the atlas's one-channel texture, read as
// white with the coverage as alpha, and that texture stays the atlas's
// after the first frame: a renderer backend that makes a font texture of
// its own (as later ImGui backends do when theirs is 0) shows here.
TEST(RealWindow, DrawsTextFromTheUploadedOneChannelFontTexture) {
  window::Options options = text_frames_window();
  options.draw_every_frame = true;
  std::vector<ImTextureID> named;  // by the atlas, after each drawn frame
  std::vector<std::set<ImTextureID>> used;
  TextureShape first{};
  int atlas_width = 0, atlas_height = 0;
  options.after_draw = [&](int, int) {
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (named.empty()) {
      first = shape_of(atlas->TexID);
      atlas_width = atlas->TexWidth;
      atlas_height = atlas->TexHeight;
    }
    named.push_back(atlas->TexID);
    used.push_back(drawn_textures());
  };
  const std::string error =
      window::run(options, [](window::Context&) { return std::make_unique<TextFrames>(); });
  ASSERT_EQ(error, "");
  ASSERT_GE(named.size(), 3u);
  ASSERT_TRUE(first.exists) << "the atlas names no texture in the first frame";
  EXPECT_EQ(first.format, GL_R8) << "the font texture is not the one-channel upload: has the backend made its own?";
  EXPECT_EQ(first.width, atlas_width);
  EXPECT_EQ(first.height, atlas_height);
  EXPECT_EQ(first.swizzle, (std::array<GLint, 4>{GL_ONE, GL_ONE, GL_ONE, GL_RED}));
  for (std::size_t i = 0; i < named.size(); ++i) {
    SCOPED_TRACE("drawn frame " + std::to_string(i + 1));
    EXPECT_EQ(named[i], named[0]) << "the font texture changed after the first frame";
    EXPECT_TRUE(used[i].count(named[0])) << "the frame's text is not drawn from the font texture";
  }
}

// The hub program started in its own process, with a connection to the
// display; a program still running at the end of the test is stopped.
class RunningProgram {
 public:
  RunningProgram() : display_(XOpenDisplay(nullptr)) {
    char* argv[] = {const_cast<char*>(TOVANA_DESKTOP_EXE), nullptr};
    if (posix_spawn(&pid_, TOVANA_DESKTOP_EXE, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~RunningProgram() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status_, 0);
    }
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0 && display_ != nullptr; }
  Display* display() const { return display_; }

  // The program's window, once it is there with its size limits (they
  // follow the window's creation); id 0 when none appears within 20 s.
  XWin window() const {
    XWin x;
    for (auto until = Clock::now() + 20s; Clock::now() < until && (x.id == 0 || x.min_width < 0);
         std::this_thread::sleep_for(50ms))
      x = inspect(display_, "Tovana Desktop");
    return x;
  }

  // Whether the program ends within `limit`.
  bool ends_within(Clock::duration limit) {
    for (auto until = Clock::now() + limit; !ended_ && Clock::now() < until; std::this_thread::sleep_for(50ms))
      ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
    return ended_;
  }
  // The wait status, once ended.
  int status() const { return status_; }

 private:
  Display* display_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

TEST(Program, OpensItsWindowAndHidesInsteadOfClosing) {
  RunningProgram program;
  ASSERT_TRUE(program.started());
  Display* d = program.display();
  const XWin x = program.window();
  ASSERT_NE(x.id, 0u) << "no window titled Tovana Desktop";
  EXPECT_EQ(x.width, 1280);
  EXPECT_EQ(x.height, 850);
  EXPECT_EQ(x.min_width, 800);
  EXPECT_EQ(x.min_height, 600);
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(d, x.id, &hint));
  EXPECT_STREQ(hint.res_class, "Tovana Desktop");
  XFree(hint.res_name);
  XFree(hint.res_class);
  // The window manager's close: WM_DELETE_WINDOW. The hub hides instead of
  // ending (only Quit ends it), so the program and its window stay.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = x.id;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, x.id, False, NoEventMask, &ev);
  XFlush(d);
  EXPECT_FALSE(program.ends_within(2s)) << "the program ended on a close";
  EXPECT_NE(inspect(d, "Tovana Desktop").id, 0u);
}

// Sends one key event with the given modifier state to a window.
void send_key(Display* d, Window w, int type, KeySym sym, unsigned int state) {
  XEvent ev{};
  ev.xkey.type = type;
  ev.xkey.display = d;
  ev.xkey.window = w;
  ev.xkey.root = DefaultRootWindow(d);
  ev.xkey.subwindow = None;
  ev.xkey.time = CurrentTime;
  ev.xkey.same_screen = True;
  ev.xkey.state = state;
  ev.xkey.keycode = XKeysymToKeycode(d, sym);
  XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
  XFlush(d);
  std::this_thread::sleep_for(100ms);
}

// Quit from the keyboard ends the program itself with status 0, not only its
// window loop.
TEST(Program, QuitEndsTheProgramWithStatusZero) {
  RunningProgram program;
  ASSERT_TRUE(program.started());
  Display* d = program.display();
  const XWin x = program.window();
  ASSERT_NE(x.id, 0u) << "no window titled Tovana Desktop";
  // Keys still on their way when the program has ended meet a window that
  // is gone: that error is expected.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // Ctrl+Q, again every second until the program ends: the first keys may
  // come before the window takes them.
  bool ended = false;
  for (auto until = Clock::now() + 60s; Clock::now() < until && !ended;) {
    send_key(d, x.id, KeyPress, XK_Control_L, 0);
    send_key(d, x.id, KeyPress, XK_q, ControlMask);
    send_key(d, x.id, KeyRelease, XK_q, ControlMask);
    send_key(d, x.id, KeyRelease, XK_Control_L, ControlMask);
    ended = program.ends_within(1s);
  }
  ASSERT_TRUE(ended) << "Ctrl+Q did not end the program";
  ASSERT_TRUE(WIFEXITED(program.status())) << "the program was ended by a signal";
  EXPECT_EQ(WEXITSTATUS(program.status()), 0);
}

}  // namespace
