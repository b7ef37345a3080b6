// Info.plist and the Mach-O reader, alone and together in a bundle on disk.
// See fuzz_support.h for the input layout.
//
// - `parse_plist`: a list it accepts holds no string with a NUL character
//   anywhere in it, and `plist_string` gives each string with its full length.
// - `universal_executable`: the check over bytes in memory and the check
//   over an open file of the same bytes give the same answer, and it passes
//   exactly the files that an independent reading of the rule passes.
// - `validate_mac_bundle` on a bundle written to a temporary folder: it
//   passes exactly when the Info.plist names the app with two equal canonical
//   versions and the executable passes, and it returns that version.
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "kit/catalog.h"
#include "packages/bundle.h"
#include "packages/info_plist.h"
#include "packages/mach_o.h"
#include "packages/platform.h"

namespace {

namespace fs = std::filesystem;

// Every string value below `node` is free of NUL characters.
bool strings_free_of_nul(plist_t node, int depth = 0) {
  if (depth > 10000) return true;
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return text != nullptr && std::string_view(text, length).find('\0') == std::string_view::npos;
    }
    case PLIST_ARRAY:
      for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        if (!strings_free_of_nul(plist_array_get_item(node, i), depth + 1)) return false;
      }
      return true;
    case PLIST_DICT: {
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      bool clean = true;
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        std::free(key);
        if (value == nullptr) break;
        clean = clean && strings_free_of_nul(value, depth + 1);
      }
      std::free(it);
      return clean;
    }
    default:
      return true;
  }
}

// What the bundle check must conclude from the Info.plist alone: the
// canonical version when the list names `app` with two equal valid versions.
std::optional<std::string> expected_version(const catalog::AppSpec& app, plist_t root) {
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  const auto is = [&](const char* key, std::string_view want) {
    const std::optional<std::string_view> got = packages::plist_string(root, key);
    return got && *got == want;
  };
  if (!is("CFBundleIdentifier", "com.tovana." + std::string(app.id)) || !is("CFBundleExecutable", app.code_name) ||
      !is("CFBundleName", app.name) || !is("CFBundlePackageType", "APPL")) {
    return std::nullopt;
  }
  const std::optional<std::string_view> short_text = packages::plist_string(root, "CFBundleShortVersionString");
  const std::optional<std::string_view> long_text = packages::plist_string(root, "CFBundleVersion");
  if (!short_text || !long_text) return std::nullopt;
  const packages::Result<std::string> a = platform::version(*short_text);
  const packages::Result<std::string> b = platform::version(*long_text);
  if (!a || !b || a.value() != b.value()) return std::nullopt;
  return a.value();
}

// The executable rule read anew: a fat header with two records, one arm64
// and one x86_64, each slice after the header, aligned as its record says, at
// least 32 bytes, inside the file, not overlapping the other, and starting
// with a 64-bit executable header of its record's CPU.
bool plainly_universal(std::string_view b) {
  const auto byte = [&](std::size_t at) { return static_cast<std::uint64_t>(static_cast<std::uint8_t>(b[at])); };
  const auto be = [&](std::size_t at) { return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3); };
  const auto le = [&](std::size_t at) { return byte(at + 3) << 24 | byte(at + 2) << 16 | byte(at + 1) << 8 | byte(at); };
  if (b.size() < 48 || be(0) != 0xCAFEBABE || be(4) != 2) return false;
  std::uint64_t cpu[2], start[2], end[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t at = 8 + 20 * i;
    cpu[i] = be(at);
    start[i] = be(at + 8);
    end[i] = start[i] + be(at + 12);
    const std::uint64_t align = be(at + 16);
    if (start[i] < 48 || end[i] - start[i] < 32 || end[i] > b.size() || align > 30 ||
        start[i] % (std::uint64_t{1} << align) != 0) {
      return false;
    }
    if (le(start[i]) != 0xFEEDFACF || le(start[i] + 4) != cpu[i] || le(start[i] + 12) != 2) return false;
  }
  const bool both = (cpu[0] == 0x0100000C && cpu[1] == 0x01000007) || (cpu[0] == 0x01000007 && cpu[1] == 0x0100000C);
  return both && (end[0] <= start[1] || end[1] <= start[0]);
}

void write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  FUZZ_EXPECT(fd >= 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    FUZZ_EXPECT(n > 0);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// A private folder for the bundle, removed when the run ends.
struct Scratch {
  fuzz::TempFolder temp{"tovana-fuzz-bundle"};
  fs::path folder = temp.path();
  fs::path bundle = folder / "Tovana.app";
  int memory_file = -1;

  Scratch() {
    fs::create_directories(bundle / "Contents/MacOS");
    memory_file = ::memfd_create("fuzz-executable", MFD_CLOEXEC);
    FUZZ_EXPECT(memory_file >= 0);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::as_text(data, size));
  const catalog::AppSpec& app = catalog::APPS[in.byte() % catalog::APPS.size()];
  const std::string_view info = in.take(in.u16());
  const std::string_view executable = in.rest();

  // The property list on its own.
  const packages::PlistPtr root = packages::parse_plist(info);
  if (root) FUZZ_EXPECT(strings_free_of_nul(root.get()));

  // The executable check, from memory and from a file.
  const std::span<const std::uint8_t> exe_bytes(reinterpret_cast<const std::uint8_t*>(executable.data()),
                                                executable.size());
  const packages::Status in_memory = packages::universal_executable(exe_bytes);
  Scratch& s = scratch();
  FUZZ_EXPECT(::ftruncate(s.memory_file, 0) == 0);
  FUZZ_EXPECT(::pwrite(s.memory_file, executable.data(), executable.size(), 0) ==
              static_cast<ssize_t>(executable.size()));
  const packages::Status from_file = packages::universal_executable(s.memory_file, executable.size());
  FUZZ_EXPECT(in_memory.ok() == from_file.ok());
  FUZZ_EXPECT(in_memory.error() == from_file.error());
  FUZZ_EXPECT(in_memory.ok() == plainly_universal(executable));

  // The whole bundle.
  write_file(s.bundle / "Contents/Info.plist", info, 0644);
  const fs::path exe_path = s.bundle / "Contents/MacOS" / std::string(app.code_name);
  write_file(exe_path, executable, 0755);
  const packages::Result<std::string> checked = packages::validate_mac_bundle(app, s.bundle);
  ::unlink(exe_path.c_str());

  const std::optional<std::string> expected = expected_version(app, root.get());
  FUZZ_EXPECT(checked.ok() == (expected.has_value() && in_memory.ok()));
  if (checked) FUZZ_EXPECT(checked.value() == *expected);
  return 0;
}
