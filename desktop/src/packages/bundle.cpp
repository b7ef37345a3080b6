#include "packages/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "host/io_error.h"
#include "packages/info_plist.h"
#include "packages/mach_o.h"
#include "packages/platform.h"

namespace packages {
namespace {

// An open file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens a file for reading without following a final link and without
// blocking on a FIFO or a device.
Result<int> open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(host::io_error_text(errno));
  return fd;
}

Result<struct stat> status_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(host::io_error_text(errno));
  return st;
}

// Reads at most `cap` bytes; a file that holds more gives `cap + 1` bytes so
// that the caller sees it is too large.
Result<std::string> read_capped(int fd, std::uint64_t cap) {
  std::string bytes;
  std::array<char, 64 * 1024> chunk{};
  while (bytes.size() <= cap) {
    const std::size_t want = std::min<std::uint64_t>(chunk.size(), cap + 1 - bytes.size());
    const ssize_t n = ::read(fd, chunk.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(host::io_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return bytes;
}

// The Info.plist keys, read in this order.
constexpr const char* IDENTIFIER = "CFBundleIdentifier";
constexpr const char* EXECUTABLE = "CFBundleExecutable";
constexpr const char* NAME = "CFBundleName";
constexpr const char* PACKAGE_TYPE = "CFBundlePackageType";
constexpr const char* SHORT_VERSION = "CFBundleShortVersionString";
constexpr const char* VERSION = "CFBundleVersion";

constexpr const char* IDENTITY_DIFFERS = "Application bundle identity differs";

Result<std::string_view> required_string(plist_t dict, const char* key) {
  const std::optional<std::string_view> value = plist_string(dict, key);
  if (!value) return fail(std::string("Missing bundle ") + key);
  return *value;
}

// One of the identity keys: present, a string, and exactly `expected`.
Result<std::string_view> identity_string(plist_t dict, const char* key, std::string_view expected) {
  Result<std::string_view> value = required_string(dict, key);
  if (!value) return value;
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
  Result<int> info_fd = open_for_reading(info_path);
  if (!info_fd) return fail(info_fd.error());
  const Fd info_file(info_fd.value());
  Result<struct stat> info_stat = status_of(info_file.get());
  if (!info_stat) return fail(info_stat.error());
  if (static_cast<std::uint64_t>(info_stat.value().st_size) > MAX_INFO_PLIST_BYTES) {
    return fail("Bundle metadata is too large");
  }
  Result<std::string> info_bytes = read_capped(info_file.get(), MAX_INFO_PLIST_BYTES);
  if (!info_bytes) return fail(info_bytes.error());
  // The file grew after its size was taken.
  if (info_bytes.value().size() > MAX_INFO_PLIST_BYTES) return fail("Bundle metadata is too large");

  const PlistPtr root = parse_plist(info_bytes.value());
  if (!root) return fail("Invalid bundle Info.plist");
  if (plist_get_node_type(root.get()) != PLIST_DICT) return fail("Invalid bundle dictionary");
  plist_t dict = root.get();

  // Each key is checked as soon as it is read.
  const std::string identifier = "com.tovana." + std::string(app.id);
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
  if (short_version.value() != bundle_version.value()) return fail("Bundle versions differ");

  // The executable: size and execute bit, then only the headers it is checked by.
  const std::filesystem::path exe_path = bundle / "Contents/MacOS" / std::string(executable.value());
  if (Status s = platform::no_links(exe_path); !s) return fail(s.error());
  Result<int> exe_fd = open_for_reading(exe_path);
  if (!exe_fd) return fail(exe_fd.error());
  const Fd exe_file(exe_fd.value());
  Result<struct stat> exe_stat = status_of(exe_file.get());
  if (!exe_stat) return fail(exe_stat.error());
  const auto exe_size = static_cast<std::uint64_t>(exe_stat.value().st_size);
  if (exe_size > MAX_EXECUTABLE_BYTES) return fail("Executable is too large");
  if ((exe_stat.value().st_mode & 0111) == 0) return fail("Bundle executable has no execute permission");
  if (Status s = universal_executable(exe_file.get(), exe_size); !s) return fail(s.error());

  return std::move(short_version).value();
}

}  // namespace packages
