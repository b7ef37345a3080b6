// A minimal TrueType font builder for the stand-in pack: a handful of
// simple glyphs (a box for Latin, one shape for every Thai letter), the
// tables that FreeType and fontconfig need, and one private table of
// padding bytes placed last in the file.
#pragma once

#include <cstdint>
#include <string>

namespace standin_fonts {

struct FontNames {
  std::string family;       // typographic family, e.g. "Tovana Stand-in Kanit"
  std::string style;        // typographic style, e.g. "Light Italic"
  std::string postscript;   // e.g. "TovanaStand-inKanit-LightItalic"
  std::uint16_t weight = 400;
  bool italic = false;
};

// The font's bytes up to (not including) its padding: the header, the table
// directory and every table but the padding table, laid out so that the
// padding table starts at the end of the returned text. `padding_bytes` is
// the size of that table, which the caller appends.
std::string build_font(const FontNames& names, std::uint32_t padding_bytes);

// Sets the font's head.checkSumAdjustment once the whole file (padding
// included) is in `font`.
void finish_font(std::string& font);

}  // namespace standin_fonts
