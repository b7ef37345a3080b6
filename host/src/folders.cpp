/*
 * Finds the user's home folder and folders derived from it, plus the temporary folder, from
 * environment variables with fixed fallbacks. A variable that is unset or not an absolute path is
 * ignored, and the home folder then comes from the user database. The paths are only computed:
 * nothing here creates them or looks whether they exist. An empty result means that no home folder
 * could be found.
 */
#include "host/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace host {
namespace {

namespace fs = std::filesystem;

// An environment value that is a non-empty absolute path.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> home_from_user_database() {
  // sysconf may answer -1 for "no fixed limit", so a default size takes over.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 16384;
  constexpr std::size_t kMaxBuffer = 1 << 20;
  for (;;) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // The buffer was too small for the entry: double and retry. From 16384 bytes, six doublings
    // reach the 1048576 limit, where ERANGE ends the search.
    if (rc == ERANGE && size < kMaxBuffer) {
      size *= 2;
      continue;
    }
    // A zero code with a null `found` means the user has no entry. pw_dir points into `buffer`, so
    // the path is built before the buffer goes away.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
  }
}

std::optional<fs::path> under_home(const char* relative) {
  std::optional<fs::path> home = home_folder();
  if (!home) return std::nullopt;
  return *home / relative;
}

}  // namespace

std::optional<fs::path> home_folder() {
  if (std::optional<fs::path> home = absolute_env("HOME")) return home;
  return home_from_user_database();
}

std::optional<fs::path> application_support_folder() { return under_home("Library/Application Support"); }

std::optional<fs::path> applications_folder() { return under_home("Applications"); }

std::optional<fs::path> fonts_folder() {
  // With /data in the variable this gives /data/fonts, and no home folder is needed.
  if (std::optional<fs::path> data = absolute_env("XDG_DATA_HOME")) return *data / "fonts";
  return under_home(".local/share/fonts");
}

std::optional<fs::path> cache_folder() {
  if (std::optional<fs::path> cache = absolute_env("XDG_CACHE_HOME")) return cache;
  return under_home(".cache");
}

fs::path temp_folder() {
  if (std::optional<fs::path> temp = absolute_env("TMPDIR")) return *temp;
  return fs::path("/tmp");
}

}  // namespace host
