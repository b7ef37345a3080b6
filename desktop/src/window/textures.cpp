#include "window/textures.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace window {
namespace {

// Resampling filters, as functions of the distance in the filter's own units.
// Mitchell-Netravali (B = C = 1/3) when shrinking, Catmull-Rom when growing.
float mitchell(float x) {
  x = std::fabs(x);
  if (x < 1.0f) return (16 + x * x * (21 * x - 36)) / 18;
  if (x < 2.0f) return (32 + x * (-60 + x * (36 - 7 * x))) / 18;
  return 0.0f;
}

float catmull_rom(float x) {
  x = std::fabs(x);
  if (x < 1.0f) return 1 - x * x * (2.5f - 1.5f * x);
  if (x < 2.0f) return 2 - x * (4 + x * (0.5f * x - 2.5f));
  return 0.0f;
}

// For each output position along one axis: the first input position it
// reads and the normalised weights of the inputs from there on. Taps past an
// edge read the edge pixel, so their weights are added to its weight.
struct Axis {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;  // `span` per output
  int span = 0;
};

Axis make_axis(int in, int out) {
  const float scale = static_cast<float>(out) / static_cast<float>(in);
  const bool shrinking = scale < 1.0f;
  // The filter reaches 2 of its units either side: in input pixels that is
  // 2 / scale when shrinking (the filter is widened) and 2 when growing.
  const float radius = shrinking ? 2.0f / scale : 2.0f;
  Axis axis;
  axis.span = static_cast<int>(std::ceil(radius)) * 2 + 1;
  axis.first.resize(static_cast<std::size_t>(out));
  axis.count.resize(static_cast<std::size_t>(out));
  axis.weights.assign(static_cast<std::size_t>(out) * static_cast<std::size_t>(axis.span), 0.0f);
  for (int o = 0; o < out; ++o) {
    const float center = (static_cast<float>(o) + 0.5f) / scale;  // in input pixels, edges at integers
    const int lo = static_cast<int>(std::floor(center - radius));
    const int hi = std::min(static_cast<int>(std::ceil(center + radius)), lo + axis.span - 1);
    const int first = std::clamp(lo, 0, in - 1);
    const int last = std::clamp(hi, 0, in - 1);
    float* w = &axis.weights[static_cast<std::size_t>(o) * static_cast<std::size_t>(axis.span)];
    float total = 0.0f;
    for (int i = lo; i <= hi; ++i) {
      const float distance = static_cast<float>(i) + 0.5f - center;
      const float value = shrinking ? mitchell(distance * scale) : catmull_rom(distance);
      w[std::clamp(i, 0, in - 1) - first] += value;
      total += value;
    }
    if (total != 0.0f)
      for (int k = 0; k <= last - first; ++k) w[k] /= total;
    axis.first[static_cast<std::size_t>(o)] = first;
    axis.count[static_cast<std::size_t>(o)] = last - first + 1;
  }
  return axis;
}

float srgb_to_linear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

const std::array<float, 256>& decode_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = srgb_to_linear(static_cast<float>(i) / 255.0f);
    return t;
  }();
  return table;
}

// The linear values where the nearest 8-bit sRGB code steps up: code k is
// the nearest for values from thresholds[k - 1] up to thresholds[k].
const std::array<float, 255>& encode_thresholds() {
  static const std::array<float, 255> table = [] {
    std::array<float, 255> t{};
    for (int k = 0; k < 255; ++k)
      t[static_cast<std::size_t>(k)] = srgb_to_linear((static_cast<float>(k) + 0.5f) / 255.0f);
    return t;
  }();
  return table;
}

// For linear values in [i / 4096, (i + 1) / 4096): the nearest code of the
// bucket's lowest value; a few steps up from there give the exact code.
constexpr int BUCKETS = 4096;
const std::array<std::uint8_t, BUCKETS>& encode_start() {
  static const std::array<std::uint8_t, BUCKETS> table = [] {
    const auto& thresholds = encode_thresholds();
    std::array<std::uint8_t, BUCKETS> t{};
    for (int i = 0; i < BUCKETS; ++i) {
      const float low = static_cast<float>(i) / BUCKETS;
      t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
          std::upper_bound(thresholds.begin(), thresholds.end(), low) - thresholds.begin());
    }
    return t;
  }();
  return table;
}

// The nearest 8-bit sRGB code of a linear value in [0, 1].
std::uint8_t encode_srgb(float linear, const std::array<float, 255>& thresholds,
                         const std::array<std::uint8_t, BUCKETS>& start) {
  int code = start[static_cast<std::size_t>(std::min(static_cast<int>(linear * BUCKETS), BUCKETS - 1))];
  while (code < 255 && linear >= thresholds[static_cast<std::size_t>(code)]) ++code;
  return static_cast<std::uint8_t>(code);
}

// Keeps the colour of fully transparent pixels through the alpha weighting.
constexpr float TINY_ALPHA = 1.0f / 1099511627776.0f / 1099511627776.0f;  // 2^-80

}  // namespace

Size fit_size(int width, int height, int side) {
  if (width <= 0 || height <= 0 || side <= 0) return {};
  const double factor = std::min(static_cast<double>(side) / height, static_cast<double>(side) / width);
  const auto scaled = [&](int v) { return std::max(1, static_cast<int>(std::lround(v * factor))); };
  return {scaled(width), scaled(height)};
}

Image fit_within(Image image, int side) {
  if (!image.valid()) return {};
  const Size size = fit_size(image.width, image.height, side);
  if (size.width == 0) return {};
  if (size.width == image.width && size.height == image.height) return image;

  // Colour is filtered in linear light, weighted by alpha; edges repeat.
  const auto& decode = decode_table();
  const auto& thresholds = encode_thresholds();
  const auto& start = encode_start();
  const int in_w = image.width, in_h = image.height, out_w = size.width, out_h = size.height;
  std::vector<float> linear(static_cast<std::size_t>(in_w) * static_cast<std::size_t>(in_h) * 4);
  for (std::size_t p = 0; p < linear.size(); p += 4) {
    const float alpha = static_cast<float>(image.rgba[p + 3]) / 255.0f + TINY_ALPHA;
    for (std::size_t c = 0; c < 3; ++c) linear[p + c] = decode[image.rgba[p + c]] * alpha;
    linear[p + 3] = alpha;
  }

  const Axis across = make_axis(in_w, out_w);
  const Axis down = make_axis(in_h, out_h);
  // Rows first: every input row resampled to the output width.
  std::vector<float> rows(static_cast<std::size_t>(out_w) * static_cast<std::size_t>(in_h) * 4);
  for (int y = 0; y < in_h; ++y) {
    const float* src = &linear[static_cast<std::size_t>(y) * static_cast<std::size_t>(in_w) * 4];
    float* dst = &rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(out_w) * 4];
    for (int x = 0; x < out_w; ++x) {
      const int first = across.first[static_cast<std::size_t>(x)];
      const int count = across.count[static_cast<std::size_t>(x)];
      const float* w = &across.weights[static_cast<std::size_t>(x) * static_cast<std::size_t>(across.span)];
      float sum[4] = {0, 0, 0, 0};
      const float* px = src + static_cast<std::size_t>(first) * 4;
      for (int k = 0; k < count; ++k, px += 4)
        for (int c = 0; c < 4; ++c) sum[c] += px[c] * w[k];
      for (int c = 0; c < 4; ++c) dst[static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c)] = sum[c];
    }
  }

  Image out;
  out.width = out_w;
  out.height = out_h;
  out.rgba.resize(static_cast<std::size_t>(out_w) * static_cast<std::size_t>(out_h) * 4);
  const std::size_t row_floats = static_cast<std::size_t>(out_w) * 4;
  std::vector<float> sum(row_floats);
  for (int y = 0; y < out_h; ++y) {
    const int first = down.first[static_cast<std::size_t>(y)];
    const int count = down.count[static_cast<std::size_t>(y)];
    const float* w = &down.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(down.span)];
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (int k = 0; k < count; ++k) {
      const float* src = &rows[static_cast<std::size_t>(first + k) * row_floats];
      const float weight = w[k];
      for (std::size_t f = 0; f < row_floats; ++f) sum[f] += src[f] * weight;
    }
    std::uint8_t* dst = &out.rgba[static_cast<std::size_t>(y) * row_floats];
    for (std::size_t p = 0; p < row_floats; p += 4) {
      const float alpha = sum[p + 3];
      const float unweight = alpha != 0.0f ? 1.0f / alpha : 0.0f;
      for (std::size_t c = 0; c < 3; ++c) dst[p + c] = encode_srgb(std::clamp(sum[p + c] * unweight, 0.0f, 1.0f), thresholds, start);
      const float a = std::clamp(alpha - TINY_ALPHA, 0.0f, 1.0f);
      dst[p + 3] = static_cast<std::uint8_t>(a * 255.0f + 0.5f);
    }
  }
  return out;
}

}  // namespace window
