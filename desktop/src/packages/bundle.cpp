/*
 * Decides whether an app folder on disk matches one catalog row, and returns the version it
 * declares. The check rejects links first, then reads Info.plist, matches its identity strings and
 * compares its two versions. Only then does it open the executable, whose name has by that point
 * been matched to the catalog. The first failure ends the check, and system errors become the text
 * that Result carries.
 */
#include "packages/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "host/files.h"
#include "host/io_error.h"
#include "packages/info_plist.h"
#include "packages/mach_o.h"
#include "packages/platform.h"

namespace packages {
namespace {

// Opens a file for reading without following a final link and without
// blocking on a FIFO or a device.
Result<host::UniqueFd> open_for_reading(const std::filesystem::path& path) {
  std::error_code ec;
  // O_NOCTTY keeps a terminal device at this path from becoming the controlling terminal. The mode
  // is 0 because nothing is created here.
  host::UniqueFd fd = host::open_nofollow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, ec);
  if (ec) return fail(host::io_error_text(ec));
  return fd;
}

// Asks the open descriptor, not the path, so the size and mode belong to the very file that is
// read afterwards, even if the path is renamed meanwhile.
Result<struct stat> status_of(int fd) {
  struct stat st {};
  if (std::error_code ec = host::stat_fd(fd, st)) return fail(host::io_error_text(ec));
  return st;
}

// The Info.plist keys, read in this order.
constexpr const char* IDENTIFIER = "CFBundleIdentifier";
constexpr const char* EXECUTABLE = "CFBundleExecutable";
constexpr const char* NAME = "CFBundleName";
constexpr const char* PACKAGE_TYPE = "CFBundlePackageType";
constexpr const char* SHORT_VERSION = "CFBundleShortVersionString";
constexpr const char* VERSION = "CFBundleVersion";

constexpr const char* IDENTITY_DIFFERS = "Application bundle identity differs";

// The returned view points into the parsed list, so it is valid only while that list lives. A
// value of another type gives the same error as an absent key, while an empty string passes here.
Result<std::string_view> required_string(plist_t dict, const char* key) {
  const std::optional<std::string_view> value = plist_string(dict, key);
  if (!value) return fail(std::string("Missing bundle ") + key);
  return *value;
}

// One of the identity keys: present, a string, and exactly `expected`.
Result<std::string_view> identity_string(plist_t dict, const char* key, std::string_view expected) {
  Result<std::string_view> value = required_string(dict, key);
  if (!value) return value;
  // Byte for byte: a difference in case or a trailing space is already another identity.
  if (value.value() != expected) return fail(IDENTITY_DIFFERS);
  return value;
}

}  // namespace

Result<std::string> validate_mac_bundle(const catalog::AppSpec& app, const std::filesystem::path& bundle) {
  if (Status s = platform::trusted(app); !s) return fail(s.error());
  if (Status s = platform::no_links(bundle); !s) return fail(s.error());

  // Info.plist: size first, then parse.
  const std::filesystem::path info_path = bundle / "Contents/Info.plist";
  if (Status s = platform::no_links(info_path); !s) return fail(s.error());
  Result<host::UniqueFd> info_file = open_for_reading(info_path);
  if (!info_file) return fail(info_file.error());
  Result<struct stat> info_stat = status_of(info_file.value().get());
  if (!info_stat) return fail(info_stat.error());
  // Exactly 1048576 bytes still pass; one more is refused before any of the file is read.
  if (static_cast<std::uint64_t>(info_stat.value().st_size) > MAX_INFO_PLIST_BYTES) {
    return fail("Bundle metadata is too large");
  }
  std::string info_bytes;
  // A file that grew past the limit after its size was taken is too large too.
  if (std::error_code ec = host::read_capped(info_file.value().get(), MAX_INFO_PLIST_BYTES, info_bytes)) {
    if (ec == host::FileErrc::too_large) return fail("Bundle metadata is too large");
    return fail(host::io_error_text(ec));
  }

  // Owns the tree that every view below points into, including the executable name used for the
  // path, so it has to live until that path is built.
  const PlistPtr root = parse_plist(info_bytes);
  if (!root) return fail("Invalid bundle Info.plist");
  if (plist_get_node_type(root.get()) != PLIST_DICT) return fail("Invalid bundle dictionary");
  plist_t dict = root.get();

  // Each key is checked as soon as it is read.
  const std::string identifier = "com.tovana." + std::string(app.id);
  // For an app whose id is "photo", the expected identifier is "com.tovana.photo".
  if (auto v = identity_string(dict, IDENTIFIER, identifier); !v) return fail(v.error());
  Result<std::string_view> executable = identity_string(dict, EXECUTABLE, app.code_name);
  if (!executable) return fail(executable.error());
  if (auto v = identity_string(dict, NAME, app.name); !v) return fail(v.error());
  if (auto v = identity_string(dict, PACKAGE_TYPE, "APPL"); !v) return fail(v.error());

  Result<std::string_view> short_text = required_string(dict, SHORT_VERSION);
  if (!short_text) return fail(short_text.error());
  Result<std::string> short_version = platform::version(short_text.value());
  if (!short_version) return fail(short_version.error());
  Result<std::string_view> bundle_text = required_string(dict, VERSION);
  if (!bundle_text) return fail(bundle_text.error());
  Result<std::string> bundle_version = platform::version(bundle_text.value());
  if (!bundle_version) return fail(bundle_version.error());
  // Compares what platform::version returned for each string, not the raw text of the plist.
  if (short_version.value() != bundle_version.value()) return fail("Bundle versions differ");

  // The executable: size and execute bit, then only the headers it is checked by.
  const std::filesystem::path exe_path = bundle / "Contents/MacOS" / std::string(executable.value());
  // The earlier link checks did not cover Contents/MacOS, and open_for_reading refuses a link only
  // in the last component.
  if (Status s = platform::no_links(exe_path); !s) return fail(s.error());
  Result<host::UniqueFd> exe_file = open_for_reading(exe_path);
  if (!exe_file) return fail(exe_file.error());
  Result<struct stat> exe_stat = status_of(exe_file.value().get());
  if (!exe_stat) return fail(exe_stat.error());
  const auto exe_size = static_cast<std::uint64_t>(exe_stat.value().st_size);
  if (exe_size > MAX_EXECUTABLE_BYTES) return fail("Executable is too large");
  // One execute bit for owner, group or others is enough: 0644 & 0111 is 0 and fails, 0700 & 0111
  // is 0100 and passes.
  if ((exe_stat.value().st_mode & 0111) == 0) return fail("Bundle executable has no execute permission");
  if (Status s = universal_executable(exe_file.value().get(), exe_size); !s) return fail(s.error());

  return std::move(short_version).value();
}

}  // namespace packages
