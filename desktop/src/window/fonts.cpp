#include "window/fonts.h"

#include <imgui_internal.h>
#include <stb_truetype.h>

#include <array>
#include <memory>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/thread.h"
#include "window/text.h"

extern "C" {
extern const unsigned char tovana_font_latin[], tovana_font_latin_end[];
extern const unsigned char tovana_font_latin_display[], tovana_font_latin_display_end[];
extern const unsigned char tovana_font_thai[], tovana_font_thai_end[];
extern const unsigned char tovana_font_thai_display[], tovana_font_thai_display_end[];
}

namespace window::fonts {
namespace {

constexpr std::array<float, 9> PROPORTIONAL_SIZES = {10, 11, 11.5f, 12, 13, 14, 14.5f, 16, 17};
constexpr std::array<float, 9> DISPLAY_SIZES = {11, 12, 14, 20, 22, 23, 24, 25, 28};
constexpr std::array<float, 2> MONOSPACE_SIZES = {13, 27};

constexpr std::array<Face, 2> PROPORTIONAL_FACES = {Face::Latin, Face::Thai};
constexpr std::array<Face, 2> DISPLAY_FACES = {Face::LatinDisplay, Face::ThaiDisplay};

// Latin, Latin-1, Latin Extended-A, punctuation, currency, arrows, minus.
const ImWchar LATIN_RANGES[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x20A0, 0x20BF, 0x2122, 0x2122,
                                0x2190, 0x2193, 0x2212, 0x2212, 0};
// The Thai block and the dotted circle that shaping shows under a lone mark;
// then the Latin ranges again for characters the Latin face lacks.
const ImWchar THAI_RANGES[] = {0x0E00, 0x0E7F, 0x25CC, 0x25CC, 0x0020, 0x017F, 0x2000, 0x206F, 0x20A0,
                               0x20BF, 0x2122, 0x2122, 0x2190, 0x2193, 0x2212, 0x2212, 0};

// Finer sub-pixel positions where glyphs are small.
int oversample(float size) { return size < 20 ? 2 : 1; }

struct Built {
  std::vector<std::pair<ImFont*, Info>> fonts;
};

std::mutex registry_mutex;
std::unordered_map<const ImFontAtlas*, Built> atlases;
std::unordered_map<const ImFont*, Info> infos;
std::size_t built_glyphs = 0;

// A glyph without a code point of its own (a shaping variant), rasterised
// into a custom rectangle of the atlas.
struct Variant {
  ImFont* font;
  Face face;
  float scale;
  int oversample;
  std::uint32_t glyph;
  int rect;
  int ix0, iy0, w, h;  // bitmap box at the oversampled scale
};

struct Quad {
  float x0, y0, x1, y1, u0, v0, u1, v1;
  bool visible;
};

const stbtt_fontinfo& stb_face(Face face) {
  static std::array<stbtt_fontinfo, 4> infos_stb{};
  static std::once_flag once;
  std::call_once(once, [] {
    for (Face f : {Face::Latin, Face::Thai, Face::LatinDisplay, Face::ThaiDisplay}) {
      const auto data = face_data(f);
      stbtt_InitFont(&infos_stb[static_cast<std::size_t>(f)], data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0));
    }
  });
  return infos_stb[static_cast<std::size_t>(face)];
}

ImFont* add_face_pair(ImFontAtlas* atlas, Face latin, Face thai, float size) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;
  cfg.SizePixels = size;
  cfg.OversampleH = oversample(size);
  cfg.OversampleV = 1;
  ImFormatString(cfg.Name, sizeof cfg.Name, "%s %g", face_name(latin).data(), size);
  const auto latin_data = face_data(latin);
  ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(latin_data.data()),
                                             static_cast<int>(latin_data.size()), size, &cfg, LATIN_RANGES);
  ImFontConfig merge = cfg;
  merge.MergeMode = true;
  ImFormatString(merge.Name, sizeof merge.Name, "%s %g", face_name(thai).data(), size);
  const auto thai_data = face_data(thai);
  atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(thai_data.data()), static_cast<int>(thai_data.size()), size,
                              &merge, THAI_RANGES);
  return font;
}

void reserve_variants(ImFontAtlas* atlas, ImFont* font, Face face, float size, std::vector<Variant>& out) {
  const stbtt_fontinfo& info = stb_face(face);
  const float scale = stbtt_ScaleForPixelHeight(&info, size);
  const int ov = oversample(size);
  std::unordered_set<std::uint32_t> seen;
  for (const text::Placement& p : text::placements(face)) {
    if (text::nominal_code_point(face, p.glyph) != 0) continue;
    if (!seen.insert(p.glyph).second) continue;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBoxSubpixel(&info, static_cast<int>(p.glyph), scale * ov, scale, 0, 0, &x0, &y0, &x1, &y1);
    Variant v{font, face, scale, ov, p.glyph, -1, x0, y0, 0, 0};
    if (x1 > x0 && y1 > y0) {
      v.w = x1 - x0 + ov - 1;
      v.h = y1 - y0;
      // One empty texel on every side keeps linear filtering from bleeding.
      v.rect = atlas->AddCustomRectRegular(v.w + 2, v.h + 2);
    }
    out.push_back(v);
  }
}

Quad render_variant(ImFontAtlas* atlas, unsigned char* pixels, int tex_width, const Variant& v) {
  Quad q{};
  if (v.rect < 0) return q;
  const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(v.rect);
  float sub_x = 0, sub_y = 0;
  unsigned char* dst = pixels + (r->Y + 1) * tex_width + (r->X + 1);
  stbtt_MakeGlyphBitmapSubpixelPrefilter(&stb_face(v.face), dst, v.w, v.h, tex_width, v.scale * v.oversample, v.scale,
                                         0, 0, v.oversample, 1, &sub_x, &sub_y, static_cast<int>(v.glyph));
  const float asc = IM_ROUND(v.font->Ascent);
  q.x0 = static_cast<float>(v.ix0) / v.oversample + sub_x;
  q.x1 = static_cast<float>(v.ix0 + v.w) / v.oversample + sub_x;
  q.y0 = static_cast<float>(v.iy0) + sub_y + asc;
  q.y1 = static_cast<float>(v.iy0 + v.h) + sub_y + asc;
  const ImVec2 tex(static_cast<float>(atlas->TexWidth), static_cast<float>(atlas->TexHeight));
  q.u0 = static_cast<float>(r->X + 1) / tex.x;
  q.v0 = static_cast<float>(r->Y + 1) / tex.y;
  q.u1 = static_cast<float>(r->X + 1 + v.w) / tex.x;
  q.v1 = static_cast<float>(r->Y + 1 + v.h) / tex.y;
  q.visible = true;
  return q;
}

// Adds the shaped placements of the family's Thai face and the zero-width
// break hint to one font.
void add_placements(ImFont* font, Face face, float size, const std::vector<Variant>& variants,
                           const std::vector<Quad>& variant_quads) {
  const float scale = stbtt_ScaleForPixelHeight(&stb_face(face), size);
  const auto& placements = text::placements(face);
  std::unordered_map<std::uint32_t, const Quad*> own;
  for (std::size_t k = 0; k < variants.size(); ++k)
    if (variants[k].font == font) own.emplace(variants[k].glyph, &variant_quads[k]);
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const text::Placement& p = placements[i];
    Quad q{};
    if (char32_t cp = text::nominal_code_point(face, p.glyph); cp != 0) {
      const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
      if (g != nullptr) q = {g->X0, g->Y0, g->X1, g->Y1, g->U0, g->V0, g->U1, g->V1, g->Visible != 0};
    } else if (auto it = own.find(p.glyph); it != own.end()) {
      q = *it->second;
    }
    const float dx = static_cast<float>(p.x_offset) * scale;
    const float dy = -static_cast<float>(p.y_offset) * scale;
    const float advance = static_cast<float>(p.x_advance) * scale;
    const auto cp = static_cast<ImWchar>(text::FIRST_PLACEMENT + i);
    if (q.visible)
      font->AddGlyph(nullptr, cp, q.x0 + dx, q.y0 + dy, q.x1 + dx, q.y1 + dy, q.u0, q.v0, q.u1, q.v1, advance);
    else
      font->AddGlyph(nullptr, cp, 0, 0, 0, 0, 0, 0, 0, 0, advance);
  }
  font->AddGlyph(nullptr, static_cast<ImWchar>(text::BREAK_HINT), 0, 0, 0, 0, 0, 0, 0, 0, 0);
  font->BuildLookupTable();
}

}  // namespace

std::string_view face_name(Face face) {
  switch (face) {
    case Face::Latin: return "Tovana Latin";
    case Face::Thai: return "Tovana Thai";
    case Face::LatinDisplay: return "Tovana Latin Display";
    case Face::ThaiDisplay: return "Tovana Thai Display";
  }
  return {};
}

std::span<const std::uint8_t> face_data(Face face) {
  auto span = [](const unsigned char* begin, const unsigned char* end) {
    return std::span<const std::uint8_t>(begin, static_cast<std::size_t>(end - begin));
  };
  switch (face) {
    case Face::Latin: return span(tovana_font_latin, tovana_font_latin_end);
    case Face::Thai: return span(tovana_font_thai, tovana_font_thai_end);
    case Face::LatinDisplay: return span(tovana_font_latin_display, tovana_font_latin_display_end);
    case Face::ThaiDisplay: return span(tovana_font_thai_display, tovana_font_thai_display_end);
  }
  return {};
}

std::span<const Face> faces(Family family) {
  switch (family) {
    case Family::Proportional: return PROPORTIONAL_FACES;
    case Family::Display: return DISPLAY_FACES;
    case Family::Monospace: return {};
  }
  return {};
}

bool thai_face(Family family, Face* out) {
  switch (family) {
    case Family::Proportional: *out = Face::Thai; return true;
    case Family::Display: *out = Face::ThaiDisplay; return true;
    case Family::Monospace: return false;
  }
  return false;
}

std::span<const float> sizes(Family family) {
  switch (family) {
    case Family::Proportional: return PROPORTIONAL_SIZES;
    case Family::Display: return DISPLAY_SIZES;
    case Family::Monospace: return MONOSPACE_SIZES;
  }
  return {};
}

namespace {

// Builds every family and size into an atlas and registers its fonts; the
// caller holds registry_mutex. Needs no ImGui context.
void build(ImFontAtlas* atlas) {
  atlas->Clear();
  Built built;
  std::vector<Variant> variants;
  for (Family family : {Family::Proportional, Family::Display}) {
    const auto pair = faces(family);
    for (float size : sizes(family)) {
      ImFont* font = add_face_pair(atlas, pair[0], pair[1], size);
      built.fonts.push_back({font, Info{family, size}});
      reserve_variants(atlas, font, pair[1], size, variants);
    }
  }
  for (float size : MONOSPACE_SIZES) {
    ImFontConfig cfg;
    cfg.SizePixels = size;
    built.fonts.push_back({atlas->AddFontDefault(&cfg), Info{Family::Monospace, size}});
  }
  atlas->Build();
  unsigned char* pixels = nullptr;
  int tex_width = 0, tex_height = 0;
  atlas->GetTexDataAsAlpha8(&pixels, &tex_width, &tex_height);
  std::vector<Quad> quads;
  quads.reserve(variants.size());
  for (const Variant& v : variants) quads.push_back(render_variant(atlas, pixels, tex_width, v));
  std::size_t glyphs = 0;
  for (auto& [font, info] : built.fonts) {
    Face thai{};
    if (thai_face(info.family, &thai)) add_placements(font, thai, info.size, variants, quads);
    glyphs += static_cast<std::size_t>(font->Glyphs.Size);
    infos[font] = info;
  }
  built_glyphs = glyphs + variants.size();
  atlases[atlas] = std::move(built);
}

// Sets proportional 14 as the default font of the current context when its
// atlas holds the fonts; false when it does not.
bool use_built(ImGuiIO& io) {
  auto it = atlases.find(io.Fonts);
  if (it == atlases.end() || !io.Fonts->IsBuilt()) return false;
  io.FontDefault = nullptr;
  for (auto& [font, info] : it->second.fonts)
    if (info.family == Family::Proportional && info.size == 14) io.FontDefault = font;
  return true;
}

// The atlas that prepare() builds ahead of the window.
std::mutex prepared_mutex;
std::optional<std::thread> prepared_thread;
std::unique_ptr<ImFontAtlas> prepared_atlas;

}  // namespace

void install() {
  ImGuiIO& io = ImGui::GetIO();
  std::lock_guard lock(registry_mutex);
  if (use_built(io)) return;
  build(io.Fonts);
  use_built(io);
}

void prepare() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The atlas is built while the window and its GL context are made; a
    // Thai word breaker is made here too.
    std::lock_guard lock(prepared_mutex);
    prepared_thread = host::start_thread("tovana-fonts", [] {
      auto atlas = std::make_unique<ImFontAtlas>();
      {
        std::lock_guard registry(registry_mutex);
        build(atlas.get());
      }
      // The interface thread's first wrapped Thai text needs a breaker.
      text::prepare_breaker();
      std::lock_guard done(prepared_mutex);
      prepared_atlas = std::move(atlas);
    });
  });
}

std::unique_ptr<ImFontAtlas> take_prepared() {
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(prepared_mutex);
    thread = std::exchange(prepared_thread, std::nullopt);
  }
  if (thread) thread->join();
  std::lock_guard lock(prepared_mutex);
  return std::move(prepared_atlas);
}

void forget(const ImFontAtlas* atlas) {
  std::lock_guard lock(registry_mutex);
  auto it = atlases.find(atlas);
  if (it == atlases.end()) return;
  for (auto& [font, info] : it->second.fonts) infos.erase(font);
  atlases.erase(it);
}

bool installed() {
  std::lock_guard lock(registry_mutex);
  auto it = atlases.find(ImGui::GetIO().Fonts);
  return it != atlases.end() && ImGui::GetIO().Fonts->IsBuilt();
}

ImFont* get(Family family, float size) {
  std::lock_guard lock(registry_mutex);
  auto it = atlases.find(ImGui::GetIO().Fonts);
  IM_ASSERT(it != atlases.end() && "fonts::install() first");
  if (it == atlases.end()) return ImGui::GetFont();
  ImFont* best = nullptr;
  float best_distance = 0;
  for (auto& [font, info] : it->second.fonts) {
    if (info.family != family) continue;
    const float distance = std::fabs(info.size - size);
    if (best == nullptr || distance < best_distance) {
      best = font;
      best_distance = distance;
    }
  }
  return best != nullptr ? best : ImGui::GetFont();
}

const Info* info(const ImFont* font) {
  std::lock_guard lock(registry_mutex);
  auto it = infos.find(font);
  return it == infos.end() ? nullptr : &it->second;
}

std::size_t glyphs_built() {
  std::lock_guard lock(registry_mutex);
  return built_glyphs;
}

}  // namespace window::fonts
