// Shared by the fuzz targets: expectations that stop the run, a scratch
// folder, a text check, and the layouts of inputs made of more than one part (the seed maker writes the
// same layouts).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// A broken expectation aborts, so that libFuzzer keeps the input as a crash.
#define FUZZ_EXPECT(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::expectation_failed(#condition, __FILE__, __LINE__))

namespace fuzz {

[[noreturn]] inline void expectation_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: expectation failed: %s\n", file, line, what);
  std::abort();
}

// A private folder below the temporary folder, removed when the run ends.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix) {
    std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    FUZZ_EXPECT(::mkdtemp(templ.data()) != nullptr);
    path_ = templ;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// No C0 or C1 control character and no DEL (the C1 controls U+0080 to U+009F
// are C2 80 to C2 9F in UTF-8).
inline bool no_controls(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
  }
  return true;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// An input read front to back; reads past the end give zeros and empty text.
class Input {
 public:
  explicit Input(std::string_view bytes) : rest_(bytes) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // Two bytes, little-endian.
  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  // Up to `n` bytes.
  std::string_view take(std::size_t n) {
    const std::string_view part = rest_.substr(0, n);
    rest_.remove_prefix(part.size());
    return part;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// The bundle target: one byte choosing the catalog app, the Info.plist's
// length (two bytes, little-endian), the Info.plist, then the executable.
inline std::string bundle_input(std::uint8_t app, std::string_view info_plist, std::string_view executable) {
  std::string out;
  out += static_cast<char>(app);
  out += static_cast<char>(info_plist.size() & 0xFF);
  out += static_cast<char>((info_plist.size() >> 8) & 0xFF);
  out.append(info_plist).append(executable);
  return out;
}

// The release target: one byte whose lowest bit chooses the mode and whose
// other bits choose the catalog app, then the record.
//   mode 0: the bytes are the served envelope, checked with the fuzz key;
//   mode 1: the bytes are the manifest, signed with the fuzz key and wrapped
//           in an envelope by the target, so every rule after the signature
//           is reached.
enum class ReleaseMode : std::uint8_t { Envelope = 0, SignedManifest = 1 };
inline std::string release_input(ReleaseMode mode, std::uint8_t app, std::string_view record) {
  std::string out;
  out += static_cast<char>((app << 1) | static_cast<std::uint8_t>(mode));
  out.append(record);
  return out;
}

// The fixed "now", update host and signing-key seed of the release target.
inline constexpr std::uint64_t RELEASE_NOW = 1'900'000'000;
inline constexpr std::string_view RELEASE_HOST = "updates.tovana.test";
inline constexpr std::uint8_t RELEASE_KEY_SEED_BYTE = 0x5A;

// The fixed "now" of the cloud target's grant answers, in Unix
// milliseconds; the seeds' expiries lie a little after it.
inline constexpr std::uint64_t GRANT_NOW_MS = 1'900'000'000'000;

// The small font pack of the font archive target: three listed files and a
// manifest text (the verification only compares the archive's
// "manifest.json" with it).
struct FontFile {
  std::string_view path;
  std::string_view content;
  std::string_view kind;
};
inline constexpr FontFile FONT_FILES[] = {
    {"families/anuphan/Anuphan[wght].ttf", "font bytes of Anuphan", "font"},
    {"families/anuphan/OFL.txt", "Copyright 2020 The Anuphan Project Authors\n", "license"},
    {"families/athiti/METADATA.pb", "name: \"Athiti\"\n", "metadata"},
};
inline constexpr std::string_view FONT_MANIFEST = "{\"files\":3}\n";

}  // namespace fuzz
