// Thai text for ImGui's stock widgets.
//
// ImGui draws one glyph per code point at its nominal place, which stacks
// Thai vowels and tone marks on top of each other. Thai runs are therefore
// shaped with HarfBuzz, and every glyph placement that differs from the
// nominal one (another glyph, an offset, another advance) is written as a
// private-use code point (U+E000 upwards) whose atlas glyph is that glyph at
// that place. The set of placements is closed: shaping every consonant with
// every combination of below vowel, above vowel, tone mark and sara am gives
// them all, so they are built once with the fonts. A placement outside the
// set (a rare mark) falls back to the raw characters of its cluster. The set
// of each embedded Thai face is found at build time (placement_set.h).
// Thai word boundaries (libthai) become U+3000, which the fonts draw with no
// width and ImGui's wrapping treats as a blank, so wrapped text breaks
// between Thai words and never before a combining mark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "window/fonts.h"
#include "window/placement_set.h"

namespace window::text {

// Code point of the zero-width break hint.
inline constexpr char32_t BREAK_HINT = 0x3000;
// First code point of the shaped placements.
inline constexpr char32_t FIRST_PLACEMENT = 0xE000;
inline constexpr char32_t LAST_PLACEMENT = 0xF8FF;

// The placements of a Thai face that differ from its nominal glyphs; entry i
// is drawn by code point FIRST_PLACEMENT + i. Taken once per process.
const std::vector<Placement>& placements(fonts::Face thai_face);
// The code point whose nominal glyph in the face is `glyph` (Thai block and
// the dotted circle only), or 0.
char32_t nominal_code_point(fonts::Face face, std::uint32_t glyph);
// The glyph's name in the face ("uni0E48.small").
std::string glyph_name(fonts::Face face, std::uint32_t glyph);

// HarfBuzz's output for a text in one face (font units), for checks.
struct ShapedGlyph {
  std::uint32_t glyph = 0;
  std::uint32_t cluster = 0;  // byte offset in the text
  std::int32_t x_offset = 0;
  std::int32_t y_offset = 0;
  std::int32_t x_advance = 0;
};
std::vector<ShapedGlyph> shape_raw(fonts::Face face, std::string_view utf8);

// Makes a word breaker (loading libthai's dictionary) for the next thread
// that breaks Thai text, so that its first wrapped text does not wait for
// it. For the program's start, on a thread of its own.
void prepare_breaker();

// Byte offsets of the Thai word starts where a line may break (libthai),
// never at the start of the text.
std::vector<std::size_t> thai_breaks(std::string_view utf8);

// The text as `family` draws it: Thai runs shaped, break hints between Thai
// words (when `wrapping`), everything else unchanged. Monospace text is
// returned unchanged.
std::string display_text(fonts::Family family, std::string_view utf8, bool wrapping = true);

// display_text for the current ImGui font, cached: the pointer stays valid
// until the end of the next frame. Text in a font that install() did not make
// comes back unchanged. Break hints only for text that wraps.
const char* display(std::string_view utf8, bool wrapping = false);

// Turns shaping off (texts pass unchanged) or on again; for comparisons.
void set_shaping(bool on);
bool shaping();

// Called once per frame by the run loop and the headless harness: ages the
// cache of display().
void new_frame();

struct Stats {
  std::uint64_t shaped = 0;      // texts shaped (cache misses)
  std::uint64_t cache_hits = 0;  // texts found in the cache
  std::size_t cached = 0;        // texts in the cache now
};
Stats stats();

}  // namespace window::text
