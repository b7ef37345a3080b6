// Writes app bundles into a folder for tests and for the stand-in maker: an
// Info.plist (XML or binary) whose keys a test may set, replace or remove,
// and a universal Mach-O stand-in executable whose header a test may bend.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kit/catalog.h"

namespace bundle_fixtures {

// A value in the Info.plist dictionary. Strings are raw bytes and may hold
// NUL characters (written as a raw NUL byte in XML and inside the ASCII
// string object in binary form).
using PlistValue = std::variant<std::string, std::int64_t, bool>;

enum class PlistFormat { Xml, Binary };

class InfoPlist {
 public:
  // The six keys of a sound bundle of `app` at `version`.
  static InfoPlist for_app(const catalog::AppSpec& app, std::string_view version);

  // Replaces the value of `key` where it stands, or appends the key.
  InfoPlist& set(std::string key, PlistValue value);
  InfoPlist& remove(std::string_view key);

  // The property list as a file's bytes. With `size`, a padding key is added
  // so that the result is exactly that many bytes long.
  std::string serialize(PlistFormat format, std::optional<std::size_t> size = std::nullopt) const;

  std::vector<std::pair<std::string, PlistValue>> entries;
};

inline constexpr std::uint32_t FAT_MAGIC = 0xCAFEBABE;
inline constexpr std::uint32_t MACH_O_64_MAGIC = 0xFEEDFACF;
inline constexpr std::uint32_t CPU_ARM64 = 0x0100000C;
inline constexpr std::uint32_t CPU_X86_64 = 0x01000007;
inline constexpr std::uint32_t CPU_I386 = 0x00000007;
inline constexpr std::uint32_t FILE_EXECUTE = 2;
inline constexpr std::uint32_t FILE_DYLIB = 6;

// One architecture record of a universal file and the header written at the
// start of its slice.
struct Slice {
  std::uint32_t cpu_type = CPU_ARM64;
  std::uint32_t cpu_subtype = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t align = 14;
  bool write_header = true;
  std::uint32_t magic = MACH_O_64_MAGIC;
  std::uint32_t header_cpu_type = 0;  // 0: the record's cpu_type
  std::uint32_t file_type = FILE_EXECUTE;
};

// A universal (fat) Mach-O stand-in executable.
struct MachO {
  std::uint32_t magic = FAT_MAGIC;
  std::optional<std::uint32_t> count;  // default: the number of slices
  std::vector<Slice> slices;
  // File length; default: the end of the furthest slice, at least the fat
  // header and records. Parts past the length are cut off.
  std::optional<std::uint64_t> length;

  // arm64 at 16384 and x86_64 at 32768, 16384 bytes each, alignment 2^14.
  static MachO universal();

  std::string bytes() const;
};

// A single-architecture 64-bit executable of `cpu_type`.
std::string thin_mach_o(std::uint32_t cpu_type = CPU_ARM64);

struct Bundle {
  std::string folder_name;  // e.g. "Tovana Photo.app"

  InfoPlist info;
  PlistFormat format = PlistFormat::Xml;
  std::optional<std::size_t> info_size;  // pad the Info.plist to exactly this size
  std::optional<std::string> raw_info;   // written instead of `info`
  bool write_info = true;

  std::string executable_name;
  MachO executable = MachO::universal();
  std::optional<std::string> raw_executable;     // written instead of `executable`
  std::optional<std::uint64_t> executable_size;  // extended (sparsely) to this size
  mode_t executable_mode = 0755;
  bool write_executable = true;

  // A sound bundle of `app` at `version`.
  static Bundle for_app(const catalog::AppSpec& app, std::string_view version);

  std::filesystem::path info_path(const std::filesystem::path& folder) const;
  std::filesystem::path executable_path(const std::filesystem::path& folder) const;
};

// Writes `bundle` into the existing `folder` and returns the bundle's path.
// A bundle already there is replaced. Throws std::runtime_error on failure.
std::filesystem::path write(const std::filesystem::path& folder, const Bundle& bundle);

// A fresh private folder under the temporary folder, removed with its
// contents when the object goes.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace bundle_fixtures
