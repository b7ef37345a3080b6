#include <gtest/gtest.h>
#include <imgui.h>
#include <cstdio>
#include "window/fonts.h"
#include "window/text.h"
using namespace window;
TEST(Scratch, Atlas) {
  ImGui::CreateContext();
  auto t0 = std::chrono::steady_clock::now();
  fonts::install();
  auto t1 = std::chrono::steady_clock::now();
  unsigned char* px; int w, h;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&px, &w, &h);
  printf("atlas %dx%d, glyphs %zu, %.1f ms; placements %zu %zu\n", w, h, fonts::glyphs_built(), std::chrono::duration<double, std::milli>(t1-t0).count(), text::placements(fonts::Face::Thai).size(), text::placements(fonts::Face::ThaiDisplay).size());
  for (const char* s : {"ที่", "ปี่", "น้ำ"}) {
    for (auto& g : text::shape_raw(fonts::Face::Thai, s)) printf("%s c%u off(%d,%d) adv %d\n", text::glyph_name(fonts::Face::Thai, g.glyph).c_str(), g.cluster, g.x_offset, g.y_offset, g.x_advance);
    std::string d = text::display_text(fonts::Family::Proportional, s);
    for (unsigned char c : d) { printf("%02x ", c); }
    printf("\n");
  }
  ImGui::DestroyContext();
}
