// The headless harness, the widget recorder, the context's commands and the
// widgets, driven the way the shell's tests drive them.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <thread>

#include "lone_fork.h"
#include "window/fonts.h"
#include "window/frame_record.h"
#include "window/gui.h"
#include "window/headless.h"
#include "window/style.h"
#include "window/text.h"
#include "window/textures.h"
#include "window/widgets.h"
#include "window/window.h"

#include <imgui_internal.h>
#include <stb_image_resize.h>

namespace {

using namespace window;

// Whether a block larger than all the free memory of the arenas, allocated
// after a far larger block was freed, is mapped of its own (and so goes back
// to the system when freed).
bool mapped_after_a_large_free() {
  const std::size_t size = mallinfo2().fordblks + (1u << 20);
  void* large = std::malloc(size * 4);
  if (large == nullptr) return false;
  static_cast<volatile char*>(large)[0] = 1;
  std::free(large);
  const std::size_t before = mallinfo2().hblks;
  void* block = std::malloc(size);
  if (block == nullptr) return false;
  static_cast<volatile char*>(block)[0] = 1;
  const bool mapped = mallinfo2().hblks == before + 1;
  std::free(block);
  return mapped;
}

// In children: by default freeing a large block raises the threshold for
// mapped blocks, so a later smaller block comes from an arena whose freed
// pages stay resident; once the allocator is settled it is mapped. The
// children allocate, so they are forked only while no other thread runs.
TEST(SettledAllocator, KeepsLargeBlocksMapped) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
#endif
  auto child = [](bool settled) {
    const pid_t pid = host_test::lone_fork("an allocating child");
    if (pid < 0) return -1;
    if (pid == 0) {
      if (settled && !settle_allocator()) ::_exit(3);
      ::_exit(mapped_after_a_large_free() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(child(false), 1);  // the default, which the window does not keep
  EXPECT_EQ(child(true), 0);
}

// A small application: a counter button, a disabled button, a menu, a text
// field, and logic that turns close requests into hiding unless quitting.
struct TestApp : App {
  int clicks = 0;
  bool quitting = false;
  std::string field;
  std::vector<InputEvent> to_inject;
  bool focus = false;
  void logic(Context& ctx) override {
    for (auto& e : to_inject) ctx.inject(e);
    to_inject.clear();
    if (focus) ctx.request_focus("ค้นหา");
    focus = false;
    if (ctx.close_requested()) {
      if (quitting)
        ctx.send(ViewportCommand::Close);
      else {
        ctx.send(ViewportCommand::CancelClose);
        ctx.hide_application();
      }
    }
    ctx.request_repaint_after(std::chrono::milliseconds(200));
  }
  void ui(Context&) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_MenuBar);
    if (ImGui::BeginMenuBar()) {
      if (gui::begin_menu("ไฟล์")) {
        gui::menu_item("เปิด", "Ctrl+O");
        ImGui::EndMenu();
      }
      ImGui::EndMenuBar();
    }
    if (gui::button("กดที่นี่")) ++clicks;
    ImGui::BeginDisabled();
    gui::button("ปิดใช้งาน");
    ImGui::EndDisabled();
    gui::input_text("ค้นหา", &field);
    ImGui::End();
  }
};

TEST(Harness, FindsAndClicksWidgetsByLabel) {
  Harness h;
  TestApp app;
  h.frame(app);
  const WidgetRecord* b = h.find("กดที่นี่", "button");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->enabled);
  EXPECT_GT(b->width(), 20);
  EXPECT_EQ(b->text_colour, style::visuals().text);
  EXPECT_EQ(b->fill_colour, style::visuals().inactive.fill);
  const WidgetRecord* off = h.find("ปิดใช้งาน");
  ASSERT_NE(off, nullptr);
  EXPECT_FALSE(off->enabled);
  EXPECT_TRUE(h.click(app, "กดที่นี่"));
  EXPECT_EQ(app.clicks, 1);
  EXPECT_TRUE(h.click(app, "ปิดใช้งาน"));
  EXPECT_EQ(app.clicks, 1);  // disabled: no click
  EXPECT_FALSE(h.click(app, "ไม่มีปุ่มนี้"));
  // The menu opens on a click and shows its item.
  ASSERT_TRUE(h.click(app, "ไฟล์", "menu"));
  ASSERT_NE(h.find("เปิด", "menu_item"), nullptr);
}

// Escape closes the innermost open popup (a combo's list, a menu, a menu's
// submenu) and is spent on it; with none open it reaches the page as before.
TEST(Harness, EscapeClosesTheInnermostPopupAndOnlyThat) {
  struct Popups : App {
    bool press_escape = false;
    int escapes_seen = 0;  // by the page, through ImGui and the frame's presses
    int presses_listed = 0;
    void logic(Context& ctx) override {
      if (press_escape) ctx.inject({InputEvent::Kind::Key, "", ImGuiKey_Escape, MOD_NONE});
      press_escape = false;
    }
    void ui(Context& ctx) override {
      if (ImGui::IsKeyPressed(ImGui::GetIO().KeyMap[ImGuiKey_Escape], false)) ++escapes_seen;
      for (const KeyPress& press : ctx.key_presses())
        if (press.is(ImGuiKey_Escape)) ++presses_listed;
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_MenuBar);
      if (ImGui::BeginMenuBar()) {
        if (gui::begin_menu("ไฟล์")) {
          if (gui::begin_menu("ล่าสุด")) {
            gui::menu_item("งานเก่า");
            ImGui::EndMenu();
          }
          ImGui::EndMenu();
        }
        ImGui::EndMenuBar();
      }
      ImGui::SetNextItemWidth(200);
      if (gui::begin_combo("แอป", "Tovana Photo")) {
        gui::selectable("Tovana Photo", true);
        gui::selectable("Tovana Film", false);
        ImGui::EndCombo();
      }
      if (gui::button("ลบ")) ImGui::OpenPopup("ยืนยัน");
      ImGui::SetNextWindowPos(ImVec2(300, 200));
      if (ImGui::BeginPopupModal("ยืนยัน", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::SetNextItemWidth(200);
        if (gui::begin_combo("ขนาด", "เล็ก")) {
          gui::selectable("เล็ก", true);
          gui::selectable("ใหญ่", false);
          ImGui::EndCombo();
        }
        if (gui::button("ยกเลิก")) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
      }
      ImGui::End();
    }
  };
  auto popups = [] { return static_cast<int>(GImGui->OpenPopupStack.Size); };
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> clicks;  // label, kind
    int open_before, open_after;
    int seen;  // escapes the page saw
  };
  const Case cases[] = {
      {"a combo's list", {{"แอป", "combo"}}, 1, 0, 0},
      {"a menu", {{"ไฟล์", "menu"}}, 1, 0, 0},
      {"a submenu, its menu staying", {{"ไฟล์", "menu"}, {"ล่าสุด", "menu"}}, 2, 1, 0},
      {"nothing open", {}, 0, 0, 1},
      // A modal is left to its own buttons; the page sees the press.
      {"a modal", {{"ลบ", "button"}}, 1, 1, 1},
      {"a combo's list over a modal, the modal staying", {{"ลบ", "button"}, {"ขนาด", "combo"}}, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Popups app;
    h.frame(app);
    for (const auto& [label, kind] : c.clicks) {
      ASSERT_TRUE(h.click(app, label, kind));
      h.frame(app);  // a popup is drawn from its second frame
    }
    // Away from the menus: a menu over its entry would open again.
    h.move_mouse(ImVec2(900, 700));
    h.frame(app);
    ASSERT_EQ(popups(), c.open_before);
    app.press_escape = true;
    h.frame(app);
    EXPECT_EQ(popups(), c.open_after);
    EXPECT_EQ(app.escapes_seen, c.seen);
    EXPECT_EQ(app.presses_listed, c.seen);
    h.frame(app);
    EXPECT_EQ(popups(), c.open_after) << "the press is not seen again";
    EXPECT_EQ(app.escapes_seen, c.seen);
  }
}

TEST(Harness, CloseRequestsBecomeHidingUntilQuit) {
  Harness h;
  TestApp app;
  h.frame(app);
  h.press_close();
  EXPECT_TRUE(h.frame(app));
  EXPECT_TRUE(h.hidden());
  EXPECT_FALSE(h.ended());
  app.quitting = true;
  h.press_close();
  EXPECT_FALSE(h.frame(app));
  EXPECT_TRUE(h.ended());
}

TEST(Harness, CloseCommandRaisesARequestInTheNextFrame) {
  Harness h;
  struct Quit : App {
    int frame = 0;
    bool saw_request = false;
    void logic(Context& ctx) override {
      if (frame++ == 0) ctx.send(ViewportCommand::Close);
      if (ctx.close_requested()) saw_request = true;
    }
    void ui(Context&) override {}
  } app;
  EXPECT_TRUE(h.frame(app));
  EXPECT_EQ(h.next_frame_ms(), 0);  // the close is handled at once
  EXPECT_FALSE(h.frame(app));       // not cancelled: the loop ends
  EXPECT_TRUE(app.saw_request);
}

TEST(Harness, InjectedEventsReachTheFocusedField) {
  Harness h;
  TestApp app;
  app.focus = true;
  h.frame(app);
  h.frame(app);  // the field takes the focus
  app.to_inject.push_back({InputEvent::Kind::Paste, "ไทย\nabc", ImGuiKey_A, MOD_NONE});
  h.frame(app);
  EXPECT_EQ(app.field, "ไทยabc") << "a single-line field drops the line feed";
  // Select all, then cut: the text goes to the clipboard.
  app.to_inject.push_back({InputEvent::Kind::Key, "", ImGuiKey_A, MOD_COMMAND});
  app.to_inject.push_back({InputEvent::Kind::Cut, "", ImGuiKey_A, MOD_NONE});
  for (int i = 0; i < 4; ++i) h.frame(app);
  EXPECT_EQ(h.clipboard, "ไทยabc");
  EXPECT_EQ(app.field, "");
  // Undo brings it back.
  app.to_inject.push_back({InputEvent::Kind::Key, "", ImGuiKey_Z, MOD_COMMAND});
  for (int i = 0; i < 2; ++i) h.frame(app);
  EXPECT_EQ(app.field, "ไทยabc");
}

TEST(Context, OpensOnlyWebAddresses) {
  Harness h;
  EXPECT_TRUE(h.open_url("https://example.test/programs/photo"));
  EXPECT_TRUE(h.open_url("HTTP://example.test/"));
  for (const char* bad : {"file:///etc/passwd", "--help", "javascript:alert(1)", "https://a b", "https://x\n-y",
                          "https://", ""})
    EXPECT_FALSE(h.open_url(bad)) << bad;
  EXPECT_EQ(h.opened_urls, (std::vector<std::string>{"https://example.test/programs/photo", "HTTP://example.test/"}));
}

TEST(Context, ClipboardReadsAreCapped) {
  Harness h;
  h.clipboard_override = std::string(Context::CLIPBOARD_LIMIT + 1, 'x');
  EXPECT_FALSE(h.clipboard_text().has_value());
  h.clipboard_override = "";
  EXPECT_FALSE(h.clipboard_text().has_value());
  h.clipboard_override = "a\r\nb";
  EXPECT_EQ(h.clipboard_text().value(), "a\r\nb");
}

TEST(Context, RepaintHandleWorksFromThreadsAndOutlivesTheWindow) {
  RepaintHandle handle;
  std::atomic<int> woken{0};
  {
    Harness h;
    handle = h.repaint_handle();
    // The harness has no loop to wake; the request is kept as pending.
    std::thread t([&] {
      for (int i = 0; i < 100; ++i) handle.request();
      woken = 1;
    });
    t.join();
  }
  // The window is gone: requesting does nothing and does not crash.
  handle.request();
  EXPECT_EQ(woken.load(), 1);
}

TEST(Context, TimedRepaintKeepsTheEarliest) {
  Harness h;
  h.frame([] {});
  EXPECT_EQ(h.next_frame_ms(), 1000);
  h.frame([&] {
    h.request_repaint_after(std::chrono::milliseconds(200));
    h.request_repaint_after(std::chrono::milliseconds(500));
  });
  EXPECT_EQ(h.next_frame_ms(), 200);
}

TEST(Textures, FitWithinIsExact) {
  struct Case {
    int w, h, side, ew, eh;
  } cases[] = {{384, 384, 256, 256, 256}, {512, 512, 512, 512, 512}, {1536, 1024, 1536, 1536, 1024},
               {1000, 1, 256, 256, 1},    {3, 2, 2, 2, 1},            {100, 300, 64, 21, 64}};
  for (const auto& c : cases) EXPECT_EQ(fit_size(c.w, c.h, c.side), (Size{c.ew, c.eh})) << c.w << "x" << c.h;
  Image img{384, 384, std::vector<std::uint8_t>(384 * 384 * 4, 0)};
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    img.rgba[i] = 200;
    img.rgba[i + 3] = 255;
  }
  const Image out = fit_within(img, 256);
  ASSERT_TRUE(out.valid());
  EXPECT_EQ(out.width, 256);
  EXPECT_EQ(out.rgba[0], 200);
  EXPECT_EQ(out.rgba[3], 255);
  EXPECT_FALSE(fit_within(Image{2, 2, {1, 2, 3}}, 10).valid());
}

// The resampler gives what stb_image_resize's sRGB, alpha-weighted resize
// gives (Mitchell when shrinking, Catmull-Rom when growing, edges clamped),
// to within one step of rounding.
TEST(Textures, FitWithinResamplesLikeTheReferenceResizer) {
  // A picture with hard edges, a transparent hole with a colour of its own
  // and smooth gradients.
  auto picture = [](int w, int h) {
    Image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = static_cast<std::uint8_t>(x * 255 / w);
        p[1] = static_cast<std::uint8_t>((x / 7 + y / 5) % 2 ? 230 : 20);
        p[2] = static_cast<std::uint8_t>(y * 255 / h);
        const bool hole = x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2;
        p[3] = hole ? 0 : static_cast<std::uint8_t>(128 + (x + y) % 128);
      }
    return img;
  };
  struct Case {
    int w, h, side;
  } cases[] = {{384, 384, 256}, {100, 300, 64}, {1000, 3, 256}, {50, 30, 100}, {7, 5, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.side));
    const Image in = picture(c.w, c.h);
    const Image out = fit_within(in, c.side);
    ASSERT_TRUE(out.valid());
    std::vector<std::uint8_t> reference(out.rgba.size());
    ASSERT_NE(stbir_resize_uint8_srgb(in.rgba.data(), in.width, in.height, 0, reference.data(), out.width,
                                      out.height, 0, 4, 3, 0),
              0);
    int worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
      worst = std::max(worst, std::abs(static_cast<int>(out.rgba[i]) - static_cast<int>(reference[i])));
    EXPECT_LE(worst, 1);
  }
}

TEST(Textures, UploadedTexturesAreFreedWithTheirLastHandle) {
  Harness h;
  TextureTable table;
  table.insert("photo", h.upload_texture(Image{2, 1, std::vector<std::uint8_t>(8, 255)}));
  EXPECT_EQ(h.live_textures(), 1);
  EXPECT_EQ(h.upload_texture(Image{2, 2, {}}), nullptr);
  table.insert("photo", h.upload_texture(Image{1, 1, std::vector<std::uint8_t>(4, 0)}));  // replaces
  EXPECT_EQ(h.live_textures(), 1);
  EXPECT_EQ(table.get("photo")->width(), 1);
  EXPECT_EQ(table.get("tovana-hub"), nullptr);
}

TEST(Widgets, StyledButtonFollowsTheStates) {
  Harness h;
  widgets::ButtonStyle primary;
  primary.fill = style::rgb(0x82d9ff);
  primary.text_colour = style::rgb(0x081c2d);
  primary.min_size = ImVec2(76, 33);
  primary.family = fonts::Family::Display;
  primary.font_size = 14;
  widgets::ButtonStyle plain = primary;
  plain.fill.reset();
  plain.text_colour = style::rgb(0xf2f7ff);
  int clicked = 0;
  auto draw = [&] {
    if (widgets::button("ตกลง##a", primary).clicked) ++clicked;
    widgets::button("ตกลง##b", plain);
  };
  h.frame(draw);
  const auto both = h.recorder().find_all("ตกลง", "button");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]->width(), both[1]->width());
  EXPECT_EQ(both[0]->height(), 33);
  EXPECT_EQ(both[0]->fill_colour, style::rgb(0x82d9ff));
  EXPECT_EQ(both[1]->fill_colour, style::visuals().inactive.fill);
  // Hovered: the theme's hovered fill.
  h.move_mouse(both[1]->centre());
  h.frame(draw);
  h.frame(draw);
  EXPECT_EQ(h.recorder().find_all("ตกลง", "button")[1]->fill_colour, style::visuals().hovered.fill);
  EXPECT_TRUE(h.click(draw, "ตกลง"));
  EXPECT_EQ(clicked, 1);
}

TEST(Widgets, FrameWrapsItsContentWithMargins) {
  Harness h;
  ImRect rect, content;
  h.frame([&] {
    widgets::FrameStyle fs;
    fs.fill = style::rgb(0x0e1420);
    fs.stroke = {1, style::rgb(0x2b364a)};
    fs.radius = 12;
    fs.inner = widgets::Margin::all(14);
    fs.shadow = {ImVec2(0, 4), 12, 0, IM_COL32(0, 0, 0, 22)};
    widgets::Frame frame(fs);
    gui::text("กำลังดาวน์โหลดแอป");
    content = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    rect = frame.end();
    gui::text("after");
  });
  EXPECT_FLOAT_EQ(content.Min.x - rect.Min.x, 14);
  EXPECT_FLOAT_EQ(content.Min.y - rect.Min.y, 14);
  EXPECT_FLOAT_EQ(rect.Max.y - content.Max.y, 14);
  const WidgetRecord* after = h.find("after");
  ASSERT_NE(after, nullptr);
  EXPECT_GE(after->min.y, rect.Max.y);
  const WidgetRecord* f = h.recorder().find("", "frame");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->fill_colour, style::rgb(0x0e1420));
}

TEST(Widgets, HyperlinkOpensItsAddress) {
  Harness h;
  auto draw = [] { widgets::hyperlink("หน้าโปรแกรม", "https://example.test/programs/photo"); };
  h.frame(draw);
  ASSERT_TRUE(h.click(draw, "หน้าโปรแกรม", "link"));
  EXPECT_EQ(h.opened_urls, (std::vector<std::string>{"https://example.test/programs/photo"}));
}

TEST(Widgets, SpinnerLeavesTheFrameRateToTheLogic) {
  Harness h;
  h.frame([] {
    window::current()->request_repaint_after(std::chrono::milliseconds(200));
    widgets::spinner();
  });
  EXPECT_EQ(h.next_frame_ms(), 200);
  ASSERT_NE(h.recorder().find("", "spinner"), nullptr);
}

TEST(Widgets, GradientRoundedRectFollowsTheColourRule) {
  const ImRect r(ImVec2(10, 10), ImVec2(110, 30));
  const widgets::Mesh m = widgets::gradient_rounded_rect(r, 14, style::rgb(0x131a29), style::rgb(0x101624));
  ASSERT_EQ(m.vertices.size(), 37u);
  ASSERT_EQ(m.indices.size(), 36u * 3);
  EXPECT_EQ(m.vertices[0].colour, IM_COL32(17, 24, 38, 255));  // half-way, truncated
  // The first outline vertex is the top of the top-right arc; radius is not
  // reduced for a low rectangle, so arcs reach beyond it and clamp colours.
  EXPECT_FLOAT_EQ(m.vertices[1].pos.x, 96);
  EXPECT_FLOAT_EQ(m.vertices[1].pos.y, 10);
  for (const auto& v : m.vertices) {
    if (v.pos.y > 30) {
      EXPECT_EQ(v.colour, style::rgb(0x101624));
    }
  }
  EXPECT_EQ((std::vector<std::uint32_t>(m.indices.end() - 3, m.indices.end())), (std::vector<std::uint32_t>{0, 36, 1}));
}

TEST(Fonts, FamiliesAndTextStyles) {
  Harness h;
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts::get(fonts::Family::Proportional, 14));
  EXPECT_EQ(fonts::info(style::font(style::TextStyle::Heading))->size, 25);
  EXPECT_EQ(fonts::info(style::font(style::TextStyle::Button))->family, fonts::Family::Display);
  EXPECT_EQ(fonts::info(fonts::get(fonts::Family::Display, 26))->size, 25);  // nearest
  EXPECT_EQ(fonts::face_name(fonts::Face::ThaiDisplay), "Tovana Thai Display");
  EXPECT_EQ(fonts::faces(fonts::Family::Display)[0], fonts::Face::LatinDisplay);
  // Latin from the Latin face, Thai from the Thai face: their advances differ
  // from the toolkit's own font.
  const ImFont* mono = fonts::get(fonts::Family::Monospace, 13);
  const ImFont* prop = fonts::get(fonts::Family::Proportional, 13);
  EXPECT_NE(mono->FindGlyph('i')->AdvanceX, prop->FindGlyph('i')->AdvanceX);
  EXPECT_NE(prop->FindGlyphNoFallback(0x0E01), nullptr);
  EXPECT_EQ(mono->FindGlyphNoFallback(0x0E01), nullptr);
  // Built once: frames add no glyphs.
  const std::size_t built = fonts::glyphs_built();
  for (int i = 0; i < 3; ++i) h.frame([] { gui::text("ภาษาไทยง่ายนิดเดียว ที่ ปี่ น้ำ"); });
  EXPECT_EQ(fonts::glyphs_built(), built);
}

}  // namespace

// The record of the last drawn frame: a frame is left undrawn only when every
// byte of what it would draw is the same.
TEST(FrameRecord, MatchesOnlyAFrameThatDrawsTheSame) {
  Harness h;
  FrameRecord record;
  const ImVec4 clear(0.1f, 0.2f, 0.3f, 1.f);
  std::string label = "ดาวน์โหลด";
  float x = 40;
  ImTextureID texture = reinterpret_cast<ImTextureID>(std::intptr_t{7});
  auto draw = [&] {
    ImGui::SetCursorPos(ImVec2(x, 40));
    gui::text(label.c_str());
    ImGui::Image(texture, ImVec2(16, 16));
  };
  // Runs a frame and asks the record about it.
  auto same = [&](int width, int height, const ImVec4& colour, std::uint64_t textures) {
    h.frame(draw);
    return record.unchanged(*ImGui::GetDrawData(), width, height, colour, textures);
  };
  ASSERT_FALSE(same(1280, 850, clear, 1));  // nothing recorded yet
  h.frame(draw);                            // windows settle in their first frames
  same(1280, 850, clear, 1);
  EXPECT_TRUE(same(1280, 850, clear, 1));
  EXPECT_TRUE(same(1280, 850, clear, 1));

  struct Change {
    const char* what;
    std::function<void()> apply;
    int width = 1280;
    int height = 850;
    ImVec4 colour;
    std::uint64_t textures = 1;
  };
  const std::vector<Change> changes = {
      {"other text", [&] { label = "ติดตั้ง"; }, 1280, 850, clear},
      {"moved by a pixel", [&] { x += 1; }, 1280, 850, clear},
      {"other texture", [&] { texture = reinterpret_cast<ImTextureID>(std::intptr_t{8}); }, 1280, 850, clear},
      {"texture remade", [] {}, 1280, 850, clear, 2},
      {"framebuffer resized", [] {}, 1281, 850, clear, 2},
      {"other clear colour", [] {}, 1281, 850, ImVec4(0.1f, 0.2f, 0.3f, 0.5f), 2},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.apply();
    EXPECT_FALSE(same(c.width, c.height, c.colour, c.textures));
    // The changed frame is now the recorded one.
    EXPECT_TRUE(same(c.width, c.height, c.colour, c.textures));
  }

  record.forget();
  EXPECT_FALSE(same(1281, 850, ImVec4(0.1f, 0.2f, 0.3f, 0.5f), 2));
}

TEST(FrameRecord, NeverMatchesAFrameWithADrawCallback) {
  Harness h;
  FrameRecord record;
  auto draw = [] {
    gui::text("callback");
    ImGui::GetWindowDrawList()->AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
  };
  for (int i = 0; i < 4; ++i) {
    h.frame(draw);
    EXPECT_FALSE(record.unchanged(*ImGui::GetDrawData(), 800, 600, ImVec4(), 0)) << "frame " << i;
  }
}
