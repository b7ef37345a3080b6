/*
 * Settles which apps count as managed, which version texts are acceptable and where an installed
 * copy lies. The functions share no state and report a broken rule as a failed result with a fixed
 * message. `discover` runs the identity check first, since it builds its paths from the row's name
 * and code name, then tries the candidate executables in order and leaves the verdict on the first
 * one found to the bundle validation. Release validation uses the identity, version and
 * minimum-version checks, and the process check uses the identity check.
 */
#include "packages/platform.h"

#include <sys/stat.h>

#include <array>
#include <utility>
#include <vector>

#include "host/files.h"
#include "host/folders.h"
#include "host/semver.h"
#include "host/world.h"
#include "packages/bundle.h"

namespace platform {

Status trusted(const catalog::AppSpec& app) {
  for (const catalog::AppSpec& row : catalog::APPS) {
    if (row.id == app.id && row.name == app.name && row.code_name == app.code_name && row.alias == app.alias) {
      return {};
    }
  }
  return packages::fail("Unknown application identity");
}

// Parses, formats again and compares, so a looser spelling that the parser might accept still
// fails. "1.2.3" passes, "1.2.3-beta" fails on its pre-release part, and "0.0.0" fails on the last
// test while "0.0.1" passes.
Result<std::string> version(std::string_view text) {
  const std::optional<host::semver::Version> parsed = host::semver::parse(text);
  // Only the canonical spelling counts: the formatted version must give the
  // text back byte for byte.
  if (!parsed || host::semver::format(*parsed) != text || !parsed->pre_release.empty() || !parsed->build.empty() ||
      (parsed->major == 0 && parsed->minor == 0 && parsed->patch == 0)) {
    return packages::fail("Invalid application version");
  }
  return std::string(text);
}

Status no_links(const std::filesystem::path& path) {
  if (host::has_link_on_path(path)) return packages::fail("Symbolic links are not allowed for managed applications");
  return {};
}

AppFolders app_folders() { return AppFolders{host::applications_folder(), host::world().system_applications}; }

Result<std::optional<InstalledApp>> discover(const catalog::AppSpec& app) { return discover(app, app_folders()); }

Result<std::optional<InstalledApp>> discover(const catalog::AppSpec& app, const AppFolders& folders) {
  if (Status s = trusted(app); !s) return packages::fail(s.error());

  const std::string bundle_name = std::string(app.name) + ".app";
  std::vector<std::filesystem::path> candidates;
  if (folders.home) candidates.push_back(*folders.home / bundle_name / "Contents/MacOS" / app.code_name);
  candidates.push_back(folders.system / bundle_name / "Contents/MacOS" / app.code_name);

  for (const std::filesystem::path& executable : candidates) {
    // Whatever exists there, following links, is the installation; the
    // validation then refuses links and anything that is not a sound bundle.
    struct stat st {};
    // A failed lookup of whatever cause counts as absent, a link whose target is gone included,
    // and the next candidate is tried.
    if (::stat(executable.c_str(), &st) != 0) continue;
    // Three steps up drop the code name, "MacOS" and "Contents", which leaves "<name>.app".
    const std::filesystem::path bundle = executable.parent_path().parent_path().parent_path();
    Result<std::string> version = packages::validate_mac_bundle(app, bundle);
    if (!version) return packages::fail(version.error());
    return std::optional<InstalledApp>(InstalledApp{std::move(version).value(), executable});
  }
  // A success holding an empty optional: "not installed" must stay distinct from a failed
  // validation.
  return std::optional<InstalledApp>();
}

namespace {

// The first version of each app that works with the employee sign-in.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> MINIMUM_VERSIONS = {{
    {"photo", "0.9.26"},
    {"film", "0.8.34"},
    {"vector", "0.11.10"},
    {"light", "0.8.8"},
    {"motion", "0.9.13"},
    {"audio", "0.6.14"},
    {"design", "0.8.5"},
    {"pdf", "0.7.8"},
    {"fig", "0.15.4"},
    {"texture", "0.4.5"},
    {"material", "0.2.6"},
    {"word", "0.7.3"},
    {"deck", "0.7.5"},
    {"cad", "0.7.3"},
    {"grid", "0.7.6"},
    {"anything", "0.5.2"},
}};

}  // namespace

// Numbers are compared as numbers, not as text: for "photo" with minimum 0.9.26, 0.9.25 is refused
// while 0.9.26 and 0.10.0 pass. A pre-release such as 0.9.26-rc.1 sorts before 0.9.26 and is
// refused too.
bool supports_employee_access(std::string_view app_id, std::string_view version_text) {
  for (const auto& [id, minimum_text] : MINIMUM_VERSIONS) {
    if (id != app_id) continue;
    const std::optional<host::semver::Version> given = host::semver::parse(version_text);
    const std::optional<host::semver::Version> minimum = host::semver::parse(minimum_text);
    if (!given || !minimum) return false;
    return host::semver::compare(*given, *minimum) >= 0;
  }
  return false;
}

}  // namespace platform
