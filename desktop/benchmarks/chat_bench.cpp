// The Assistant page's costs. One headless frame of the page holding the
// longest history the agent keeps (28 messages: 14 requests and 14 answers
// of shaped Thai text, each answer with eight steps), with Thai shaping on
// and off (goal: the shaped frame costs at most 1.25 times the unshaped
// one). And typing into the composer over that conversation: the counters
// report the glyphs built and the texts shaped while typing (goal: none
// for text seen before).
#include <benchmark/benchmark.h>

#include "assistant/chat_page.h"
#include "window/fonts.h"
#include "window/headless.h"
#include "window/text.h"

namespace {

constexpr int EXCHANGES = 14;

std::string thai_paragraph(int i) {
  std::string s = "คำขอที่ " + std::to_string(i) + " ";
  for (int k = 0; k < 12; ++k) s += "ช่วยปรับความทึบของเลเยอร์ที่เลือกใน Photo เป็นห้าสิบเปอร์เซ็นต์ แล้วหมุนภาพเก้าสิบองศา ";
  return s;
}

void fill(ChatPage& page) {
  page.account = "emp-0001";
  page.target = 2;
  for (int i = 0; i < EXCHANGES; ++i) {
    page.bubbles.push_back(Bubble{thai_paragraph(i), {}, true, false, false});
    std::vector<assistant::Step> steps;
    for (int k = 0; k < 8; ++k) steps.push_back({"เพิ่มเลเยอร์ที่ " + std::to_string(k) + " แล้ว · ตรวจงานที่เปิดอยู่แล้ว", k % 3 != 0});
    page.bubbles.push_back(Bubble{"ผลลัพธ์ " + thai_paragraph(i), std::move(steps), false, i % 5 == 4, false});
  }
  page.snapshot = assistant::Workspace{"ภาพปก.psd", "2.0.0", 3, true, true, 2};
}

void frame(benchmark::State& state, bool shaped) {
  window::Harness harness;
  ChatPage page;
  fill(page);
  auto draw = [&] { page.show(harness); };
  window::text::set_shaping(shaped);
  harness.frame(draw);
  harness.frame(draw);
  for (auto _ : state) harness.frame(draw);
  window::text::set_shaping(true);
}

void BM_ConversationShaped(benchmark::State& state) { frame(state, true); }
void BM_ConversationUnshaped(benchmark::State& state) { frame(state, false); }
BENCHMARK(BM_ConversationUnshaped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConversationShaped)->Unit(benchmark::kMicrosecond);

// Types Thai into the focused composer, one character a frame.
void BM_TypingOverTheConversation(benchmark::State& state) {
  window::Harness harness;
  ChatPage page;
  fill(page);
  auto draw = [&] { page.show(harness); };
  harness.request_focus(assistant::COMPOSER_ID);
  harness.frame(draw);
  harness.frame(draw);
  const std::size_t glyphs = window::fonts::glyphs_built();
  const std::uint64_t shaped = window::text::stats().shaped;
  const char* letters[] = {"ก", "่", "า", "ร", "แ", "ก", "้", "ไ", "ข"};
  std::size_t typed = 0;
  for (auto _ : state) {
    harness.type(letters[typed++ % 9]);
    harness.frame(draw);
  }
  state.counters["glyphs_built"] = static_cast<double>(window::fonts::glyphs_built() - glyphs);
  state.counters["texts_shaped"] = static_cast<double>(window::text::stats().shaped - shaped);
}
BENCHMARK(BM_TypingOverTheConversation)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
