/*
 * Shapes every Thai consonant with every combination of marks through HarfBuzz and keeps the
 * placements that the font's plain glyph table cannot reproduce. NominalGlyphs::of has to run
 * first, because its tables are what each shaped glyph is compared with. The public
 * find_placements lends the font bytes to HarfBuzz for the length of the call and returns plain
 * values, so the result does not depend on the input staying alive.
 */
#include "window/placement_set.h"

#include <hb.h>

#include <array>
#include <set>
#include <tuple>

namespace window::text {
namespace {

// The combinations that make every Thai cluster: a consonant, then at most
// one of each of these.
constexpr std::array<char32_t, 4> BELOW = {0, 0x0E38, 0x0E39, 0x0E3A};
// A 0 in these tables means that the mark is left out. With 46 consonants they give 46 * 4 * 8 * 6
// * 2 = 17,664 clusters.
constexpr std::array<char32_t, 8> ABOVE = {0, 0x0E31, 0x0E34, 0x0E35, 0x0E36, 0x0E37, 0x0E47, 0x0E4D};
constexpr std::array<char32_t, 6> TONE = {0, 0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C};
constexpr std::array<char32_t, 2> SARA_AM = {0, 0x0E33};
constexpr char32_t DOTTED_CIRCLE = 0x25CC;

}  // namespace

NominalGlyphs NominalGlyphs::of(hb_font_t* font) {
  NominalGlyphs out;
  const unsigned glyphs = hb_face_get_glyph_count(hb_font_get_face(font));
  out.code_point.assign(glyphs, 0);
  out.advance.resize(glyphs);
  for (unsigned g = 0; g < glyphs; ++g) out.advance[g] = hb_font_get_glyph_h_advance(font, g);
  auto map = [&](char32_t cp) {
    // The first code point to reach a glyph keeps it: with two Thai code points on one glyph the
    // lower wins, and the dotted circle comes last.
    hb_codepoint_t g = 0;
    if (hb_font_get_nominal_glyph(font, cp, &g) && g < glyphs && out.code_point[g] == 0) out.code_point[g] = cp;
  };
  for (char32_t cp = 0x0E01; cp <= 0x0E7F; ++cp) map(cp);
  map(DOTTED_CIRCLE);
  return out;
}

bool NominalGlyphs::nominal(std::uint32_t glyph, std::int32_t x_offset, std::int32_t y_offset,
                            std::int32_t x_advance) const {
  return glyph < code_point.size() && code_point[glyph] != 0 && x_offset == 0 && y_offset == 0 &&
         x_advance == advance[glyph];
}

void set_thai(hb_buffer_t* buffer) {
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer, HB_SCRIPT_THAI);
  hb_buffer_set_language(buffer, hb_language_from_string("th", 2));
}

namespace {

std::vector<Placement> find_placements(hb_font_t* font, const NominalGlyphs& nominal) {
  // The set drops repeats and orders by glyph, offsets and advance, which makes the output sorted.
  std::set<std::tuple<std::uint32_t, std::int32_t, std::int32_t, std::int32_t>> found;
  hb_buffer_t* buffer = hb_buffer_create();
  std::array<std::uint32_t, 5> cluster{};
  for (char32_t consonant = 0x0E01; consonant <= 0x0E2E; ++consonant)
    for (char32_t below : BELOW)
      for (char32_t above : ABOVE)
        for (char32_t tone : TONE)
          for (char32_t am : SARA_AM) {
            unsigned n = 0;
            // Marks follow in the order below, above, tone, sara am, and zeros are skipped: 0x0E01
            // with 0x0E38 and 0x0E48 gives n = 3. A consonant with all four marks fills the array
            // exactly.
            cluster[n++] = consonant;
            for (char32_t mark : {below, above, tone, am})
              if (mark != 0) cluster[n++] = mark;
            hb_buffer_clear_contents(buffer);
            hb_buffer_add_utf32(buffer, cluster.data(), static_cast<int>(n), 0, static_cast<int>(n));
            set_thai(buffer);
            hb_shape(font, buffer, nullptr, 0);
            unsigned len = 0;
            const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &len);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &len);
            for (unsigned i = 0; i < len; ++i) {
              if (nominal.nominal(infos[i].codepoint, pos[i].x_offset, pos[i].y_offset, pos[i].x_advance)) continue;
              // Wider values would be cut to 16 bits in the lookup key and could then match
              // another placement.
              if (!fits_16(pos[i].x_offset) || !fits_16(pos[i].y_offset) || !fits_16(pos[i].x_advance)) continue;
              found.insert({infos[i].codepoint, pos[i].x_offset, pos[i].y_offset, pos[i].x_advance});
            }
          }
  hb_buffer_destroy(buffer);
  std::vector<Placement> out;
  out.reserve(found.size());
  for (const auto& [g, dx, dy, adv] : found) out.push_back({g, dx, dy, adv});
  return out;
}

}  // namespace

std::vector<Placement> find_placements(std::span<const std::uint8_t> face) {
  // Read-only mode makes HarfBuzz use the caller's bytes in place, so they must stay valid until
  // the blob is destroyed below.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(face.data()), static_cast<unsigned>(face.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* hb_face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(hb_face);
  std::vector<Placement> out = find_placements(font, NominalGlyphs::of(font));
  hb_font_destroy(font);
  hb_face_destroy(hb_face);
  hb_blob_destroy(blob);
  return out;
}

}  // namespace window::text
