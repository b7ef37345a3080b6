// tovana-fuzz-seeds OUT_DIR [TARGET...]: writes the seed corpus of each fuzz
// target (all of them, or those named) into OUT_DIR/<target>/.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "seeds.h"

namespace fuzz_seeds {
namespace {

std::vector<std::pair<std::string, Maker>>& registry() {
  static std::vector<std::pair<std::string, Maker>> makers;
  return makers;
}

}  // namespace

Registration::Registration(const char* target, Maker maker) { registry().emplace_back(target, maker); }

}  // namespace fuzz_seeds

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 2) {
    std::fprintf(stderr, "usage: tovana-fuzz-seeds OUT_DIR [TARGET...]\n");
    return 2;
  }
  const fs::path out = argv[1];
  const std::vector<std::string> wanted(argv + 2, argv + argc);
  int written = 0;
  for (const auto& [target, maker] : fuzz_seeds::registry()) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), target) == wanted.end()) continue;
    const fs::path folder = out / target;
    fs::create_directories(folder);
    maker([&](std::string_view name, std::string_view bytes) {
      std::ofstream file(folder / std::string(name), std::ios::binary | std::ios::trunc);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!file) {
        std::fprintf(stderr, "cannot write %s\n", (folder / std::string(name)).c_str());
        std::exit(1);
      }
      ++written;
    });
  }
  std::printf("%d seeds written to %s\n", written, out.c_str());
  return 0;
}
