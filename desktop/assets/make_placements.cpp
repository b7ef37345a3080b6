// Build tool: finds the Thai glyph placements of the two embedded Thai faces
// and writes them as a C++ source file.
//   tovana_make_placements <text face.ttf> <display face.ttf> <out.cpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "window/placement_set.h"

namespace {

// Both faces pass through the same steps: read whole into memory, searched by find_placements,
// printed as one constexpr array each. The generated source ends with built_placements, which
// picks an array by face. Every check on the input comes before the output is opened, so a bad
// face leaves an existing output file untouched.
bool read_file(const char* path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Values are printed by position, so their order must match Placement's fields; glyph 7 with
// offsets -2 and 0 and advance 5 becomes "{7, -2, 0, 5},".
void write_table(std::ostringstream& out, const char* name, const std::vector<window::text::Placement>& set) {
  out << "constexpr Placement " << name << "[] = {\n";
  for (const auto& p : set)
    out << "    {" << p.glyph << ", " << p.x_offset << ", " << p.y_offset << ", " << p.x_advance << "},\n";
  out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tovana_make_placements <text face.ttf> <display face.ttf> <out.cpp>\n");
    return 2;
  }
  std::vector<std::uint8_t> text_face, display_face;
  if (!read_file(argv[1], text_face) || !read_file(argv[2], display_face)) {
    std::fprintf(stderr, "tovana_make_placements: cannot read the faces\n");
    return 1;
  }
  const auto text_set = window::text::find_placements(text_face);
  const auto display_set = window::text::find_placements(display_face);
  // An empty set would print an array with no elements, which standard C++ rejects.
  if (text_set.empty() || display_set.empty()) {
    std::fprintf(stderr, "tovana_make_placements: a face gave no placements\n");
    return 1;
  }
  std::ostringstream out;
  out << "// Made by tovana_make_placements at build time; not kept in the source tree.\n"
      << "#include \"window/placement_set.h\"\n\nnamespace window::text {\nnamespace {\n\n";
  write_table(out, "TEXT_FACE", text_set);
  write_table(out, "DISPLAY_FACE", display_set);
  // The array names here must match those given to write_table above.
  out << "\n}  // namespace\n\n"
      << "std::span<const Placement> built_placements(bool display_face) {\n"
      << "  if (display_face) return DISPLAY_FACE;\n  return TEXT_FACE;\n}\n\n}  // namespace window::text\n";
  std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
  file << out.str();
  // Closing flushes buffered text, so the one test below covers opening, writing and flushing.
  file.close();
  if (!file) {
    std::fprintf(stderr, "tovana_make_placements: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
