/*
 * Checks the pictures embedded in the hub and the PNG decoder that reads them. The first group
 * reads each picture's header directly, decodes it, and checks size, transparency and colour; it
 * also runs the picture generator again and compares its files with the embedded bytes. The second
 * group encodes small pictures with stb_image_write and gives the decoder sound, cut, damaged and
 * oversized data. Tests that expect a refusal because of a change also decode an unchanged or
 * equally rewritten file, here or in a neighbouring test, so that the change is known to be the
 * cause.
 */
#include <fcntl.h>
#include <spawn.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kit/assets.h"
#include "kit/catalog.h"
#include "kit/picture.h"
#include "window/textures.h"

// The process environment of POSIX, handed to the generator below. Declared outside the unnamed
// namespace, as inside it the name would not refer to the C library's variable.
extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stays all zero when the data is too short for a header, which then fails the size comparisons.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;  // 2 RGB, 6 RGBA
};

// PNG stores its numbers with the highest byte first: 00 00 01 80 gives 384. The bytes are widened
// before the shift, since a plain uint8_t would become a signed int and 0x80 << 24 would not fit
// it.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// What the header chunk of a PNG file says, read straight from the file.
PngHeader header_of(std::span<const std::uint8_t> png) {
  PngHeader h;
  // 8 bytes of signature, then the header chunk: 4 length, 4 type, 13 data and 4 check sum, 33 in
  // all. The width therefore starts at 8 + 4 + 4 = 16.
  if (png.size() < 33) return h;
  h.width = be32(png.data() + 16);
  h.height = be32(png.data() + 20);
  h.bit_depth = png[24];
  h.colour_type = png[25];
  return h;
}

Bytes encode_png(int width, int height, int channels, const Bytes& pixels) {
  Bytes out;
  // Captures nothing, so that it converts to the plain function pointer stb expects; the output
  // vector travels through the context argument. It appends, so it works however many pieces the
  // data comes in.
  auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<Bytes*>(context);
    bytes->insert(bytes->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  };
  EXPECT_NE(stbi_write_png_to_func(append, &out, width, height, channels, pixels.data(), width * channels), 0);
  return out;
}

// The CRC-32 that PNG uses, worked out bit by bit with the reflected polynomial. A lookup table
// would gain nothing, as only 17 bytes are summed per call.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xffffffffu;
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// --- The embedded pictures ------------------------------------------------------

TEST(EmbeddedPictures, EveryCatalogAppHasAnRgbaIconOf384) {
  for (const catalog::AppSpec& app : catalog::APPS) {
    SCOPED_TRACE(app.id);
    const std::span<const std::uint8_t> png = app.icon();
    ASSERT_FALSE(png.empty());
    // Equal addresses, not just equal content: the catalog and the assets lookup hand out the same
    // embedded data.
    EXPECT_EQ(png.data(), assets::app_icon(app.id).data());
    const PngHeader h = header_of(png);
    EXPECT_EQ(h.width, 384u);
    EXPECT_EQ(h.height, 384u);
    EXPECT_EQ(h.bit_depth, 8);
    EXPECT_EQ(h.colour_type, 6);
    const std::optional<window::Image> icon = picture::decode_png(png);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 384);
    EXPECT_EQ(icon->height, 384);
    // Has to stop the test on failure, because the fixed indexes below would otherwise read past
    // the end.
    ASSERT_EQ(icon->rgba.size(), 384u * 384u * 4u);
    // A rounded square: clear corners, an opaque middle.
    EXPECT_EQ(icon->rgba[3], 0);
    // A pixel's alpha is at (y * 384 + x) * 4 + 3, so this is the bottom right corner.
    EXPECT_EQ(icon->rgba[(383 * 384 + 383) * 4 + 3], 0);
    // Row 192, column 20: near the left edge at half height, away from the rounded corners.
    EXPECT_EQ(icon->rgba[(192 * 384 + 20) * 4 + 3], 255);
  }
}

TEST(EmbeddedPictures, OnlySuiteAppIdsHaveIcons) {
  // Near misses of real ids: other case, added spaces, a path, a trailing newline, and names of
  // pictures that belong to no app. The lookup has to match the whole id exactly.
  for (const char* id : {"", "Photo", " photo", "photo ", "hub", "app-photo", "tovana-hub", "window-icon",
                         "tovana-galaxy", "../photo", "photo\n"}) {
    EXPECT_TRUE(assets::app_icon(id).empty()) << '"' << id << '"';
    EXPECT_TRUE(assets::fitted_app_icon(id).empty()) << '"' << id << '"';
  }
  // A real catalog id despite its look, so the lookups do find something and the refusals above
  // mean more than an empty table.
  EXPECT_FALSE(assets::app_icon("anything").empty());
  EXPECT_FALSE(assets::fitted_app_icon("anything").empty());
  // The fitted icons' own keys name no app.
  EXPECT_TRUE(assets::app_icon("photo-256").empty());
  EXPECT_TRUE(assets::fitted_app_icon("photo-256").empty());
}

// The hub uploads the icons fitted at build time: they must be exactly what
// fitting the catalog's icons at start gives.
TEST(EmbeddedPictures, FittedIconsAreTheCatalogIconsFittedTo256) {
  for (const catalog::AppSpec& app : catalog::APPS) {
    const auto icon = picture::decode_png(app.icon());
    const auto fitted = picture::decode_png(assets::fitted_app_icon(app.id));
    ASSERT_TRUE(icon && fitted) << app.id;
    // Pixels are compared and not file bytes, since two PNG files may compress the same picture
    // differently.
    const window::Image expected = window::fit_within(*icon, 256);
    EXPECT_EQ(fitted->width, 256) << app.id;
    EXPECT_EQ(fitted->height, 256) << app.id;
    EXPECT_TRUE(fitted->rgba == expected.rgba) << app.id;
  }
}

TEST(EmbeddedPictures, HubPicturesHaveTheirSizesAndLayouts) {
  struct Case {
    const char* name;
    std::span<const std::uint8_t> png;
    int width;
    int height;
    int colour_type;
  };
  const Case cases[] = {
      {"window icon", assets::window_icon(), 256, 256, 6},
      {"logo", assets::logo(), 512, 512, 6},
      {"home picture", assets::home_picture(), 1536, 1024, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.png.empty());
    const PngHeader h = header_of(c.png);
    EXPECT_EQ(h.bit_depth, 8);
    EXPECT_EQ(h.colour_type, c.colour_type);
    const std::optional<window::Image> decoded = picture::decode_png(c.png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    // Four bytes per pixel also for the home picture, which is stored as RGB: 1536 * 1024 * 4 =
    // 6291456.
    EXPECT_EQ(decoded->rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
  }
}

TEST(EmbeddedPictures, IconsOfDifferentAppsDiffer) {
  std::set<Bytes> seen;
  for (const catalog::AppSpec& app : catalog::APPS) {
    const std::optional<window::Image> icon = picture::decode_png(app.icon());
    ASSERT_TRUE(icon) << app.id;
    // insert() reports false when an equal pixel buffer is already in the set, which catches two
    // apps given the same picture.
    EXPECT_TRUE(seen.insert(icon->rgba).second) << app.id << " looks like another app's icon";
  }
  EXPECT_NE(assets::window_icon().data(), assets::logo().data());
}

// Each icon is painted in its app's accent (the card colours): the mean
// colour of a strip at the left edge, clear of the letters, stays near it.
TEST(EmbeddedPictures, IconsWearTheirAppsAccent) {
  struct Accent {
    const char* id;
    std::uint32_t rgb;
  };
  const Accent accents[] = {
      {"photo", 0x31a8ff},  {"film", 0x9999ff},     {"vector", 0xff9a00}, {"light", 0x31a8ff},
      {"motion", 0x9999ff}, {"audio", 0x9999ff},    {"design", 0xff3366}, {"pdf", 0xfa5752},
      {"fig", 0xff61f6},    {"texture", 0x99e83f},  {"material", 0x99e83f}, {"word", 0xb89bff},
      {"deck", 0xf6ac57},   {"cad", 0x65cadd},      {"grid", 0x69c893},   {"anything", 0xb89bff},
  };
  // A new catalog app without a row here fails at once instead of going unchecked.
  ASSERT_EQ(std::size(accents), catalog::APPS.size());
  for (const Accent& a : accents) {
    SCOPED_TRACE(a.id);
    const std::optional<window::Image> icon = picture::decode_png(assets::app_icon(a.id));
    ASSERT_TRUE(icon);
    std::array<long, 3> sum{};
    long count = 0;
    // 44 rows of 32 columns, 1408 pixels in all.
    for (int y = 170; y < 214; ++y) {
      for (int x = 16; x < 48; ++x) {
        const std::uint8_t* p = &icon->rgba[(static_cast<std::size_t>(y) * 384 + x) * 4];
        // A clear pixel would pull the mean away from the painted colour, so the strip must be
        // fully opaque.
        ASSERT_EQ(p[3], 255);
        for (int c = 0; c < 3; ++c) sum[c] += p[c];
        ++count;
      }
    }
    for (int c = 0; c < 3; ++c) {
      // Takes red, green and blue in turn with shifts of 16, 8 and 0: 0x31a8ff gives 49, 168 and
      // 255. The tolerance of 32 then allows a mean red from 17 to 81.
      const long expected = (a.rgb >> (16 - 8 * c)) & 0xff;
      EXPECT_NEAR(sum[c] / count, expected, 32) << "channel " << c;
    }
  }
}

// The build's generator gives the same bytes on every run: run it again and
// compare with what the build embedded.
TEST(EmbeddedPictures, GeneratorGivesTheSameBytesAgain) {
  // mkdtemp writes the final name over the X characters in place, so it needs a writable string,
  // and the path is taken from it only afterwards.
  std::string dir_template = (std::filesystem::temp_directory_path() / "tovana-pictures-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
  const std::filesystem::path dir = dir_template;

  const std::string tool = TOVANA_MAKE_PICTURES;
  const std::string font = TOVANA_PICTURE_FONT;
  const std::string out = dir.string();
  // posix_spawn wants non-const pointers but leaves the strings alone. They point into the three
  // strings above, which have to stay alive until the call, and the list must end with a null.
  char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(font.c_str()), const_cast<char*>(out.c_str()),
                  nullptr};
  pid_t pid = 0;
  // Returns the error number directly instead of setting errno, and uses the path as given without
  // searching PATH.
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  // The files may only be read once the generator has ended; before that they could be missing or
  // half written.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // A file that cannot be opened gives no bytes, so a picture the generator failed to write shows
  // up as a mismatch.
  auto read = [&](const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto same = [](const Bytes& file, std::span<const std::uint8_t> embedded) {
    // The sizes are compared first because std::equal takes its length from the file alone and
    // would read past a shorter embedded picture.
    return file.size() == embedded.size() && std::equal(file.begin(), file.end(), embedded.begin());
  };
  for (const catalog::AppSpec& app : catalog::APPS) {
    EXPECT_TRUE(same(read("app-" + std::string(app.id) + ".png"), app.icon())) << app.id;
  }
  EXPECT_TRUE(same(read("window-icon.png"), assets::window_icon()));
  EXPECT_TRUE(same(read("tovana-hub.png"), assets::logo()));
  EXPECT_TRUE(same(read("tovana-galaxy.png"), assets::home_picture()));
  std::filesystem::remove_all(dir);
}

// --- The decoder ------------------------------------------------------------------

TEST(PictureDecoder, ConvertsEveryChannelLayoutToRgba) {
  // Three by two pixels; each layout's expected RGBA for its bytes.
  struct Case {
    int channels;
    Bytes pixels;
    Bytes rgba;
  };
  // Grey is copied to all three colours, and a layout without alpha becomes opaque. Colours are
  // not multiplied by alpha: grey 10 with alpha 0 stays 10, 10, 10, 0. Unequal sides make a
  // swapped width and height visible.
  const Case cases[] = {
      {1, {0, 40, 80, 120, 200, 255},
       {0, 0, 0, 255, 40, 40, 40, 255, 80, 80, 80, 255, 120, 120, 120, 255, 200, 200, 200, 255, 255, 255, 255, 255}},
      {2, {10, 0, 20, 50, 30, 100, 40, 150, 50, 200, 60, 255},
       {10, 10, 10, 0, 20, 20, 20, 50, 30, 30, 30, 100, 40, 40, 40, 150, 50, 50, 50, 200, 60, 60, 60, 255}},
      {3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}},
      {4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    const Bytes png = encode_png(3, 2, c.channels, c.pixels);
    const std::optional<window::Image> decoded = picture::decode_png(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 3);
    EXPECT_EQ(decoded->height, 2);
    EXPECT_EQ(decoded->rgba, c.rgba);
  }
}

// The fixed seed gives the same picture on every run. Noise hardly compresses, so the picture data
// fills most of the file and a byte at its middle falls inside that data.
Bytes noise_png(int side) {
  Bytes pixels(static_cast<std::size_t>(side) * side * 4);
  std::uint32_t x = 12345;
  for (std::uint8_t& b : pixels) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return encode_png(side, side, 4, pixels);
}

TEST(PictureDecoder, RefusesTruncatedFiles) {
  const Bytes png = noise_png(32);
  // The whole file has to decode first, or the refusals below would prove nothing about the cuts.
  ASSERT_TRUE(picture::decode_png(png));
  // Cuts inside the signature, the header chunk, the picture data, the end
  // chunk and its check sum alone.
  for (std::size_t keep : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{20}, std::size_t{33},
                           png.size() / 2, png.size() - 12, png.size() - 4, png.size() - 1}) {
    // Keeping 33 bytes leaves the signature and header chunk whole with nothing after them.
    // Dropping 12 removes exactly the end chunk (4 length, 4 type, no data, 4 check sum), so all
    // picture data is present and the file is still refused.
    const Bytes cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_FALSE(picture::decode_png(cut)) << "kept " << keep << " of " << png.size() << " bytes";
  }
}

TEST(PictureDecoder, RefusesDamagedAndForeignData) {
  const Bytes png = noise_png(16);
  Bytes damaged = png;
  // One flipped bit is enough to make the chunk's check sum disagree with its data.
  damaged[damaged.size() / 2] ^= 0x40;  // inside the picture data
  EXPECT_FALSE(picture::decode_png(damaged));

  Bytes bmp;
  const Bytes pixels(16 * 16 * 3, 0x80);
  // A well-formed picture in another format: the decoder must refuse it for not being PNG, not for
  // being broken.
  stbi_write_bmp_to_func(
      [](void* context, void* data, int size) {
        auto* bytes = static_cast<Bytes*>(context);
        bytes->insert(bytes->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &bmp, 16, 16, 3, pixels.data());
  ASSERT_FALSE(bmp.empty());
  EXPECT_FALSE(picture::decode_png(bmp));
  EXPECT_FALSE(picture::decode_png({}));
}

// A header that claims a picture beyond the limits is refused before any
// pixel memory is taken, even with intact check sums.
TEST(PictureDecoder, RefusesOversizedPictures) {
  const Bytes png = noise_png(4);
  // The first two sizes break the limit on one side only. In the third each side is at the limit,
  // so it is the area that must be refused, and the fourth has no width.
  for (auto [width, height] : {std::pair<std::uint32_t, std::uint32_t>{picture::kMaxSide + 1, 1},
                               {1, picture::kMaxSide + 1},
                               {picture::kMaxSide, picture::kMaxSide},
                               {0, 4}}) {
    Bytes big = png;
    put_be32(&big[16], width);
    put_be32(&big[20], height);
    // A chunk's check sum covers its type and data but not its length: 4 + 13 = 17 bytes from
    // offset 12, stored right after them at 29. Without this update the decoder could refuse the
    // file for the sum alone.
    put_be32(&big[29], crc32(&big[12], 17));
    EXPECT_FALSE(picture::decode_png(big)) << width << " x " << height;
  }
  // The same rewrite with the true size still decodes, so the check sum
  // arithmetic above is right.
  Bytes same = png;
  put_be32(&same[29], crc32(&same[12], 17));
  EXPECT_TRUE(picture::decode_png(same));
}

}  // namespace
