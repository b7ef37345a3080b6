// Draws the hub's pictures and writes them as PNG files into a folder:
//   app-<id>.png       one 384 x 384 RGBA icon per suite app
//   window-icon.png    the 256 x 256 RGBA window icon
//   tovana-hub.png     the 512 x 512 RGBA hub logo
//   tovana-galaxy.png  the 1536 x 1024 RGB picture behind the Home header
//   pictures.list      one line per picture: its key and its file name
// Usage: make_pictures FONT.ttf OUTPUT_FOLDER
//
// Runs at build time and must give the same bytes on every run: it uses only
// arithmetic that IEEE 754 rounds exactly (+ - * / sqrt), no random source
// but a fixed-seed generator, and no libm function whose last bit could
// differ between C libraries.
#include <stb_image_write.h>
#include <stb_truetype.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Color {
  float r = 0, g = 0, b = 0;
};

constexpr Color hex(std::uint32_t rgb) {
  return {static_cast<float>((rgb >> 16) & 0xff) / 255.0f, static_cast<float>((rgb >> 8) & 0xff) / 255.0f,
          static_cast<float>(rgb & 0xff) / 255.0f};
}

Color mix(Color a, Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

float smoothstep(float e0, float e1, float x) {
  const float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}

// The suite's dark theme.
constexpr Color kInk = hex(0x090d17);
constexpr Color kSurfaceTop = hex(0x131b2c);
constexpr Color kSelection = hex(0x1e2a3f);
constexpr Color kStroke = hex(0x2b364a);
constexpr Color kText = hex(0xf2f7ff);
constexpr Color kSky = hex(0x82d9ff);
constexpr Color kLilac = hex(0xb89bff);
constexpr Color kWhite = hex(0xffffff);

struct AppArt {
  std::string_view id;
  std::uint32_t accent;
  std::string_view initials;
};

// Each app's accent colour (the same table the interface uses for its cards)
// and the two letters on its icon.
constexpr std::array<AppArt, 16> kApps = {{
    {"photo", 0x31a8ff, "Ph"},
    {"film", 0x9999ff, "Fi"},
    {"vector", 0xff9a00, "Ve"},
    {"light", 0x31a8ff, "Lu"},
    {"motion", 0x9999ff, "Mo"},
    {"audio", 0x9999ff, "So"},
    {"design", 0xff3366, "La"},
    {"pdf", 0xfa5752, "Fo"},
    {"fig", 0xff61f6, "Fr"},
    {"texture", 0x99e83f, "Co"},
    {"material", 0x99e83f, "Ma"},
    {"word", 0xb89bff, "Wr"},
    {"deck", 0xf6ac57, "De"},
    {"cad", 0x65cadd, "Dr"},
    {"grid", 0x69c893, "Gr"},
    {"anything", 0xb89bff, "Fg"},
}};

// A picture in premultiplied RGBA floats, painted with source-over.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height), px_(static_cast<std::size_t>(width) * height * 4) {}

  int width() const { return width_; }
  int height() const { return height_; }

  void over(int x, int y, Color c, float alpha) {
    if (alpha <= 0.0f || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    alpha = std::min(alpha, 1.0f);
    float* p = &px_[(static_cast<std::size_t>(y) * width_ + x) * 4];
    const float keep = 1.0f - alpha;
    p[0] = c.r * alpha + p[0] * keep;
    p[1] = c.g * alpha + p[1] * keep;
    p[2] = c.b * alpha + p[2] * keep;
    p[3] = alpha + p[3] * keep;
  }

  // Adds light: brightens towards the colour without covering (screen).
  void screen(int x, int y, Color c, float amount) {
    if (amount <= 0.0f || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    amount = std::min(amount, 1.0f);
    float* p = &px_[(static_cast<std::size_t>(y) * width_ + x) * 4];
    const float a = p[3];
    p[0] = p[0] + (a - p[0]) * c.r * amount;
    p[1] = p[1] + (a - p[1]) * c.g * amount;
    p[2] = p[2] + (a - p[2]) * c.b * amount;
  }

  // Straight 8-bit pixels with `channels` 3 (alpha dropped) or 4. An ordered
  // dither breaks up the bands of slow gradients when `dither` is set.
  std::vector<std::uint8_t> bytes(int channels, bool dither) const {
    static constexpr std::array<std::uint8_t, 16> kBayer = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_ * channels);
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const float* p = &px_[(static_cast<std::size_t>(y) * width_ + x) * 4];
        const float offset = dither ? (static_cast<float>(kBayer[(y & 3) * 4 + (x & 3)]) + 0.5f) / 16.0f : 0.5f;
        const float a = clamp01(p[3]);
        std::uint8_t* o = &out[(static_cast<std::size_t>(y) * width_ + x) * channels];
        for (int c = 0; c < 3; ++c) {
          const float straight = a > 0.0f ? clamp01(p[c] / a) : 0.0f;
          o[c] = static_cast<std::uint8_t>(std::min(255.0f, std::floor(straight * 255.0f + offset)));
        }
        if (channels == 4) o[3] = static_cast<std::uint8_t>(std::floor(a * 255.0f + 0.5f));
      }
    }
    return out;
  }

 private:
  int width_;
  int height_;
  std::vector<float> px_;
};

// Signed distance from the pixel centre (px, py) to a rounded rectangle
// centred at (cx, cy) with half sizes hw, hh and corner radius r; negative
// inside.
float rounded_rect_distance(float px, float py, float cx, float cy, float hw, float hh, float r) {
  const float qx = std::fabs(px - cx) - hw + r;
  const float qy = std::fabs(py - cy) - hh + r;
  const float ox = std::max(qx, 0.0f);
  const float oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

// Share of a pixel covered by the inside of a shape at signed distance d.
float coverage(float d) { return clamp01(0.5f - d); }

// A 64-bit generator with a fixed seed: the same sequence on every run.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1u << 24); }

 private:
  std::uint64_t state_;
};

// --- Text --------------------------------------------------------------------

class Font {
 public:
  bool load(const char* path) {
    constexpr std::streamoff kMaxFontBytes = 8 << 20;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMaxFontBytes) return false;
    data_.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(data_.data()), size)) return false;
    const int offset = stbtt_GetFontOffsetForIndex(data_.data(), 0);
    return offset >= 0 && stbtt_InitFont(&info_, data_.data(), offset) != 0;
  }
  const stbtt_fontinfo& info() const { return info_; }

 private:
  std::vector<unsigned char> data_;
  stbtt_fontinfo info_{};
};

// Coverage of a line of text, with the pen's baseline at row `baseline`.
struct TextMask {
  int width = 0;
  int height = 0;
  int baseline = 0;
  std::vector<float> alpha;
  // The columns and rows that hold ink: [left, right) and [top, bottom).
  int ink_left = 0;
  int ink_right = 0;
  int ink_top = 0;
  int ink_bottom = 0;
};

// Lays out ASCII `text` with the capital letters `cap_height` pixels high and
// `tracking` (a share of the em) between letters.
TextMask render_text(const Font& font, std::string_view text, float cap_height, float tracking) {
  const stbtt_fontinfo& info = font.info();
  int hx0 = 0, hy0 = 0, hx1 = 0, hy1 = 0;
  stbtt_GetCodepointBox(&info, 'H', &hx0, &hy0, &hx1, &hy1);
  const float scale = cap_height / static_cast<float>(std::max(hy1, 1));
  const float em_pixels = scale / stbtt_ScaleForMappingEmToPixels(&info, 1.0f);
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);

  struct Placed {
    int codepoint;
    int x;
    float shift;
  };
  std::vector<Placed> glyphs;
  float pen = 0.0f;  // in pixels
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int cp = static_cast<unsigned char>(text[i]);
    const float ix = std::floor(pen);
    glyphs.push_back({cp, static_cast<int>(ix), pen - ix});
    int advance = 0, lsb = 0;
    stbtt_GetCodepointHMetrics(&info, cp, &advance, &lsb);
    pen += static_cast<float>(advance) * scale;
    if (i + 1 < text.size()) {
      pen += static_cast<float>(stbtt_GetCodepointKernAdvance(&info, cp, static_cast<unsigned char>(text[i + 1]))) * scale;
      pen += tracking * em_pixels;
    }
  }

  const int pad = 2;
  TextMask mask;
  mask.baseline = static_cast<int>(std::ceil(static_cast<float>(ascent) * scale)) + pad;
  mask.width = static_cast<int>(std::ceil(pen)) + 2 * pad + static_cast<int>(cap_height);
  mask.height = mask.baseline + static_cast<int>(std::ceil(static_cast<float>(-descent) * scale)) + pad;
  mask.alpha.assign(static_cast<std::size_t>(mask.width) * mask.height, 0.0f);
  mask.ink_left = mask.width;
  mask.ink_top = mask.height;
  for (const Placed& g : glyphs) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointBitmapBoxSubpixel(&info, g.codepoint, scale, scale, g.shift, 0.0f, &x0, &y0, &x1, &y1);
    const int w = x1 - x0;
    const int h = y1 - y0;
    if (w <= 0 || h <= 0) continue;
    std::vector<unsigned char> bitmap(static_cast<std::size_t>(w) * h);
    stbtt_MakeCodepointBitmapSubpixel(&info, bitmap.data(), w, h, w, scale, scale, g.shift, 0.0f, g.codepoint);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int mx = pad + g.x + x0 + x;
        const int my = mask.baseline + y0 + y;
        if (mx < 0 || my < 0 || mx >= mask.width || my >= mask.height) continue;
        const float a = static_cast<float>(bitmap[static_cast<std::size_t>(y) * w + x]) / 255.0f;
        if (a <= 0.0f) continue;
        float& cell = mask.alpha[static_cast<std::size_t>(my) * mask.width + mx];
        cell = std::min(1.0f, cell + a);
        mask.ink_left = std::min(mask.ink_left, mx);
        mask.ink_right = std::max(mask.ink_right, mx + 1);
        mask.ink_top = std::min(mask.ink_top, my);
        mask.ink_bottom = std::max(mask.ink_bottom, my + 1);
      }
    }
  }
  return mask;
}

// Paints `mask` with its pen origin moved to (ox, oy).
void paint_mask(Canvas& canvas, const TextMask& mask, int ox, int oy, Color color, float opacity) {
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      const float a = mask.alpha[static_cast<std::size_t>(y) * mask.width + x];
      if (a > 0.0f) canvas.over(ox + x, oy + y, color, a * opacity);
    }
  }
}

// Rough luminance, with a square in place of the sRGB transfer curve.
float luminance(Color c) { return 0.2126f * c.r * c.r + 0.7152f * c.g * c.g + 0.0722f * c.b * c.b; }

// --- App icons -----------------------------------------------------------------

// A rounded square in the app's accent, lit from the top left, with the app's
// two letters in the ink colour that reads best on it.
Canvas draw_app_icon(const Font& font, const AppArt& app, int size) {
  Canvas canvas(size, size);
  const float s = static_cast<float>(size);
  const float margin = s / 32.0f;
  const float half = s / 2.0f - margin;
  const float radius = s * 0.22f;
  const float edge = s / 192.0f;
  const Color accent = hex(app.accent);
  const Color top = mix(accent, kWhite, 0.16f);
  const Color bottom = mix(accent, kInk, 0.24f);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      const float py = static_cast<float>(y) + 0.5f;
      const float d = rounded_rect_distance(px, py, s / 2.0f, s / 2.0f, half, half, radius);
      const float cover = coverage(d);
      if (cover <= 0.0f) continue;
      const float t = clamp01(((px - margin) + 2.0f * (py - margin)) / (3.0f * (s - 2.0f * margin)));
      Color fill = mix(top, bottom, t);
      const float sx = (px - s * 0.30f) / (s * 0.62f);
      const float sy = (py - s * 0.12f) / (s * 0.48f);
      const float q = sx * sx + sy * sy;
      if (q < 1.0f) fill = mix(fill, kWhite, (1.0f - q) * (1.0f - q) * 0.12f);
      canvas.over(x, y, fill, cover);
      const float rim = cover - coverage(d + edge);
      canvas.over(x, y, kWhite, rim * (0.30f - 0.24f * t));
    }
  }

  const float on_white = 1.05f / (luminance(accent) + 0.05f);
  const Color dark = hex(0x0b1220);
  const float on_dark = (luminance(accent) + 0.05f) / (luminance(dark) + 0.05f);
  const bool white_ink = on_white > on_dark;
  const float cap = s * 0.30f;
  const TextMask mask = render_text(font, app.initials, cap, -0.01f);
  const int ox = static_cast<int>(std::floor((s - static_cast<float>(mask.ink_right - mask.ink_left)) / 2.0f + 0.5f)) -
                 mask.ink_left;
  const int baseline = static_cast<int>(std::floor(s / 2.0f + cap / 2.0f + 0.5f));
  const int oy = baseline - mask.baseline;
  if (white_ink) paint_mask(canvas, mask, ox, oy + size / 128, kInk, 0.22f);
  paint_mask(canvas, mask, ox, oy, white_ink ? kWhite : dark, 1.0f);
  return canvas;
}

// --- The hub's mark: window icon and logo ------------------------------------

// A dark rounded square holding a bright ring with a moon at its upper right
// and the hub's "t" in the middle.
Canvas draw_hub_mark(const Font& font, int size) {
  Canvas canvas(size, size);
  const float s = static_cast<float>(size);
  const float margin = s / 32.0f;
  const float half = s / 2.0f - margin;
  const float radius = s * 0.22f;
  const float edge = s / 128.0f;
  const float cx = s / 2.0f;
  const float cy = s / 2.0f;
  const float ring_radius = s * 0.29f;
  const float ring_half_width = s * 0.032f;
  // Where the moon sits on the ring: 45 degrees up and to the right.
  const float moon_x = cx + ring_radius * 0.70710678f;
  const float moon_y = cy - ring_radius * 0.70710678f;
  const float moon_radius = s * 0.05f;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      const float py = static_cast<float>(y) + 0.5f;
      const float d = rounded_rect_distance(px, py, cx, cy, half, half, radius);
      const float cover = coverage(d);
      if (cover <= 0.0f) continue;
      const float t = clamp01((py - margin) / (s - 2.0f * margin));
      canvas.over(x, y, mix(kSurfaceTop, kInk, t), cover);
      const float gx = (px - cx) / (s * 0.42f);
      const float gy = (py - cy) / (s * 0.42f);
      const float g = 1.0f / (1.0f + 3.0f * (gx * gx + gy * gy));
      canvas.screen(x, y, kSky, g * g * 0.22f);
      canvas.over(x, y, kStroke, cover - coverage(d + edge));

      const float dx = px - cx;
      const float dy = py - cy;
      const float dist = std::sqrt(dx * dx + dy * dy);
      const float ring = coverage(std::fabs(dist - ring_radius) - ring_half_width);
      const float mdx = px - moon_x;
      const float mdy = py - moon_y;
      const float moon_dist = std::sqrt(mdx * mdx + mdy * mdy);
      // The ring opens around the moon.
      const float gap = smoothstep(moon_radius * 1.6f, moon_radius * 2.3f, moon_dist);
      const float u = clamp01((px - (cx - ring_radius) + (py - (cy - ring_radius))) / (4.0f * ring_radius));
      canvas.over(x, y, mix(kSky, kLilac, u), ring * gap);
      const float halo = 1.0f / (1.0f + (moon_dist / moon_radius) * (moon_dist / moon_radius));
      canvas.screen(x, y, kSky, halo * halo * 0.5f);
      canvas.over(x, y, kText, coverage(moon_dist - moon_radius));
    }
  }

  const TextMask mask = render_text(font, "t", s * 0.40f, 0.0f);
  const int ox = static_cast<int>(std::floor(cx - static_cast<float>(mask.ink_right + mask.ink_left) / 2.0f + 0.5f));
  const int oy = static_cast<int>(std::floor(cy - static_cast<float>(mask.ink_bottom + mask.ink_top) / 2.0f + 0.5f));
  paint_mask(canvas, mask, ox, oy, kText, 1.0f);
  return canvas;
}

// --- The Home picture ------------------------------------------------------------

struct Glow {
  float x, y, rx, ry;  // centre and radii, as shares of the width and height
  std::uint32_t color;
  float strength;
};

struct Tile {
  float x, y;  // centre, as shares of the width and height
  float size;  // pixels
  std::uint32_t accent;
};

struct Orbit {
  float a, b;  // semi-axes, pixels
  float half_width;
  float strength;
};

// A planet with rings among glowing clouds, stars and app-coloured tiles, in
// the suite's dark colours. The Home header shows a band around 48 % of the
// height, so the planet and the tiles sit there.
Canvas draw_home_picture(int width, int height) {
  Canvas canvas(width, height);
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);

  static constexpr std::array<Glow, 5> kGlows = {{
      {0.66f, 0.47f, 0.30f, 0.34f, 0x82d9ff, 0.30f},
      {0.87f, 0.58f, 0.22f, 0.30f, 0xb89bff, 0.34f},
      {0.40f, 0.62f, 0.25f, 0.25f, 0x31a8ff, 0.16f},
      {0.95f, 0.20f, 0.15f, 0.20f, 0xff61f6, 0.12f},
      {0.20f, 0.30f, 0.20f, 0.22f, 0xb89bff, 0.08f},
  }};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      const float py = static_cast<float>(y) + 0.5f;
      canvas.over(x, y, mix(hex(0x0f1626), hex(0x080c15), py / h), 1.0f);
      for (const Glow& glow : kGlows) {
        const float gx = (px - glow.x * w) / (glow.rx * w);
        const float gy = (py - glow.y * h) / (glow.ry * h);
        const float g = 1.0f / (1.0f + 4.0f * (gx * gx + gy * gy));
        canvas.screen(x, y, hex(glow.color), g * g * glow.strength);
      }
    }
  }

  SplitMix random(0x70a4a6a1a5a7ull);
  for (int i = 0; i < 1400; ++i) {
    const float sx = random.unit() * w;
    const float sy = random.unit() * h;
    const float size = random.unit();
    const float r = 0.45f + 1.25f * size * size * size;
    const float brightness = 0.25f + 0.75f * random.unit();
    const float tint = random.unit();
    const Color color = tint < 0.5f ? mix(kWhite, kSky, tint) : mix(kWhite, kLilac, tint - 0.5f);
    const int reach = static_cast<int>(std::ceil(r * 3.0f)) + 1;
    for (int y = static_cast<int>(sy) - reach; y <= static_cast<int>(sy) + reach; ++y) {
      for (int x = static_cast<int>(sx) - reach; x <= static_cast<int>(sx) + reach; ++x) {
        const float dx = static_cast<float>(x) + 0.5f - sx;
        const float dy = static_cast<float>(y) + 0.5f - sy;
        const float d = std::sqrt(dx * dx + dy * dy);
        const float core = clamp01(r + 0.5f - d);
        const float halo = clamp01(1.0f - d / (3.0f * r));
        canvas.screen(x, y, color, brightness * (core + 0.25f * halo * halo));
      }
    }
  }

  // The planet and its rings, tilted by 12 degrees.
  const float pcx = 0.70f * w;
  const float pcy = 0.48f * h;
  const float planet_radius = 0.16f * h;
  const float cos_tilt = 0.97814760f;
  const float sin_tilt = -0.20791169f;
  static constexpr std::array<Orbit, 4> kOrbits = {{
      {265.0f, 58.0f, 1.6f, 0.85f},
      {330.0f, 74.0f, 1.0f, 0.55f},
      {455.0f, 104.0f, 1.2f, 0.40f},
      {620.0f, 150.0f, 0.8f, 0.28f},
  }};
  // The back halves of the rings go behind the planet, the front halves over it.
  auto paint_orbits = [&](bool front) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const float dx = static_cast<float>(x) + 0.5f - pcx;
        const float dy = static_cast<float>(y) + 0.5f - pcy;
        const float u = dx * cos_tilt + dy * sin_tilt;
        const float v = -dx * sin_tilt + dy * cos_tilt;
        if ((v > 0.0f) != front) continue;
        for (const Orbit& orbit : kOrbits) {
          const float f = (u * u) / (orbit.a * orbit.a) + (v * v) / (orbit.b * orbit.b) - 1.0f;
          const float gu = u / (orbit.a * orbit.a);
          const float gv = v / (orbit.b * orbit.b);
          const float grad = 2.0f * std::sqrt(gu * gu + gv * gv);
          if (grad <= 0.0f) continue;
          const float d = std::fabs(f) / grad;
          const float line = coverage(d - orbit.half_width);
          if (line <= 0.0f) continue;
          const float side = clamp01(0.5f + 0.5f * u / orbit.a);
          const float near = front ? 1.0f : 0.55f;
          canvas.screen(x, y, mix(kLilac, kSky, side), line * orbit.strength * near * (0.35f + 0.65f * side));
        }
      }
    }
  };
  paint_orbits(false);

  // Light from the upper left; a lilac rim on the far side.
  const float lx = -0.52f, ly = -0.58f, lz = 0.62704067f;
  const int top = static_cast<int>(pcy - planet_radius) - 2;
  const int bottom = static_cast<int>(pcy + planet_radius) + 2;
  const int left = static_cast<int>(pcx - planet_radius) - 2;
  const int right = static_cast<int>(pcx + planet_radius) + 2;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - pcx;
      const float dy = static_cast<float>(y) + 0.5f - pcy;
      const float dist = std::sqrt(dx * dx + dy * dy);
      const float cover = coverage(dist - planet_radius);
      if (cover <= 0.0f) continue;
      const float nx = dx / planet_radius;
      const float ny = dy / planet_radius;
      const float nz = std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny));
      const float lit = std::max(0.0f, nx * lx + ny * ly + nz * lz);
      Color body = mix(hex(0x101a2c), hex(0x2f6f9f), lit);
      body = mix(body, kSky, lit * lit * lit * lit * 0.55f);
      // Soft bands across the planet.
      const float band = 0.5f + 0.5f * std::fabs(std::fmod(ny * 3.5f + 10.0f, 2.0f) - 1.0f);
      body = mix(body, kSelection, (1.0f - band) * 0.25f);
      const float rim = (1.0f - nz) * (1.0f - nz);
      body = mix(body, kLilac, rim * 0.55f * clamp01(0.6f + nx * 0.6f));
      canvas.over(x, y, body, cover);
    }
  }
  paint_orbits(true);

  static constexpr std::array<Tile, 7> kTiles = {{
      {0.385f, 0.50f, 64.0f, 0x31a8ff},
      {0.50f, 0.39f, 44.0f, 0xff9a00},
      {0.935f, 0.44f, 58.0f, 0xff61f6},
      {0.875f, 0.63f, 40.0f, 0x99e83f},
      {0.575f, 0.61f, 34.0f, 0x9999ff},
      {0.80f, 0.30f, 28.0f, 0x65cadd},
      {0.27f, 0.43f, 24.0f, 0xff3366},
  }};
  for (const Tile& tile : kTiles) {
    const float tx = tile.x * w;
    const float ty = tile.y * h;
    const float hs = tile.size / 2.0f;
    const Color accent = hex(tile.accent);
    const int reach = static_cast<int>(tile.size * 1.6f);
    for (int y = static_cast<int>(ty) - reach; y <= static_cast<int>(ty) + reach; ++y) {
      for (int x = static_cast<int>(tx) - reach; x <= static_cast<int>(tx) + reach; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        const float py = static_cast<float>(y) + 0.5f;
        const float d = rounded_rect_distance(px, py, tx, ty, hs, hs, tile.size * 0.24f);
        const float glow = 1.0f / (1.0f + std::max(0.0f, d) / (tile.size * 0.18f));
        canvas.screen(x, y, accent, glow * glow * glow * 0.35f);
        const float cover = coverage(d);
        if (cover <= 0.0f) continue;
        const float t = clamp01((py - (ty - hs)) / tile.size);
        canvas.over(x, y, mix(mix(accent, kWhite, 0.18f), mix(accent, kInk, 0.28f), t), cover * 0.92f);
        canvas.over(x, y, kWhite, (cover - coverage(d + 1.2f)) * 0.35f);
      }
    }
  }

  // A light vignette keeps the edges quiet.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float vx = (static_cast<float>(x) + 0.5f) / w * 2.0f - 1.0f;
      const float vy = (static_cast<float>(y) + 0.5f) / h * 2.0f - 1.0f;
      const float r = std::sqrt(vx * vx + vy * vy);
      canvas.over(x, y, kInk, 0.45f * smoothstep(0.7f, 1.45f, r));
    }
  }
  return canvas;
}

// --- Output ----------------------------------------------------------------------

bool write_png(const std::string& path, const Canvas& canvas, int channels, bool dither) {
  const std::vector<std::uint8_t> pixels = canvas.bytes(channels, dither);
  return stbi_write_png(path.c_str(), canvas.width(), canvas.height(), channels, pixels.data(),
                        canvas.width() * channels) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_pictures FONT.ttf OUTPUT_FOLDER\n");
    return 2;
  }
  Font font;
  if (!font.load(argv[1])) {
    std::fprintf(stderr, "make_pictures: cannot load the font %s\n", argv[1]);
    return 1;
  }
  const std::string folder = argv[2];
  // Fixed settings, so the output never depends on a library default. No
  // row filter: for these pictures it gives the smallest files, and the
  // ones that decode fastest at start.
  stbi_write_png_compression_level = 8;
  stbi_write_force_png_filter = 0;

  std::string list;
  auto emit = [&](const std::string& key, const Canvas& canvas, int channels, bool dither) {
    const std::string file = key + ".png";
    if (!write_png(folder + "/" + file, canvas, channels, dither)) {
      std::fprintf(stderr, "make_pictures: cannot write %s/%s\n", folder.c_str(), file.c_str());
      return false;
    }
    list += key + " " + file + "\n";
    return true;
  };
  for (const AppArt& app : kApps) {
    if (!emit("app-" + std::string(app.id), draw_app_icon(font, app, 384), 4, false)) return 1;
  }
  if (!emit("window-icon", draw_hub_mark(font, 256), 4, false)) return 1;
  if (!emit("tovana-hub", draw_hub_mark(font, 512), 4, false)) return 1;
  if (!emit("tovana-galaxy", draw_home_picture(1536, 1024), 3, true)) return 1;

  // The list comes last: when it exists, every picture it names is complete.
  const std::string list_path = folder + "/pictures.list";
  std::FILE* out = std::fopen(list_path.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "make_pictures: cannot write %s\n", list_path.c_str());
    return 1;
  }
  const bool written = std::fwrite(list.data(), 1, list.size(), out) == list.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "make_pictures: cannot write %s\n", list_path.c_str());
    return 1;
  }
  return 0;
}
