// The archive checks of the install path: `packages::expand_package` on any
// bytes as the downloaded package, into a fresh staging folder, and
// `packages::archive_name` on every entry name libzip finds in them.
//
// - Whatever the package holds and whether or not it is refused, nothing is
//   written outside the staging folder, nothing but folders and regular files
//   is made, and all of it lies below the one bundle folder.
// - A package that expands leaves exactly its entries: each file with the
//   bytes libzip reads for it and the mode 0755 or 0644, each folder entry a
//   folder.
// - A name the rule accepts is the name without one trailing "/", lies below
//   the bundle folder in safe components, and is accepted again as it is.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "packages/archive.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view TOP = "Tovana Photo.app";

struct Scratch {
  fuzz::TempFolder temp{"tovana-fuzz-archive"};
  fs::path folder = temp.path();
  fs::path package = folder / "package.zip";
  fs::path staging = folder / "staging";
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void expect_name_rule(std::string_view name) {
  const packages::Result<std::string> relative = packages::archive_name(name, TOP);
  if (!relative) return;
  const std::string& r = relative.value();
  FUZZ_EXPECT(r == (name.ends_with('/') ? name.substr(0, name.size() - 1) : name));
  FUZZ_EXPECT(r == TOP || r.starts_with(std::string(TOP) + "/"));
  FUZZ_EXPECT(r.size() <= packages::MAX_ENTRY_NAME_BYTES);
  std::size_t components = 0;
  for (const fs::path& part : fs::path(r)) {
    ++components;
    FUZZ_EXPECT(!part.empty() && part != "." && part != "..");
  }
  FUZZ_EXPECT(components <= packages::MAX_ENTRY_COMPONENTS);
  for (unsigned char c : r) FUZZ_EXPECT(c >= 0x20 && c < 0x7F && c != ':' && c != '\\');
  const packages::Result<std::string> again = packages::archive_name(r, TOP);
  FUZZ_EXPECT(again.ok() && again.value() == r);
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

std::string read_entry(zip_t* z, zip_uint64_t index) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(z, index, 0), &zip_fclose);
  FUZZ_EXPECT(file != nullptr);
  std::string data;
  char buffer[4096];
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    FUZZ_EXPECT(n >= 0);
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

std::string file_contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Scratch& s = scratch();
  {
    std::ofstream out(s.package, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_EXPECT(out.good());
  }
  std::error_code ec;
  fs::remove_all(s.staging, ec);
  FUZZ_EXPECT(!ec && fs::create_directory(s.staging));

  const packages::Status expanded = packages::expand_package(s.package, TOP, s.staging);

  // Nothing but the package and the staging folder in the scratch folder.
  std::size_t beside = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(s.folder)) {
    FUZZ_EXPECT(e.path() == s.package || e.path() == s.staging);
    ++beside;
  }
  FUZZ_EXPECT(beside == 2);

  // Below the staging folder: the bundle folder alone, then folders and
  // regular files only.
  std::set<std::string> on_disk;
  for (auto it = fs::recursive_directory_iterator(s.staging); it != fs::recursive_directory_iterator(); ++it) {
    const fs::file_status st = it->symlink_status();
    FUZZ_EXPECT(st.type() == fs::file_type::directory || st.type() == fs::file_type::regular);
    const std::string relative = fs::relative(it->path(), s.staging).string();
    FUZZ_EXPECT(relative == TOP || relative.starts_with(std::string(TOP) + "/"));
    if (expanded && st.type() == fs::file_type::regular) {
      const auto mode = st.permissions() & fs::perms::all;
      FUZZ_EXPECT(mode == (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec) ||
                  mode == (fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read));
    }
    on_disk.insert(relative);
  }

  // The entries as libzip reads them.
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(s.package.c_str(), ZIP_RDONLY, &error));
  if (!z) {
    FUZZ_EXPECT(!expanded);
    return 0;
  }
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count && i < 64; ++i) {
    const char* raw = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw != nullptr) expect_name_rule(raw);
  }
  if (!expanded) return 0;

  std::set<std::string> expected;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = zip_get_name(z.get(), index, ZIP_FL_ENC_RAW);
    const bool folder = name.ends_with('/');
    const std::string relative = folder ? name.substr(0, name.size() - 1) : name;
    const fs::path path = s.staging / relative;
    for (fs::path p = fs::path(relative); !p.empty(); p = p.parent_path()) expected.insert(p.string());
    if (folder) {
      FUZZ_EXPECT(fs::is_directory(fs::symlink_status(path)));
    } else {
      FUZZ_EXPECT(fs::is_regular_file(fs::symlink_status(path)));
      FUZZ_EXPECT(file_contents(path) == read_entry(z.get(), index));
    }
  }
  FUZZ_EXPECT(on_disk == expected);
  return 0;
}
