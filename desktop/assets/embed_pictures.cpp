// Turns the PNG files named in a picture list (lines "KEY FILE", files beside
// the list) into a C++ source that holds each file as a byte array and a
// table from key to bytes (kit/assets_table.h).
// Usage: embed_pictures LIST OUTPUT.cpp
//
// The bytes are written as string literals: a compiler reads those far
// faster than a list of numbers.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxPictureBytes = 16u << 20;
constexpr std::size_t kMaxListBytes = 64u << 10;

bool read_file(const std::string& path, std::size_t cap, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.clear();
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    out.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (out.size() > cap) return false;
  }
  return in.eof();
}

bool valid_key(const std::string& key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool valid_file_name(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  }
  return true;
}

void append_literal(std::string& out, const std::string& bytes) {
  constexpr std::size_t kPerLine = 64;
  for (std::size_t i = 0; i < bytes.size(); i += kPerLine) {
    out += "    \"";
    for (std::size_t j = i; j < bytes.size() && j < i + kPerLine; ++j) {
      const auto b = static_cast<unsigned char>(bytes[j]);
      out += '\\';
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
    }
    out += "\"\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_pictures LIST OUTPUT.cpp\n");
    return 2;
  }
  const std::string list_path = argv[1];
  const std::string output_path = argv[2];
  const std::size_t slash = list_path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : list_path.substr(0, slash);

  std::string list;
  if (!read_file(list_path, kMaxListBytes, list)) {
    std::fprintf(stderr, "embed_pictures: cannot read %s\n", list_path.c_str());
    return 1;
  }

  std::string arrays;
  std::string table;
  std::istringstream lines(list);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string key, file, extra;
    if (!(fields >> key >> file) || (fields >> extra) || !valid_key(key) || !valid_file_name(file)) {
      std::fprintf(stderr, "embed_pictures: bad line in %s: %s\n", list_path.c_str(), line.c_str());
      return 1;
    }
    std::string bytes;
    if (!read_file(folder + "/" + file, kMaxPictureBytes, bytes) || bytes.empty()) {
      std::fprintf(stderr, "embed_pictures: cannot read %s/%s\n", folder.c_str(), file.c_str());
      return 1;
    }
    const std::string name = "picture_" + std::to_string(count++);
    // The literal's closing zero is one byte more than the picture.
    arrays += "alignas(16) const std::uint8_t " + name + "[" + std::to_string(bytes.size() + 1) + "] =\n";
    append_literal(arrays, bytes);
    arrays += "    ;\n\n";
    table += "    {\"" + key + "\", {" + name + ", " + std::to_string(bytes.size()) + "}},\n";
  }
  if (count == 0) {
    std::fprintf(stderr, "embed_pictures: %s names no picture\n", list_path.c_str());
    return 1;
  }

  std::string source =
      "// Generated at build time by embed_pictures from the pictures that\n"
      "// make_pictures draws. Not edited by hand.\n"
      "#include <array>\n\n"
      "#include \"kit/assets_table.h\"\n\n"
      "namespace assets::table {\n"
      "namespace {\n\n";
  source += arrays;
  source += "const std::array<Entry, " + std::to_string(count) + "> kEntries = {{\n";
  source += table;
  source += "}};\n\n}  // namespace\n\nstd::span<const Entry> entries() { return kEntries; }\n\n}  // namespace assets::table\n";

  // Written beside the target and renamed over it, so a failed run never
  // leaves half a source behind.
  const std::string temp_path = output_path + ".tmp";
  std::FILE* out = std::fopen(temp_path.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "embed_pictures: cannot write %s\n", temp_path.c_str());
    return 1;
  }
  const bool written = std::fwrite(source.data(), 1, source.size(), out) == source.size();
  if (std::fclose(out) != 0 || !written || std::rename(temp_path.c_str(), output_path.c_str()) != 0) {
    std::remove(temp_path.c_str());
    std::fprintf(stderr, "embed_pictures: cannot write %s\n", output_path.c_str());
    return 1;
  }
  return 0;
}
