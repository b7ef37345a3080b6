// Fits the app icons of a picture list to the size the hub draws them from,
// at build time: each "app-ID FILE" picture is decoded and resampled to fit
// within 256 x 256 by the hub's own decoder and resampler (kit/picture.h,
// window/textures.h, built with the same options), and written losslessly
// as "app-ID-256.png" beside the list. Writes the list again with these
// pictures added after the others; the hub uploads them as they are, the
// very pixels that fitting the embedded icons at start would give.
// Usage: fit_pictures LIST OUTPUT-LIST
#include <stb_image_write.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kit/picture.h"
#include "window/textures.h"

namespace {

constexpr int kIconSide = 256;

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const std::string& path, const std::string& bytes) {
  const std::string temp_path = path + ".tmp";
  std::FILE* out = std::fopen(temp_path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written || std::rename(temp_path.c_str(), path.c_str()) != 0) {
    std::remove(temp_path.c_str());
    return false;
  }
  return true;
}

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fit_pictures LIST OUTPUT-LIST\n");
    return 2;
  }
  const std::string list_path = argv[1];
  const std::size_t slash = list_path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : list_path.substr(0, slash);
  std::string list;
  if (!read_file(list_path, list)) {
    std::fprintf(stderr, "fit_pictures: cannot read %s\n", list_path.c_str());
    return 1;
  }
  std::string fitted_lines;
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key, file;
    if (!(fields >> key >> file) || key.rfind("app-", 0) != 0) continue;
    std::string png;
    if (!read_file(folder + "/" + file, png)) {
      std::fprintf(stderr, "fit_pictures: cannot read %s/%s\n", folder.c_str(), file.c_str());
      return 1;
    }
    const std::optional<window::Image> icon = picture::decode_png(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    const window::Image fitted = icon ? window::fit_within(*icon, kIconSide) : window::Image{};
    if (!fitted.valid()) {
      std::fprintf(stderr, "fit_pictures: %s/%s is not a picture\n", folder.c_str(), file.c_str());
      return 1;
    }
    std::string out;
    if (stbi_write_png_to_func(append_bytes, &out, fitted.width, fitted.height, 4, fitted.rgba.data(),
                               fitted.width * 4) == 0 ||
        !write_file(folder + "/" + key + "-256.png", out)) {
      std::fprintf(stderr, "fit_pictures: cannot write %s/%s-256.png\n", folder.c_str(), key.c_str());
      return 1;
    }
    fitted_lines += key + "-256 " + key + "-256.png\n";
  }
  if (fitted_lines.empty()) {
    std::fprintf(stderr, "fit_pictures: %s names no app icon\n", list_path.c_str());
    return 1;
  }
  if (!list.empty() && list.back() != '\n') list += '\n';
  if (!write_file(argv[2], list + fitted_lines)) {
    std::fprintf(stderr, "fit_pictures: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
