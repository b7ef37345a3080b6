// The closed set of Thai glyph placements of a face: shaping every consonant
// with every combination of below vowel, above vowel, tone mark and sara am
// gives every placement that differs from the face's nominal glyphs. The set
// of each embedded Thai face is found at build time (make_placements) and
// built into the program, so that the start does not shape 17,664 clusters
// per face; the same code finds it here for the checks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct hb_font_t;
struct hb_buffer_t;

namespace window::text {

// A glyph placement in font units, as HarfBuzz positions it.
struct Placement {
  std::uint32_t glyph = 0;
  std::int32_t x_offset = 0;
  std::int32_t y_offset = 0;
  std::int32_t x_advance = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// A face's nominal glyphs: the code point each glyph stands for (Thai block
// and the dotted circle; 0 for other glyphs) and each glyph's advance.
struct NominalGlyphs {
  std::vector<char32_t> code_point;
  std::vector<std::int32_t> advance;

  static NominalGlyphs of(hb_font_t* font);
  // True when a shaped glyph is a nominal glyph at its nominal place.
  bool nominal(std::uint32_t glyph, std::int32_t x_offset, std::int32_t y_offset, std::int32_t x_advance) const;
};

// Sets a buffer's direction, script and language to Thai.
void set_thai(hb_buffer_t* buffer);

// True when a placement's values fit the 16 bits that the lookup key keeps.
constexpr bool fits_16(std::int32_t v) { return v >= -32768 && v <= 32767; }

// Shapes every Thai cluster with a TrueType file's first face and gives the
// placements that differ from its nominal glyphs, sorted by glyph, offsets
// and advance.
std::vector<Placement> find_placements(std::span<const std::uint8_t> face);

// The sets found at build time for the embedded Thai faces: the text face
// ("Tovana Thai") or the display face ("Tovana Thai Display").
std::span<const Placement> built_placements(bool display_face);

}  // namespace window::text
