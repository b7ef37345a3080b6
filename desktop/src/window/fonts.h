// The interface's fonts: four embedded faces, two text families built from
// them and the toolkit's own monospace font, rasterised at every size the
// interface uses into one ImGui font atlas, together with the shaped Thai
// glyph placements (see text.h).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace window::fonts {

// The embedded faces.
enum class Face : std::uint8_t { Latin, Thai, LatinDisplay, ThaiDisplay };

// Font families. Proportional looks for a character in "Tovana Latin", then
// "Tovana Thai"; Display ("Tovana Display") in "Tovana Latin Display", then
// "Tovana Thai Display"; Monospace is the toolkit's own font.
enum class Family : std::uint8_t { Proportional, Display, Monospace };

// The name a face is registered under, e.g. "Tovana Thai Display".
std::string_view face_name(Face face);
// The face's TrueType bytes, embedded at build time.
std::span<const std::uint8_t> face_data(Face face);
// The faces of a family in the order they are searched for a character.
std::span<const Face> faces(Family family);
// The face that draws Thai in a family; false for Monospace.
bool thai_face(Family family, Face* out);

// The sizes (in points) built for a family.
std::span<const float> sizes(Family family);

// Builds the fonts of every family and size into the current ImGui context's
// font atlas and makes proportional 14 the default font. Safe to call again:
// an atlas that already holds them is left alone. Must run before the
// renderer uploads the font texture (the run loop re-uploads it when this is
// called from the application's creator).
void install();
// Starts building an atlas with the fonts (and a Thai word breaker, see
// text::prepare_breaker) on a thread of its own. For the program's start,
// before the window is opened; does nothing the second time.
void prepare();
// The atlas that prepare() started, once built (waits for it); nullptr when
// prepare() was not called, the atlas was taken already or its thread could
// not start. Taken before the ImGui context is created, which then shares
// it: install() finds the fonts there. Building needs no context, but it
// must not run while one is being created or destroyed.
std::unique_ptr<ImFontAtlas> take_prepared();
// Drops what install() knows about an atlas; called before the atlas goes.
void forget(const ImFontAtlas* atlas);
// True when the current context's atlas holds the fonts.
bool installed();

// The font of a family at a size; a size that was not built gives the
// nearest built one. Requires install().
ImFont* get(Family family, float size);

// What an installed font is.
struct Info {
  Family family;
  float size;
};
// nullptr for a font that install() did not make.
const Info* info(const ImFont* font);

// Pushes a font for the lifetime of the object.
class Use {
 public:
  Use(Family family, float size) { ImGui::PushFont(get(family, size)); }
  ~Use() { ImGui::PopFont(); }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
};

// How many glyphs install() built into the atlas (nominal glyphs, shaped
// placements and their bitmaps). Stays unchanged while the program runs.
std::size_t glyphs_built();

}  // namespace window::fonts
