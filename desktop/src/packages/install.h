// Turning a downloaded, verified app package into the installed bundle in
// the user's Applications folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "host/temp_dir.h"
#include "kit/catalog.h"
#include "packages/publisher.h"
#include "packages/release.h"
#include "packages/result.h"

namespace packages {

// Where and with which tools an installation runs.
struct InstallSetup {
  std::optional<std::filesystem::path> home;  // the user's home folder; none when it cannot be found
  mac_publisher::Tools publisher;
  std::string ps_tool;

  // The user's home and the world's tools.
  static InstallSetup from_world();
};

// The last check of the downloaded package right before the swap: the
// package file still has the signed size and digest.
using PackageCheck = std::function<Status()>;

// The check of a freshly installed bundle: it passes the bundle validation
// for `app` with exactly `version` ("Installed bundle version differs from
// signed metadata" otherwise) and the publisher verification.
Status verify_installed(const catalog::AppSpec& app, const std::string& version, const mac_publisher::Tools& tools,
                        const std::filesystem::path& bundle);

// The name of a staging folder in Applications: this prefix and six letters
// or digits. Its file STAGING_OWNER holds the id of the app it stages. The
// folder is locked (host::TempDir::create_locked) from right after its
// creation until after its removal.
inline constexpr std::string_view STAGING_PREFIX = ".tovana-install-";
inline constexpr const char* STAGING_OWNER = ".tovana-app";

// A new, locked staging folder for `app` in `applications`, its owner file
// written.
host::TempDir make_staging(const std::filesystem::path& applications, const catalog::AppSpec& app,
                           std::error_code& ec);

// Removes the staging folders that earlier runs left in `applications`
// whose lock is free: those of this user whose owner file names `app` (a
// crash, a kill, or a failed replacement kept for recovery) and those
// without an owner file (a run killed while making or removing its folder,
// whichever app it installed). Folders of running installs, folders of other
// apps, links and everything else stay. The caller holds the app's install
// lock, so no run of `app` is using them. Returns how many were removed.
std::size_t remove_staging_leftovers(const std::filesystem::path& applications, const catalog::AppSpec& app);

// Installs the package at `package` (already checked against `release`) as
// "<home>/Applications/<name>.app": expands it into a private staging
// folder, checks the staged bundle (identity, the release's version, signature),
// checks the installed bundle if any and records its tree hash, refuses a
// running app, runs `recheck_package`, and swaps the bundles with rollback.
// Staging folders that earlier runs of `app` left behind go first.
// Returns success or one English message. Blocking; the caller holds the
// app's install lock.
Status install_mac(const catalog::AppSpec& app, const std::filesystem::path& package, const Release& release,
                   const PackageCheck& recheck_package, const InstallSetup& setup);

}  // namespace packages
