// The cost of one headless frame that draws a page of sixteen app cards of
// mixed Thai and Latin text, with Thai shaping on and off, and with plain
// ImGui calls on the raw texts.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "window/fonts.h"
#include "window/gui.h"
#include "window/headless.h"
#include "window/text.h"
#include "window/widgets.h"

namespace {

struct Card {
  std::string name, description, category, version, button;
};

// Builds sixteen cards whose texts repeat in cycles of three and two. Card 4, for example, is
// Tovana PDF with the second description (4 % 3 = 1), the category "วิดีโอและเสียง" (4 is even),
// version "v1.4.0" and the button "ติดตั้ง".
std::vector<Card> cards() {
  const char* names[] = {"Tovana Photo", "Tovana Film",    "Tovana Vector", "Tovana Design",
                         "Tovana PDF",   "Tovana Fig",     "Tovana Motion", "Tovana Audio",
                         "Tovana Light", "Tovana Texture", "Tovana Material", "Tovana Deck",
                         "Tovana CAD",   "Tovana Grid",    "Tovana Word",   "Tovana Anything"};
  const char* descriptions[] = {
      "แต่งภาพ รีทัช และจัดการไฟล์ภาพถ่ายระดับมืออาชีพ พร้อมเครื่องมือที่ใช้งานง่ายสำหรับทีม",
      "ตัดต่อวิดีโอ ใส่เสียง และส่งออกงานได้หลายรูปแบบ น้ำเสียงชัดเจน ภาพคมชัด",
      "วาดภาพเวกเตอร์ โลโก้ และภาพประกอบที่ปรับขนาดได้ไม่จำกัด ปี่ ที่นี่ ฟื้นฟู",
  };
  std::vector<Card> out;
  for (int i = 0; i < 16; ++i)
    out.push_back({names[i], descriptions[i % 3], i % 2 ? "กราฟิกและภาพ" : "วิดีโอและเสียง",
                   "v1." + std::to_string(i) + ".0", i % 3 ? "ติดตั้ง" : "เปิดใช้งาน"});
  return out;
}

// Shaped and ShapingOff draw through the same gui calls and differ only in the shaping switch that
// frame_bench sets; PlainImGui bypasses those calls.
enum class Mode { Shaped, ShapingOff, PlainImGui };

void draw_page(const std::vector<Card>& page, Mode mode) {
  namespace fonts = window::fonts;
  const float width = 280;
  int n = 0;
  for (const Card& c : page) {
    // Button labels repeat from card to card, and ImGui derives a button's ID from its label, so
    // each card needs an ID scope of its own.
    ImGui::PushID(n);
    // Cards 0, 4, 8 and 12 start a new row, which gives four rows of four.
    if (n++ % 4 != 0) ImGui::SameLine();
    ImGui::BeginGroup();
    // The wrap position is an x coordinate in the window, not a width, so it starts from the
    // cursor of this card's column.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    {
      fonts::Use display(fonts::Family::Display, 22);
      if (mode == Mode::PlainImGui)
        ImGui::TextUnformatted(c.name.c_str());
      else
        gui::text(c.name);
    }
    if (mode == Mode::PlainImGui) {
      ImGui::TextUnformatted(c.category.c_str());
      ImGui::TextUnformatted(c.description.c_str());
      ImGui::TextUnformatted(c.version.c_str());
      ImGui::Button(c.button.c_str());
    } else {
      gui::text(c.category);
      gui::text_wrapped(c.description);
      gui::text(c.version);
      gui::button(c.button);
    }
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    ImGui::PopID();
  }
}

// The shaping switch outlives the harness, so it is set before the first frame and turned back on
// at the end for whichever benchmark runs next.
void frame_bench(benchmark::State& state, Mode mode) {
  window::Harness harness;
  const auto page = cards();
  window::text::set_shaping(mode != Mode::ShapingOff);
  auto draw = [&] { draw_page(page, mode); };
  harness.frame(draw);  // the texts are seen once
  // Both baselines are read after the warm-up frame, so the counters leave out its shaping and
  // glyph building.
  const std::size_t glyphs = window::fonts::glyphs_built();
  const auto before = window::text::stats();
  for (auto _ : state) harness.frame(draw);
  const auto after = window::text::stats();
  // An average over the timed frames: 32 texts shaped in 16 iterations would show as 2. The
  // new_glyphs counter is a total for the run instead.
  state.counters["texts_shaped_per_frame"] =
      static_cast<double>(after.shaped - before.shaped) / static_cast<double>(state.iterations());
  state.counters["new_glyphs"] = static_cast<double>(window::fonts::glyphs_built() - glyphs);
  window::text::set_shaping(true);
}

void BM_FrameShaped(benchmark::State& s) { frame_bench(s, Mode::Shaped); }
void BM_FrameShapingOff(benchmark::State& s) { frame_bench(s, Mode::ShapingOff); }
void BM_FramePlainImGui(benchmark::State& s) { frame_bench(s, Mode::PlainImGui); }

// The first sight of a text: shaping it (HarfBuzz, libthai) without the cache.
void BM_ShapeNewText(benchmark::State& state) {
  window::Harness harness;
  const auto page = cards();
  // One iteration covers all sixteen descriptions, so the reported time is for sixteen calls, not
  // for one text.
  for (auto _ : state)
    for (const Card& c : page)
      benchmark::DoNotOptimize(window::text::display_text(window::fonts::Family::Proportional, c.description));
}

}  // namespace

BENCHMARK(BM_FrameShaped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameShapingOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramePlainImGui)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShapeNewText)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
