// The font pack archive verification (`detail::verified_archive`) on any
// bytes as the downloaded archive, against a small pack of three listed
// files whose archive size and digest are those of the input (so every
// member check is reached), and the central directory name reader under it
// (`zip_names::raw_names`, `zip_names::decoded`).
//
// - An archive that verifies gives exactly "manifest.json" and each listed
//   path once, each with exactly the listed contents.
// - The archive file is left as it was.
// - A name reads as valid UTF-8, and a name that is valid UTF-8 reads as
//   itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "pack.h"
#include "tovana_fontpack/archive.h"
#include "zip_names.h"

namespace {

namespace fs = std::filesystem;
using namespace tovana_fontpack;

const fs::path& archive_path() {
  static const fuzz::TempFolder folder("tovana-fuzz-font-archive");
  static const fs::path path = folder.path() / "pack.zip";
  return path;
}

const std::vector<Entry>& entries() {
  static const std::vector<Entry> list = [] {
    std::vector<Entry> out;
    for (const fuzz::FontFile& f : fuzz::FONT_FILES) {
      out.push_back(Entry{std::string(f.path), f.content.size(), hash(f.content), std::string(f.kind)});
    }
    return out;
  }();
  return list;
}

// Strict UTF-8: no overlong form, surrogate or code point past U+10FFFF.
bool utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3, cp = b & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const std::optional<std::vector<std::string>> names = zip_names::raw_names(bytes)) {
    for (const std::string& raw : *names) {
      const std::string name = zip_names::decoded(raw);
      FUZZ_EXPECT(utf8(name));
      if (utf8(raw)) FUZZ_EXPECT(name == raw);
    }
  }

  const fs::path& archive = archive_path();
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_EXPECT(out.good());
  }
  const std::string digest = hash(bytes);
  const detail::Pack pack{fuzz::FONT_MANIFEST, digest, size};
  const Result<std::vector<Member>> members = detail::verified_archive(archive, entries(), pack);

  std::error_code ec;
  FUZZ_EXPECT(fs::file_size(archive, ec) == size && !ec);
  if (!members) {
    FUZZ_EXPECT(!members.error().empty());
    return 0;
  }
  std::map<std::string, std::string> expected{{"manifest.json", std::string(fuzz::FONT_MANIFEST)}};
  for (const fuzz::FontFile& f : fuzz::FONT_FILES) expected.emplace(f.path, f.content);
  FUZZ_EXPECT(members.value().size() == expected.size());
  for (const Member& m : members.value()) {
    const auto it = expected.find(m.name);
    FUZZ_EXPECT(it != expected.end());
    FUZZ_EXPECT(std::string_view(reinterpret_cast<const char*>(m.contents.data()), m.contents.size()) == it->second);
    expected.erase(it);
  }
  FUZZ_EXPECT(expected.empty());
  return 0;
}
