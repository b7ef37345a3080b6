// For tests and benchmarks that use the hub in a real window under Xvfb as a
// user would: the pointer and keys moved through XTest on an X connection of
// their own, the window's pixels read back from the X server, and a record
// of the frames the loop ran, kept by the interface thread and read by the
// driving thread.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framebuffer.h"
#include "main/desktop.h"
#include "window/recorder.h"
#include "window/window.h"
#include "window_shots.h"

// Xlib last: its macros clash with names in the headers above.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "x_window.h"

namespace window_input {

using Clock = std::chrono::steady_clock;

// The window's pixels as the X server holds them (what is on screen), RGB,
// top row first.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;

  bool empty() const { return rgb.empty(); }
  unsigned at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return (unsigned{rgb[i]} << 16) | (unsigned{rgb[i + 1]} << 8) | unsigned{rgb[i + 2]};
  }
  // Every channel of the pixel at (x, y) within 2 of `hex`.
  bool near(int x, int y, unsigned hex) const {
    const unsigned p = at(x, y);
    for (int shift : {16, 8, 0}) {
      const int a = static_cast<int>((p >> shift) & 0xFF), b = static_cast<int>((hex >> shift) & 0xFF);
      if (a - b > 2 || b - a > 2) return false;
    }
    return true;
  }
  // The same pixels in the rectangle [x0, x1) × [y0, y1) as `other`.
  bool same_in(const Picture& other, int x0, int y0, int x1, int y1) const {
    if (other.width != width || other.height != height) return false;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
        if (at(x, y) != other.at(x, y)) return false;
    return true;
  }
  bool operator==(const Picture& other) const {
    return width == other.width && height == other.height && rgb == other.rgb;
  }
  // From top-row-first RGBA (a framebuffer read back).
  static Picture from_rgba(int width, int height, const std::vector<unsigned char>& rgba) {
    Picture p{width, height, {}};
    p.rgb.reserve(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) p.rgb.insert(p.rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return p;
  }
};

// The window's colour value in the picture's form.
inline unsigned hex_of(ImU32 colour) {
  return (((colour >> IM_COL32_R_SHIFT) & 0xFF) << 16) | (((colour >> IM_COL32_G_SHIFT) & 0xFF) << 8) |
         ((colour >> IM_COL32_B_SHIFT) & 0xFF);
}

// A user at the X server: finds the window by its title, moves the pointer,
// presses buttons and keys through XTest, and reads the window's pixels.
class User {
 public:
  User() : display_(XOpenDisplay(nullptr)) {
    int event = 0, error = 0, major = 0, minor = 0;
    xtest_ = display_ != nullptr && XTestQueryExtension(display_, &event, &error, &major, &minor);
  }
  ~User() {
    if (display_ == nullptr) return;
    unshare();
    XCloseDisplay(display_);
  }
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  // The X server answers and has XTest.
  bool usable() const { return xtest_; }

  // Waits until a window with this title is shown (at most `limit`).
  bool find(const std::string& title, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      window_ = x_window::find_named(display_, DefaultRootWindow(display_), title);
      XWindowAttributes a{};
      if (window_ != 0 && XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable) {
        width_ = a.width;
        height_ = a.height;
        share(a);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The pointer to (x, y) of the window.
  void move(ImVec2 at) {
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), static_cast<int>(at.x),
                          static_cast<int>(at.y), &rx, &ry, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
    XSync(display_, False);
  }
  // The left button down or up.
  void button(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  // A key down or up.
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }

  // What the X server shows of the window: through shared memory where the
  // server offers it (a read takes about a millisecond), else through the
  // connection.
  Picture picture() {
    if (shared_ != nullptr && XShmGetImage(display_, window_, shared_, 0, 0, AllPlanes))
      return from_image(*shared_, width_, height_);
    return picture(0, 0, width_, height_);
  }
  // Whether the window shows `want` exactly, compared first inside
  // [x0, x1) × [y0, y1) (where a difference is expected) and read without
  // making a picture of it: a poll that costs the X server and this thread
  // about a millisecond.
  bool shows(const Picture& want, int x0, int y0, int x1, int y1) {
    if (want.width != width_ || want.height != height_) return false;
    if (shared_ == nullptr || !XShmGetImage(display_, window_, shared_, 0, 0, AllPlanes) ||
        shared_->bits_per_pixel != 32 || shared_->byte_order != LSBFirst || shared_->red_mask != 0xff0000 ||
        shared_->green_mask != 0xff00 || shared_->blue_mask != 0xff)
      return picture() == want;
    auto same = [&](int ya, int yb, int xa, int xb) {
      for (int y = std::max(ya, 0); y < std::min(yb, height_); ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(shared_->data) +
                          static_cast<std::size_t>(y) * static_cast<std::size_t>(shared_->bytes_per_line);
        const unsigned char* expected = want.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 3;
        for (int x = std::max(xa, 0); x < std::min(xb, width_); ++x) {
          const unsigned char* px = row + static_cast<std::size_t>(x) * 4;
          const unsigned char* e = expected + static_cast<std::size_t>(x) * 3;
          if (px[2] != e[0] || px[1] != e[1] || px[0] != e[2]) return false;
        }
      }
      return true;
    };
    return same(y0, y1, x0, x1) && same(0, height_, 0, width_);
  }

  // What it shows of the rectangle of this size at (x, y).
  Picture picture(int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, window_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    Picture p = from_image(*image, width, height);
    XDestroyImage(image);
    return p;
  }

 private:
  static Picture from_image(XImage& image, int width, int height) {
    Picture p{width, height, {}};
    p.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    const bool plain = image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
                       image.green_mask == 0xff00 && image.blue_mask == 0xff;
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const unsigned char*>(image.data) +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(image.bytes_per_line);
      for (int x = 0; x < width; ++x) {
        if (plain) {  // B, G, R, X
          const unsigned char* px = row + static_cast<std::size_t>(x) * 4;
          p.rgb[i++] = px[2];
          p.rgb[i++] = px[1];
          p.rgb[i++] = px[0];
        } else {
          const unsigned long pixel = XGetPixel(&image, x, y);
          p.rgb[i++] = static_cast<unsigned char>((pixel & image.red_mask) >> 16);
          p.rgb[i++] = static_cast<unsigned char>((pixel & image.green_mask) >> 8);
          p.rgb[i++] = static_cast<unsigned char>(pixel & image.blue_mask);
        }
      }
    }
    return p;
  }

  // An image in memory shared with the server, of the window's size.
  void share(const XWindowAttributes& a) {
    unshare();
    if (!XShmQueryExtension(display_)) return;
    shared_ = XShmCreateImage(display_, a.visual, static_cast<unsigned>(a.depth), ZPixmap, nullptr, &segment_,
                              static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
    if (shared_ == nullptr) return;
    segment_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(shared_->bytes_per_line) * static_cast<std::size_t>(shared_->height),
                            IPC_CREAT | 0600);
    void* memory = segment_.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(segment_.shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
      if (segment_.shmid >= 0) shmctl(segment_.shmid, IPC_RMID, nullptr);
      XDestroyImage(shared_);
      shared_ = nullptr;
      return;
    }
    segment_.shmaddr = shared_->data = static_cast<char*>(memory);
    segment_.readOnly = False;
    XShmAttach(display_, &segment_);
    XSync(display_, False);
    // Gone with the last detach, whatever ends this process.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
  }
  void unshare() {
    if (shared_ == nullptr) return;
    XShmDetach(display_, &segment_);
    XSync(display_, False);
    shmdt(segment_.shmaddr);
    shared_->data = nullptr;
    XDestroyImage(shared_);
    shared_ = nullptr;
  }

  Display* display_ = nullptr;
  bool xtest_ = false;
  Window window_ = 0;
  int width_ = 0, height_ = 0;
  XImage* shared_ = nullptr;
  XShmSegmentInfo segment_{};
};

// The frames the loop ran, as the interface thread saw them.
struct Frames {
  std::uint64_t started = 0;    // frames whose logic ran
  std::uint64_t ended = 0;      // frames that ended (drawn or not)
  std::uint64_t last_drawn = 0;  // the number of the last frame drawn
  Clock::time_point last_drawn_at;  // when its buffers were swapped
  bool last_ended_drawn = false;
  std::uint64_t pressed_in = 0;   // the last frame that saw the left button go down
  std::uint64_t released_in = 0;  // ... go up
  std::uint64_t escape_in = 0;    // ... Escape go down
  std::vector<window::WidgetRecord> widgets;  // of the last frame that ended
  Picture drawn;  // the last drawn frame's pixels (when kept)

  const window::WidgetRecord* find(std::string_view label, std::string_view kind = {}) const {
    for (const window::WidgetRecord& w : widgets)
      if (w.label == label && (kind.empty() || w.kind == kind)) return &w;
    return nullptr;
  }
  // The loop has come to rest after the frame `after`: a later frame ended
  // without drawing (it would have drawn what the window shows), and none is
  // running.
  bool at_rest_after(std::uint64_t after) const {
    return ended > after && ended == started && !last_ended_drawn;
  }
};

// The record of the frames: the widgets of every frame and the input each
// saw, and with `keep_pixels` the pixels of every drawn frame. The window's
// hooks and the Watched app below fill it on the interface thread; a driving
// thread reads it.
class Record {
 public:
  // Sets the window's hooks that fill the record.
  void hook(window::Options& options, bool keep_pixels) {
    options.after_draw = [this, keep_pixels](int w, int h) {
      if (!keep_pixels) return;
      Picture p = Picture::from_rgba(w, h, gl_test::read_framebuffer(w, h));
      std::lock_guard lock(mutex_);
      frames_.drawn = std::move(p);
    };
    options.after_frame = [this](bool drawn) {
      {
        std::lock_guard lock(mutex_);
        ++frames_.ended;
        frames_.last_ended_drawn = drawn;
        if (drawn) {
          frames_.last_drawn = frames_.ended;
          frames_.last_drawn_at = Clock::now();
        }
        frames_.widgets = recorder.widgets();
      }
      changed_.notify_all();
    };
  }

  // Notes a frame's start, with the input that the backend read for it
  // (ImGui still holds how long each button and key was down at the last
  // frame).
  void frame_started() {
    const ImGuiIO& io = ImGui::GetIO();
    const int escape = io.KeyMap[ImGuiKey_Escape];
    std::lock_guard lock(mutex_);
    ++frames_.started;
    if (io.MouseDown[0] && io.MouseDownDuration[0] < 0) frames_.pressed_in = frames_.started;
    if (!io.MouseDown[0] && io.MouseDownDuration[0] >= 0) frames_.released_in = frames_.started;
    if (escape >= 0 && io.KeysDown[escape] && io.KeysDownDuration[escape] < 0) frames_.escape_in = frames_.started;
  }

  // The record now.
  Frames now() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Waits until `ready` holds for the record (at most `limit`); the record
  // then, or nothing.
  std::optional<Frames> wait(const std::function<bool(const Frames&)>& ready, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return ready(frames_); })) return std::nullopt;
    return frames_;
  }

  // The interface thread's widget recorder.
  window::Recorder recorder;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Frames frames_;
};

// The Desktop with its frames noted in a Record.
class Watched final : public window::App {
 public:
  Watched(std::unique_ptr<Desktop> desktop, Record& record) : desktop_(std::move(desktop)), record_(record) {}
  ~Watched() override {
    if (window::Recorder::active() == &record_.recorder) window::Recorder::set_active(nullptr);
  }

  Desktop& desktop() { return *desktop_; }

  void logic(window::Context& ctx) override {
    window::Recorder::set_active(&record_.recorder);
    record_.frame_started();
    desktop_->logic(ctx);
  }
  void ui(window::Context& ctx) override {
    record_.recorder.begin_frame();
    desktop_->ui(ctx);
    record_.recorder.end_frame();
  }

 private:
  std::unique_ptr<Desktop> desktop_;
  Record& record_;
};

// Runs the Desktop signed in with a fake account, past its first checks,
// on Home unless `prepare` says otherwise, in a window with these options,
// its frames recorded (with `keep_pixels` the pixels of each drawn frame);
// `drive` runs on a thread of its own and the hub quits when it returns.
inline void run_hub(window::Options options, bool keep_pixels, const std::function<void(DesktopHooks&)>& hooks_for,
                    const std::function<void(Desktop&)>& prepare,
                    const std::function<void(Record&, const window::RepaintHandle&)>& drive) {
  window_test::SignedInPeer peer(native_auth::Account{"emp-7", "Kanya Srisuk"});
  Record record;
  record.hook(options, keep_pixels);
  std::thread driver;
  const std::string error = window::run(options, [&](window::Context& ctx) {
    DesktopHooks hooks = window_test::signed_in_hooks(peer);
    hooks.check_fonts = [] { return packages::Result<bool>(true); };
    if (hooks_for) hooks_for(hooks);
    auto desktop = std::make_unique<Desktop>(ctx, std::nullopt, std::move(hooks));
    desktop->font_check_started = true;
    desktop->fonts_installed = true;
    desktop->refreshed = true;
    if (prepare) prepare(*desktop);
    // The menu's handler is for any thread; the Desktop is not.
    driver = std::thread([&record, repaint = ctx.repaint_handle(), quit = desktop->menu->handler(), &drive] {
      drive(record, repaint);
      quit.clicked("quit");
    });
    return std::make_unique<Watched>(std::move(desktop), record);
  });
  if (driver.joinable()) driver.join();
  EXPECT_EQ(error, "");
}

}  // namespace window_input
