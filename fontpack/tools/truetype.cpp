/*
 * Builds a small TrueType font in memory from a set of names plus a requested amount of padding,
 * in two stages. build_font serialises each table to a big-endian byte string, then joins header,
 * directory and table bodies, and returns a font whose padding table is declared but not yet
 * present. The caller appends exactly that many bytes and then calls finish_font, which fills in
 * the two checksums that depend on them. No clock or random source is read, so equal inputs give
 * equal bytes.
 */
#include "truetype.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace standin_fonts {
namespace {

constexpr std::uint16_t kUnitsPerEm = 1000;
// Sorts between "OS/2" and "cmap" because uppercase letters come before lowercase in ASCII, so its
// directory entry sits second although its data comes last in the file.
constexpr std::uint32_t kPaddingTag = 0x54565350;  // "TVSP": the stand-in's own padding table

void u8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
// Font data is big-endian whatever the host. Bits above the low 16 are dropped silently, so
// callers must keep values in range.
void u16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}
// Negative values go out as two's complement: -200 becomes 0xFF38, written as FF 38.
void s16(std::string& out, int v) { u16(out, static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)))); }
void u32(std::string& out, std::uint32_t v) {
  u16(out, v >> 16);
  u16(out, v & 0xFFFF);
}
// Overwrites four bytes in place and never grows the string, so at + 3 must already be a valid
// index.
void put32_at(std::string& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<char>(v >> 24);
  out[at + 1] = static_cast<char>((v >> 16) & 0xFF);
  out[at + 2] = static_cast<char>((v >> 8) & 0xFF);
  out[at + 3] = static_cast<char>(v & 0xFF);
}

// The array reference of size 5 accepts four-character literals plus their terminator, so a tag of
// the wrong length fails to compile. "head" gives 0x68656164.
std::uint32_t tag(const char (&t)[5]) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(t[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(t[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(t[2])) << 8) | static_cast<std::uint8_t>(t[3]);
}

// Sums the data as big-endian 32-bit words, wrapping modulo 2^32. A short last word is filled with
// zeros on the right, so a table gives the same sum with or without its alignment padding. Empty
// data gives 0.
std::uint32_t checksum(std::string_view data) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      word = (word << 8) | (i + k < data.size() ? static_cast<std::uint8_t>(data[i + k]) : 0u);
    }
    sum += word;
  }
  return sum;
}

struct Point {
  int x;
  int y;
};
using Contour = std::vector<Point>;

// An outline in font units plus its advance width. No contours means a blank glyph that still
// takes up space when set.
struct Glyph {
  std::vector<Contour> contours;
  int advance = 600;
};

// A simple glyph: every point on the curve, coordinates as 16-bit deltas.
std::string glyph_data(const Glyph& g) {
  std::string out;
  // A blank glyph has no data at all, not even a header; its two neighbouring loca offsets are
  // then equal.
  if (g.contours.empty()) return out;
  int x_min = 32767, y_min = 32767, x_max = -32768, y_max = -32768;
  for (const Contour& c : g.contours) {
    for (const Point& p : c) {
      x_min = std::min(x_min, p.x);
      y_min = std::min(y_min, p.y);
      x_max = std::max(x_max, p.x);
      y_max = std::max(y_max, p.y);
    }
  }
  s16(out, static_cast<int>(g.contours.size()));
  s16(out, x_min);
  s16(out, y_min);
  s16(out, x_max);
  s16(out, y_max);
  // Each contour is described by the index of its last point, counted across the whole glyph.
  // Starting at -1 makes two contours of four points give 3 and 7.
  int end = -1;
  for (const Contour& c : g.contours) {
    end += static_cast<int>(c.size());
    u16(out, static_cast<std::uint32_t>(end));
  }
  u16(out, 0);  // no instructions
  for (const Contour& c : g.contours) {
    for (std::size_t i = 0; i < c.size(); ++i) u8(out, 0x01);  // on curve, long x and y
  }
  // The previous point carries over from one contour to the next, because the deltas form one run
  // through the glyph. In .notdef the first contour ends at x = 450 and the second starts at 400,
  // so -50 is written. All x deltas must come before the first y delta.
  int last = 0;
  for (const Contour& c : g.contours) {
    for (const Point& p : c) {
      s16(out, p.x - last);
      last = p.x;
    }
  }
  last = 0;
  for (const Contour& c : g.contours) {
    for (const Point& p : c) {
      s16(out, p.y - last);
      last = p.y;
    }
  }
  while (out.size() % 4 != 0) u8(out, 0);
  return out;
}

// Corners run clockwise with y pointing up, the TrueType direction for a filled contour.
Contour rect(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}; }

// .notdef, space, a box for Latin, one shape for the Thai letters.
std::vector<Glyph> glyphs(bool italic) {
  const int slant = italic ? 120 : 0;
  Glyph notdef{{rect(50, 0, 450, 700), rect(100, 50, 400, 650)}, 500};
  // Reversing the inner rectangle makes it wind against the outer one, so it cuts a hole and
  // .notdef shows as a frame.
  std::reverse(notdef.contours[1].begin(), notdef.contours[1].end());
  Glyph space{{}, 250};
  Glyph latin{{{{60, 0}, {60 + slant, 700}, {540 + slant, 700}, {540, 0}}}, 600};
  Glyph thai{{{{80, 0}, {80 + slant / 2, 420}, {200 + slant / 2, 520}, {420 + slant / 2, 520},
               {520 + slant / 2, 420}, {520, 0}, {440, 0}, {440 + slant / 2, 400}, {380 + slant / 2, 450},
               {240 + slant / 2, 450}, {160 + slant / 2, 400}, {160, 0}}},
            600};
  // The position in this list is the glyph id. cmap_table refers to these ids by number, so
  // reordering here means changing its ranges too.
  return {notdef, space, latin, thai};
}

// cmap format 4 over the ranges (first, last, glyph): each range maps to one
// glyph through the glyph id array.
std::string cmap_table() {
  struct Range {
    std::uint16_t first, last, glyph;
  };
  // Ranges must stay in ascending order without overlap, since readers search them by end code.
  // The format requires the closing 0xFFFF segment.
  const std::vector<Range> ranges = {
      {0x0020, 0x0020, 1}, {0x0021, 0x007E, 2}, {0x0E01, 0x0E3A, 3}, {0x0E3F, 0x0E5B, 3}, {0xFFFF, 0xFFFF, 0}};
  const std::size_t segments = ranges.size();
  std::vector<std::uint16_t> ids;
  std::vector<std::uint16_t> range_offsets(segments, 0);
  // The last segment is skipped: its offset stays 0, so it is mapped by idDelta alone, and 0xFFFF
  // + 1 wraps to glyph 0.
  for (std::size_t i = 0; i + 1 < segments; ++i) {
    // Offset in bytes from this idRangeOffset word to the first id of the range.
    range_offsets[i] = static_cast<std::uint16_t>(2 * (segments - i + ids.size()));
    for (std::uint32_t c = ranges[i].first; c <= ranges[i].last; ++c) ids.push_back(ranges[i].glyph);
  }
  std::uint16_t search = 1, selector = 0;
  // Finds the largest power of two not above the segment count, and its exponent. Five segments
  // give 4 and 2, so the header fields become 8, 2 and 2.
  while (search * 2 <= segments) {
    search = static_cast<std::uint16_t>(search * 2);
    ++selector;
  }
  std::string sub;
  u16(sub, 4);
  u16(sub, 0);  // length, set below
  u16(sub, 0);  // language
  u16(sub, static_cast<std::uint32_t>(segments * 2));
  u16(sub, search * 2u);
  u16(sub, selector);
  u16(sub, static_cast<std::uint32_t>(segments * 2 - search * 2u));
  for (const Range& r : ranges) u16(sub, r.last);
  u16(sub, 0);  // reserved pad
  for (const Range& r : ranges) u16(sub, r.first);
  for (std::size_t i = 0; i < segments; ++i) u16(sub, i + 1 == segments ? 1 : 0);  // idDelta (0xFFFF -> 0)
  for (const std::uint16_t o : range_offsets) u16(sub, o);
  for (const std::uint16_t id : ids) u16(sub, id);
  sub[2] = static_cast<char>(sub.size() >> 8);
  sub[3] = static_cast<char>(sub.size() & 0xFF);

  std::string out;
  u16(out, 0);  // version
  u16(out, 2);  // two encoding records, one subtable
  u16(out, 0);  // Unicode
  u16(out, 3);  // BMP
  // Both encoding records point to the same subtable, which starts after the 4-byte header and two
  // 8-byte records: 4 + 16 = 20.
  u32(out, 20);
  u16(out, 3);  // Windows
  u16(out, 1);  // Unicode BMP
  u32(out, 20);
  out += sub;
  return out;
}

// Puts a zero byte before each character, which is valid UTF-16 only for ASCII text. name_table
// relies on this when it takes twice the character count as the byte length.
void utf16be(std::string& out, std::string_view ascii) {
  for (const char c : ascii) {
    u8(out, 0);
    u8(out, static_cast<std::uint8_t>(c));
  }
}

// Writes the records first and collects their text in a separate string, appended at the end.
// String offsets count from the start of that storage. A weight other than 100 to 900 in steps of
// 100 makes the map lookup throw std::out_of_range, which passes out through build_font.
std::string name_table(const FontNames& n) {
  // The legacy four-style family: Regular, Bold, Italic and Bold Italic stay
  // in the family; other weights get a family of their own.
  const bool bold = n.weight == 700;
  const bool ribbi = n.weight == 400 || bold;
  std::string weight_name;
  {
    static const std::map<int, std::string> names = {{100, "Thin"},   {200, "ExtraLight"}, {300, "Light"},
                                                     {400, "Regular"}, {500, "Medium"},    {600, "SemiBold"},
                                                     {700, "Bold"},    {800, "ExtraBold"}, {900, "Black"}};
    weight_name = names.at(n.weight);
  }
  // For family "X" at weight 600 the legacy family is "X SemiBold" with style "Regular" or
  // "Italic". Ids 16 and 17 keep the real family and style, so newer software can still group all
  // weights.
  const std::string legacy_family = ribbi ? n.family : n.family + " " + weight_name;
  const std::string legacy_style =
      bold ? (n.italic ? "Bold Italic" : "Bold") : (n.italic ? "Italic" : "Regular");
  // Ids must stay ascending, since the format wants name records sorted.
  const std::vector<std::pair<int, std::string>> records = {
      {0, "Generated stand-in font for tests of Tovana Desktop; not a typeface."},
      {1, legacy_family},
      {2, legacy_style},
      {3, "1.000;TVNA;" + n.postscript},
      {4, n.family + " " + n.style},
      {5, "Version 1.000"},
      {6, n.postscript},
      {16, n.family},
      {17, n.style},
  };
  std::string strings;
  std::string out;
  u16(out, 0);
  u16(out, static_cast<std::uint32_t>(records.size()));
  u16(out, static_cast<std::uint32_t>(6 + 12 * records.size()));
  for (const auto& [id, text] : records) {
    u16(out, 3);
    u16(out, 1);
    u16(out, 0x0409);
    u16(out, static_cast<std::uint32_t>(id));
    u16(out, static_cast<std::uint32_t>(text.size() * 2));
    u16(out, static_cast<std::uint32_t>(strings.size()));
    utf16be(strings, text);
  }
  return out + strings;
}

}  // namespace

// Returns the font without its padding. The caller must append exactly padding_bytes bytes and
// then call finish_font; until then the padding checksum and the head adjustment are both zero.
std::string build_font(const FontNames& names, std::uint32_t padding_bytes) {
  const std::vector<Glyph> gs = glyphs(names.italic);
  std::string glyf;
  std::string loca;
  std::string hmtx;
  int max_points = 0, max_contours = 0;
  for (const Glyph& g : gs) {
    // The offset is taken before the glyph is appended, so it marks the glyph's start. The entry
    // after the loop marks the end of the last glyph, giving one more offset than there are
    // glyphs.
    u32(loca, static_cast<std::uint32_t>(glyf.size()));
    glyf += glyph_data(g);
    int points = 0;
    for (const Contour& c : g.contours) points += static_cast<int>(c.size());
    max_points = std::max(max_points, points);
    max_contours = std::max(max_contours, static_cast<int>(g.contours.size()));
    u16(hmtx, static_cast<std::uint32_t>(g.advance));
    s16(hmtx, g.contours.empty() ? 0 : 50);
  }
  u32(loca, static_cast<std::uint32_t>(glyf.size()));

  std::string head;
  u32(head, 0x00010000);
  u32(head, 0x00010000);  // font revision 1.0
  u32(head, 0);           // checksum adjustment, set by finish_font
  u32(head, 0x5F0F3CF5);
  u16(head, 0x000B);
  u16(head, kUnitsPerEm);
  u32(head, 0);
  u32(head, 0xE5A1E000);  // created: a fixed time
  u32(head, 0);
  u32(head, 0xE5A1E000);  // modified
  s16(head, 0);
  s16(head, 0);
  // The widest point is the slanted Latin box, 540 + 120 = 660, and the tallest is 700. Changing
  // the outlines in glyphs may mean changing this box.
  s16(head, 660);
  s16(head, 700);
  u16(head, (names.weight >= 700 ? 1u : 0u) | (names.italic ? 2u : 0u));
  u16(head, 8);
  s16(head, 2);
  s16(head, 1);  // long loca offsets
  s16(head, 0);

  std::string hhea;
  u32(hhea, 0x00010000);
  s16(hhea, 800);
  s16(hhea, -200);
  s16(hhea, 0);
  u16(hhea, 600);
  s16(hhea, 0);
  s16(hhea, 0);
  s16(hhea, 660);
  s16(hhea, names.italic ? 5 : 1);
  s16(hhea, names.italic ? 1 : 0);
  s16(hhea, 0);
  for (int i = 0; i < 4; ++i) s16(hhea, 0);
  s16(hhea, 0);
  // The number of full hmtx entries. It equals the glyph count because the loop above writes an
  // advance and a bearing for each glyph.
  u16(hhea, static_cast<std::uint32_t>(gs.size()));

  std::string maxp;
  u32(maxp, 0x00010000);
  u16(maxp, static_cast<std::uint32_t>(gs.size()));
  u16(maxp, static_cast<std::uint32_t>(max_points));
  u16(maxp, static_cast<std::uint32_t>(max_contours));
  u16(maxp, 0);
  u16(maxp, 0);
  u16(maxp, 2);
  for (int i = 0; i < 8; ++i) u16(maxp, 0);

  std::string post;
  u32(post, 0x00030000);
  u32(post, names.italic ? 0xFFF40000u : 0u);  // italic angle -12 degrees
  s16(post, -100);
  s16(post, 50);
  u32(post, 0);
  for (int i = 0; i < 4; ++i) u32(post, 0);

  std::string os2;
  u16(os2, 4);
  s16(os2, 550);
  u16(os2, names.weight);
  u16(os2, 5);
  u16(os2, 0);  // installable
  for (const int v : {650, 600, 0, 75, 650, 600, 0, 350, 50, 250}) s16(os2, v);
  s16(os2, 0);  // family class
  for (int i = 0; i < 10; ++i) u8(os2, 0);
  u32(os2, 0x01000001);  // Basic Latin, Thai
  u32(os2, 0);
  u32(os2, 0);
  u32(os2, 0);
  os2 += "TVNA";
  // Bold means exactly 700 here, the same test name_table uses for the legacy style name, so the
  // two must change together.
  const bool bold = names.weight == 700;
  std::uint16_t selection = names.italic ? 0x01 : 0;
  if (bold) selection |= 0x20;
  if (names.weight == 400 && !names.italic) selection |= 0x40;
  u16(os2, selection | 0x80u);
  u16(os2, 0x0020);
  u16(os2, 0x0E5B);
  s16(os2, 800);
  s16(os2, -200);
  s16(os2, 0);
  u16(os2, 1000);
  u16(os2, 300);
  u32(os2, 0x00010001);  // Latin 1, Thai
  u32(os2, 0);
  s16(os2, 500);
  s16(os2, 700);
  u16(os2, 0);
  u16(os2, 32);
  u16(os2, 1);

  // Tables in tag order; the padding table is laid out last.
  std::vector<std::pair<std::uint32_t, std::string>> tables = {
      {tag("OS/2"), os2},  {tag("cmap"), cmap_table()}, {tag("glyf"), glyf},
      {tag("head"), head}, {tag("hhea"), hhea},         {tag("hmtx"), hmtx},
      {tag("loca"), loca}, {tag("maxp"), maxp},         {tag("name"), name_table(names)},
      {tag("post"), post},
  };
  // One more than the list holds, for the padding table. It has to be counted now because the
  // directory size shifts each table offset.
  const std::size_t count = tables.size() + 1;
  std::string out;
  u32(out, 0x00010000);
  std::uint16_t search = 1, selector = 0;
  // With 11 tables this stops at 8 with exponent 3, giving header fields 128, 3 and 48.
  while (search * 2 <= count) {
    search = static_cast<std::uint16_t>(search * 2);
    ++selector;
  }
  u16(out, static_cast<std::uint32_t>(count));
  u16(out, search * 16u);
  u16(out, selector);
  u16(out, static_cast<std::uint32_t>(count * 16 - search * 16u));

  // Table offsets count from the start of the file: a 12-byte header plus 16 bytes per directory
  // entry, 188 for 11 tables.
  std::size_t offset = 12 + 16 * count;
  std::vector<std::pair<std::uint32_t, std::array<std::uint32_t, 3>>> directory;  // tag -> checksum, offset, length
  std::string body;
  for (auto& [t, data] : tables) {
    // Checksum and length describe the unpadded data. The zeros added afterwards only align the
    // next table to four bytes.
    directory.push_back({t, {checksum(data), static_cast<std::uint32_t>(offset + body.size()),
                             static_cast<std::uint32_t>(data.size())}});
    body += data;
    while (body.size() % 4 != 0) body.push_back('\0');
  }
  // The padding's checksum depends on its bytes; finish_font fills it in.
  directory.push_back({kPaddingTag, {0, static_cast<std::uint32_t>(offset + body.size()), padding_bytes}});
  // Readers may binary search the directory, so entries go in tag order while the data keeps its
  // layout order.
  std::sort(directory.begin(), directory.end());
  for (const auto& [t, entry] : directory) {
    u32(out, t);
    u32(out, entry[0]);
    u32(out, entry[1]);
    u32(out, entry[2]);
  }
  return out + body;
}

// Completes a font from build_font once its padding has been appended. Throws std::logic_error if
// the padding table does not end exactly at the end of the string, or if no head table is found.
// Running it again on the same bytes gives the same result.
void finish_font(std::string& font) {
  const auto be32 = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(font[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(font[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(font[at + 2])) << 8) |
           static_cast<std::uint8_t>(font[at + 3]);
  };
  const std::size_t count = static_cast<std::uint8_t>(font[4]) << 8 | static_cast<std::uint8_t>(font[5]);
  std::size_t head_at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t record = 12 + 16 * i;
    const std::uint32_t t = be32(record);
    const std::uint32_t at = be32(record + 8);
    const std::uint32_t length = be32(record + 12);
    if (t == kPaddingTag) {
      // Catches a caller who appended too few or too many bytes. Widening before the addition
      // keeps the sum from wrapping at 32 bits where size_t is wider.
      if (static_cast<std::size_t>(at) + length != font.size()) throw std::logic_error("padding table misplaced");
      put32_at(font, record + 4, checksum(std::string_view(font).substr(at, length)));
    }
    if (t == tag("head")) head_at = at;
  }
  // Zero can stand for "not found" because offset 0 holds the file header, never a table.
  if (head_at == 0) throw std::logic_error("no head table");
  // The adjustment must be zero while the whole file is summed, and the padding checksum must
  // already be in the directory, since it is part of that sum. Afterwards the complete font sums
  // to 0xB1B0AFBA.
  put32_at(font, head_at + 8, 0);
  put32_at(font, head_at + 8, 0xB1B0AFBAu - checksum(font));
}

}  // namespace standin_fonts
