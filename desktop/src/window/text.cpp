/*
 * Rewrites UTF-8 text so that a renderer that draws one glyph per code point, as ImGui does, still
 * shows shaped Thai. Each Thai run is shaped with HarfBuzz; a glyph at its nominal place goes back
 * to its Unicode code point, and another placement becomes a code point counted from
 * FIRST_PLACEMENT. display() answers from a per-thread cache and calls display_text on a miss,
 * which hands the Thai runs to shape_run. The face data is built once and shared by all threads,
 * while word breakers and caches belong to one thread. new_frame() has to run once per frame, as
 * it ages the cache.
 */
#include "window/text.h"

#include <hb.h>
#include <thai/thbrk.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "host/utf8.h"

namespace window::text {
namespace {

// Face values index arrays of this size, so it must exceed the largest fonts::Face value.
constexpr std::size_t FACE_COUNT = 4;

// Packs glyph, offsets and advance into 16 bits each, from the top down. The casts to unsigned
// keep a negative value out of its neighbours' bits: glyph 5 with dx -1 and zeros gives
// 0x0005FFFF00000000.
std::uint64_t placement_key(std::uint32_t glyph, std::int32_t dx, std::int32_t dy, std::int32_t adv) {
  return (std::uint64_t{glyph & 0xFFFF} << 48) | (std::uint64_t{static_cast<std::uint16_t>(dx)} << 32) |
         (std::uint64_t{static_cast<std::uint16_t>(dy)} << 16) | std::uint64_t{static_cast<std::uint16_t>(adv)};
}

// Owns the HarfBuzz objects of one face, hence no copying. After shaper() has built it, it is only
// read, by any thread.
struct FaceShaper {
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  NominalGlyphs nominal;
  std::vector<Placement> placements;
  std::unordered_map<std::uint64_t, std::uint16_t> index;

  FaceShaper(const FaceShaper&) = delete;
  FaceShaper& operator=(const FaceShaper&) = delete;
  ~FaceShaper() {
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }

  explicit FaceShaper(fonts::Face which) {
    const auto bytes = fonts::face_data(which);
    // The blob refers to the face data without copying it, so those bytes must outlive this
    // object.
    blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                          HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    face = hb_face_create(blob, 0);
    font = hb_font_create(face);
    // Frozen because several threads shape with this font at once.
    hb_font_make_immutable(font);
    nominal = NominalGlyphs::of(font);
  }

  bool is_nominal(const hb_glyph_info_t& info, const hb_glyph_position_t& pos) const {
    return nominal.nominal(info.codepoint, pos.x_offset, pos.y_offset, pos.x_advance);
  }

  // The embedded Thai faces take the set found at build time; the Latin
  // faces have none.
  void take_placements(fonts::Face which) {
    if (which != fonts::Face::Thai && which != fonts::Face::ThaiDisplay) return;
    // The range is inclusive, hence the + 1. Placements beyond it are left out, and shape_run then
    // keeps the original text of clusters that need them.
    const std::size_t room = LAST_PLACEMENT - FIRST_PLACEMENT + 1;
    for (const Placement& p : built_placements(which == fonts::Face::ThaiDisplay)) {
      if (placements.size() == room) break;
      // The index is the position before the push, so placement k is drawn as code point
      // FIRST_PLACEMENT + k. The order of the built set therefore fixes the code points.
      index.emplace(placement_key(p.glyph, p.x_offset, p.y_offset, p.x_advance),
                    static_cast<std::uint16_t>(placements.size()));
      placements.push_back(p);
    }
  }
};

std::array<std::once_flag, FACE_COUNT> shaper_once;
std::array<std::unique_ptr<FaceShaper>, FACE_COUNT> shapers;

const FaceShaper& shaper(fonts::Face face) {
  const auto i = static_cast<std::size_t>(face);
  // Threads that ask for the same face during its first use wait here until it is complete; later
  // calls only read.
  std::call_once(shaper_once[i], [&] {
    auto s = std::make_unique<FaceShaper>(face);
    s->take_placements(face);
    shapers[i] = std::move(s);
  });
  return *shapers[i];
}

// A Thai character (U+0E00..U+0E7F) is three bytes: E0, B8 or B9, 80..BF.
bool thai_at(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE0 &&
         (static_cast<unsigned char>(s[i + 1]) & 0xFE) == 0xB8 && (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80;
}

char32_t thai_char(std::string_view s, std::size_t i) {
  // Needs thai_at(s, i). The second byte's low bit supplies 64 and the third byte the rest: E0 B9
  // 88 gives 0x0E00 + 64 + 8 = U+0E48.
  return 0x0E00 + ((static_cast<unsigned char>(s[i + 1]) & 1) << 6) + (static_cast<unsigned char>(s[i + 2]) & 0x3F);
}

std::size_t thai_run_end(std::string_view s, std::size_t i) {
  while (thai_at(s, i)) i += 3;
  return i;
}

struct BreakerDeleter {
  void operator()(ThBrk* b) const { th_brk_delete(b); }
};
using Breaker = std::unique_ptr<ThBrk, BreakerDeleter>;

// A word breaker made ahead of need by prepare_breaker(), for the first
// thread that needs one (a breaker is used by one thread at a time; making
// one loads libthai's dictionary).
std::mutex spare_mutex;
Breaker spare_breaker;

Breaker new_breaker() {
  {
    std::lock_guard lock(spare_mutex);
    // Moving out leaves the spare empty, so just one thread gets it and the others load their own,
    // outside the lock.
    if (spare_breaker) return std::move(spare_breaker);
  }
  return Breaker(th_brk_new(nullptr));
}

// Word starts inside one Thai run, as character indexes (0 < index < n).
std::vector<int> run_breaks(std::string_view run) {
  // Made once per thread and kept. If libthai cannot supply one, the text simply gets no breaks.
  thread_local Breaker breaker = new_breaker();
  std::vector<int> out;
  if (!breaker) return out;
  const std::size_t n = run.size() / 3;
  // libthai reads TIS-620, where the Thai block sits at 0xA0 + (cp - 0x0E00).
  std::vector<thchar_t> chars(n + 1, 0);
  // U+0E01 becomes 0xA1, for example. The extra last element stays 0 and ends the string for
  // libthai.
  for (std::size_t k = 0; k < n; ++k) chars[k] = static_cast<thchar_t>(0xA0 + (thai_char(run, 3 * k) - 0x0E00));
  std::vector<int> pos(n + 1);
  const int found = th_brk_find_breaks(breaker.get(), chars.data(), pos.data(), pos.size());
  // Positions at the very start or end of the run are dropped, since they separate nothing inside
  // it.
  for (int k = 0; k < found; ++k)
    if (pos[k] > 0 && static_cast<std::size_t>(pos[k]) < n) out.push_back(pos[k]);
  return out;
}

// Appends one Thai run to out, cluster by cluster: shaped code points when every glyph of the
// cluster has one, otherwise the cluster's original bytes.
void shape_run(const FaceShaper& s, std::string_view run, std::string& out, bool wrapping) {
  const std::vector<int> breaks = wrapping ? run_breaks(run) : std::vector<int>{};
  struct Buffer {
    hb_buffer_t* b = hb_buffer_create();
    ~Buffer() { hb_buffer_destroy(b); }
  };
  thread_local Buffer held;
  hb_buffer_t* buffer = held.b;
  hb_buffer_clear_contents(buffer);
  hb_buffer_add_utf8(buffer, run.data(), static_cast<int>(run.size()), 0, static_cast<int>(run.size()));
  // Clearing the buffer also dropped its direction, script and language, so they are set again for
  // each run.
  set_thai(buffer);
  hb_shape(s.font, buffer, nullptr, 0);
  unsigned len = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &len);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &len);
  std::size_t next_break = 0;
  std::vector<char32_t> codes;
  // A cluster value is the byte offset in the run where the cluster's text starts. Text runs left
  // to right, so glyphs of one cluster are adjacent and the next cluster's value ends this one's
  // bytes.
  for (unsigned i = 0; i < len;) {
    unsigned j = i;
    const std::uint32_t cluster = infos[i].cluster;
    while (j < len && infos[j].cluster == cluster) ++j;
    const std::size_t end = j < len ? infos[j].cluster : run.size();
    while (next_break < breaks.size() && static_cast<std::size_t>(breaks[next_break]) * 3 < cluster) ++next_break;
    // Breaks count characters of three bytes each: break 2 is byte 6 and puts a hint before the
    // cluster that starts there. With clusters at 3 and 9 it would fall inside one and is skipped,
    // so a cluster is not split.
    if (next_break < breaks.size() && static_cast<std::size_t>(breaks[next_break]) * 3 == cluster) {
      host::append_utf8(out, BREAK_HINT);
      ++next_break;
    }
    codes.clear();
    bool whole = true;
    for (unsigned k = i; k < j && whole; ++k) {
      if (s.is_nominal(infos[k], pos[k])) {
        codes.push_back(s.nominal.code_point[infos[k].codepoint]);
        continue;
      }
      auto it = s.index.find(placement_key(infos[k].codepoint, pos[k].x_offset, pos[k].y_offset, pos[k].x_advance));
      // The key holds only the low 16 bits, so an offset of 65536 would look like 0; the range
      // checks reject such a false match.
      if (it == s.index.end() || !fits_16(pos[k].x_offset) || !fits_16(pos[k].y_offset) ||
          !fits_16(pos[k].x_advance)) {
        whole = false;
      } else {
        codes.push_back(FIRST_PLACEMENT + it->second);
      }
    }
    // All or nothing: mixing shaped code points with original text in one cluster could repeat or
    // lose a mark.
    if (whole && end >= cluster) {
      for (char32_t cp : codes) host::append_utf8(out, cp);
    } else if (end > cluster) {
      out.append(run.substr(cluster, end - cluster));
    }
    i = j;
  }
}

// Relaxed access is enough, because the flag guards no other data.
std::atomic<bool> shaping_on{true};

struct CacheEntry {
  std::string text;
  std::uint64_t used = 0;
};

struct TextHash {
  using is_transparent = void;
  // Hashing a string_view lets a lookup run without building a std::string, so a cache hit
  // allocates nothing.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using Table = std::unordered_map<std::string, CacheEntry, TextHash, std::equal_to<>>;

struct Cache {
  std::array<Table, 5> tables;
  std::uint64_t frame = 0;
  Stats stats;
  const ImFont* last_font = nullptr;
  const fonts::Info* last_info = nullptr;
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& t : tables) n += t.size();
    return n;
  }
};

Cache& cache() {
  thread_local Cache c;
  return c;
}

// Not a hard cap: from this many entries on, new_frame() sweeps every frame, but recently used
// texts still stay.
constexpr std::size_t CACHE_SOFT_LIMIT = 4096;

}  // namespace

void prepare_breaker() {
  // The dictionary loads before the lock is taken, so no other thread waits for it. If a spare is
  // already there, this one is discarded.
  Breaker made(th_brk_new(nullptr));
  std::lock_guard lock(spare_mutex);
  if (!spare_breaker) spare_breaker = std::move(made);
}

const std::vector<Placement>& placements(fonts::Face thai_face) { return shaper(thai_face).placements; }

char32_t nominal_code_point(fonts::Face face, std::uint32_t glyph) {
  const FaceShaper& s = shaper(face);
  return glyph < s.nominal.code_point.size() ? s.nominal.code_point[glyph] : 0;
}

std::string glyph_name(fonts::Face face, std::uint32_t glyph) {
  char name[64] = {};
  hb_font_get_glyph_name(shaper(face).font, glyph, name, sizeof name);
  return name;
}

std::vector<ShapedGlyph> shape_raw(fonts::Face face, std::string_view utf8) {
  const FaceShaper& s = shaper(face);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, utf8.data(), static_cast<int>(utf8.size()), 0, static_cast<int>(utf8.size()));
  // Direction and script are guessed from the text, unlike in shape_run, so this works for Latin
  // text too.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(s.font, buffer, nullptr, 0);
  unsigned len = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &len);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &len);
  std::vector<ShapedGlyph> out;
  for (unsigned i = 0; i < len; ++i)
    out.push_back({infos[i].codepoint, infos[i].cluster, pos[i].x_offset, pos[i].y_offset, pos[i].x_advance});
  hb_buffer_destroy(buffer);
  return out;
}

std::vector<std::size_t> thai_breaks(std::string_view utf8) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    if (!thai_at(utf8, i)) {
      ++i;
      continue;
    }
    const std::size_t end = thai_run_end(utf8, i);
    // Turns character indexes into byte offsets of the whole text: break 3 in a run that starts at
    // byte 4 gives 4 + 9 = 13.
    for (int b : run_breaks(utf8.substr(i, end - i))) out.push_back(i + static_cast<std::size_t>(b) * 3);
    i = end;
  }
  return out;
}

std::string display_text(fonts::Family family, std::string_view utf8, bool wrapping) {
  fonts::Face face{};
  if (!shaping_on.load(std::memory_order_relaxed) || !fonts::thai_face(family, &face)) return std::string(utf8);
  const FaceShaper& s = shaper(face);
  std::string out;
  out.reserve(utf8.size() + 16);
  for (std::size_t i = 0; i < utf8.size();) {
    if (thai_at(utf8, i)) {
      const std::size_t end = thai_run_end(utf8, i);
      shape_run(s, utf8.substr(i, end - i), out, wrapping);
      i = end;
    } else {
      // Text between Thai runs is copied byte for byte. Stepping by single bytes cannot stop
      // inside a valid UTF-8 character, since E0 is only ever a first byte.
      std::size_t end = i + 1;
      while (end < utf8.size() && !thai_at(utf8, end)) ++end;
      out.append(utf8.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// Needs a current ImGui font. The pointer goes into the cache, whose entries do not move when the
// table grows; it stays valid through this frame and the next, on this thread.
const char* display(std::string_view utf8, bool wrapping) {
  Cache& c = cache();
  const ImFont* font = ImGui::GetFont();
  if (font != c.last_font) {
    c.last_font = font;
    c.last_info = fonts::info(font);
  }
  const fonts::Info* info = c.last_info;
  const bool on = shaping_on.load(std::memory_order_relaxed);
  // One table per way of drawing: raw, or shaped by one family's Thai face
  // with or without break hints.
  std::size_t table = 0;
  // Table 0 is raw text, 1 and 2 the proportional face without and with hints, 3 and 4 the display
  // face likewise. Switching shaping off selects table 0, so the cache needs no clearing.
  if (info != nullptr && on && info->family != fonts::Family::Monospace)
    table = 1 + (info->family == fonts::Family::Display ? 2 : 0) + (wrapping ? 1 : 0);
  auto& entries = c.tables[table];
  auto it = entries.find(utf8);
  if (it != entries.end()) {
    ++c.stats.cache_hits;
    it->second.used = c.frame;
    return it->second.text.c_str();
  }
  ++c.stats.shaped;
  CacheEntry entry;
  entry.used = c.frame;
  entry.text = table == 0 ? std::string(utf8) : display_text(info->family, utf8, wrapping);
  return entries.emplace(std::string(utf8), std::move(entry)).first->second.text.c_str();
}

void set_shaping(bool on) { shaping_on.store(on, std::memory_order_relaxed); }
bool shaping() { return shaping_on.load(std::memory_order_relaxed); }

void new_frame() {
  Cache& c = cache();
  ++c.frame;
  // Texts of this frame and the one before stay; older ones go now and then,
  // or at once when the cache has grown large.
  // The font table may change between frames (a harness per test).
  c.last_font = nullptr;
  c.last_info = nullptr;
  // Sweeps on every 64th frame, or on each frame while the cache holds 4096 texts or more.
  if (c.frame % 64 != 0 && c.size() < CACHE_SOFT_LIMIT) return;
  for (auto& table : c.tables) {
    for (auto it = table.begin(); it != table.end();) {
      // A text last used in frame 10 survives the start of frame 11 (11 < 11 is false) and can go
      // from frame 12 on.
      if (it->second.used + 1 < c.frame)
        it = table.erase(it);
      else
        ++it;
    }
  }
}

Stats stats() {
  // Covers the calling thread's cache alone; the entry count is taken at the time of the call.
  Stats s = cache().stats;
  s.cached = cache().size();
  return s;
}

}  // namespace window::text
