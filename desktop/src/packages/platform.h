// The small checks on which every step of the update, install and launch
// path rests: which apps are managed, what a valid release version is, and
// that no managed path runs through a symbolic link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kit/catalog.h"
#include "packages/result.h"

namespace platform {

using packages::Result;
using packages::Status;

// Success when `app` is one of the compiled catalog rows: id, name,
// code name and alias each byte for byte equal. Otherwise
// "Unknown application identity".
Status trusted(const catalog::AppSpec& app);

// A copy of `text` when it is a canonical release version (semantic version
// without pre-release or build part, not 0.0.0), else
// "Invalid application version".
Result<std::string> version(std::string_view text);

// Success unless `path` or one of its ancestors is a symbolic link
// ("Symbolic links are not allowed for managed applications"). Parts that do
// not exist or cannot be examined are allowed, so a path may be checked
// before it is created.
Status no_links(const std::filesystem::path& path);

// An installed suite app as found on disk.
struct InstalledApp {
  std::string version;                // canonical, from the validated bundle
  std::filesystem::path executable;   // <folder>/<name>.app/Contents/MacOS/<code name>
};

// The folders installed apps are looked for in, in this order.
struct AppFolders {
  std::optional<std::filesystem::path> home;  // the user's Applications folder, when the home is known
  std::filesystem::path system;               // the Applications folder of every user
};

// The user's Applications folder and the system's (a world setting).
AppFolders app_folders();

// The installed copy of `app`: the first of the candidate executables (home
// folder, then system folder) that exists decides, and its bundle must pass
// the full validation, whose message is returned otherwise. No app when no
// candidate exists. A broken copy in the home folder is not passed over for
// the system's.
Result<std::optional<InstalledApp>> discover(const catalog::AppSpec& app);
Result<std::optional<InstalledApp>> discover(const catalog::AppSpec& app, const AppFolders& folders);

// Whether `version` of the app `app_id` works with the employee sign-in: at
// least the app's minimum version in semantic-version order. False for an
// app outside the table and for a text that is no semantic version.
bool supports_employee_access(std::string_view app_id, std::string_view version);

}  // namespace platform
