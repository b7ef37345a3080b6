// Turning a downloaded, verified app package into the installed bundle in
// the user's Applications folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "main/catalog.h"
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

// Installs the package at `package` (already checked against `release`) as
// "<home>/Applications/<name>.app": expands it into a private staging
// folder, checks the staged bundle (identity, the release's version, signature),
// checks the installed bundle if any and records its tree hash, refuses a
// running app, runs `recheck_package`, and swaps the bundles with rollback.
// Returns success or one English message. Blocking; the caller holds the
// app's install lock.
Status install_mac(const catalog::AppSpec& app, const std::filesystem::path& package, const Release& release,
                   const PackageCheck& recheck_package, const InstallSetup& setup);

}  // namespace packages
