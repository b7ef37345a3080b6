/*
 * Installs an app's package into Applications under the home folder, replacing a copy already
 * there. The package is expanded into a locked staging folder inside Applications and checked
 * there, then any existing bundle is checked too, and only after that does mac_atomic_replace
 * touch the destination. It is given verify_installed as a callback for judging the installed
 * bundle. An owner file with the app's id marks each staging folder, so a later run can clear what
 * an interrupted one left.
 */
#include "packages/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "host/files.h"
#include "host/folders.h"
#include "host/io_error.h"
#include "host/temp_dir.h"
#include "host/world.h"
#include "packages/archive.h"
#include "packages/bundle.h"
#include "packages/platform.h"
#include "packages/replace.h"
#include "packages/tree_hash.h"

namespace packages {

namespace fs = std::filesystem;

InstallSetup InstallSetup::from_world() {
  const host::World& world = host::world();
  return InstallSetup{host::home_folder(), mac_publisher::Tools::from_world(world), world.ps_tool};
}

namespace {

// The owner file while it is written; renamed to STAGING_OWNER once whole,
// so an owner file never names a part of an id.
constexpr const char* kOwnerNew = ".tovana-app-new";

}  // namespace

// On failure the result is an empty TempDir and `ec` is set, so callers must test `ec` before
// using the folder.
host::TempDir make_staging(const fs::path& applications, const catalog::AppSpec& app, std::error_code& ec) {
  host::TempDir staging = host::TempDir::create_locked(applications, STAGING_PREFIX, ec);
  if (ec) return {};
  host::UniqueFd owner = host::open_nofollow(staging.path() / kOwnerNew, O_WRONLY | O_CREAT | O_EXCL, 0600, ec);
  if (ec) return {};
  const std::string_view id = app.id;
  // A short write counts as a failure too, because a cut-off id could match no app or the wrong
  // one.
  if (::write(owner.get(), id.data(), id.size()) != static_cast<ssize_t>(id.size())) {
    ec = std::error_code(errno ? errno : EIO, std::system_category());
    return {};
  }
  owner.reset();
  ec = host::rename_exclusive(staging.path() / kOwnerNew, staging.path() / STAGING_OWNER);
  if (ec) return {};
  return staging;
}

// The staging prefix is the same for every app, so the callback decides by the owner file which
// folders may go. If that file exists but cannot be opened or read, the folder stays.
std::size_t remove_staging_leftovers(const fs::path& applications, const catalog::AppSpec& app) {
  return host::remove_unheld(applications, STAGING_PREFIX, [&](int folder_fd) {
    std::error_code ec;
    host::UniqueFd owner = host::open_at_nofollow(folder_fd, STAGING_OWNER, O_RDONLY | O_NONBLOCK, 0, ec);
    // Without an owner file: killed while it was being made or removed.
    if (ec) return ec == std::errc::no_such_file_or_directory;
    struct stat st {};
    if (host::stat_fd(owner.get(), st) || !S_ISREG(st.st_mode)) return false;
    std::string text;
    // An owner file longer than 256 bytes ends in an error here, and its folder is kept.
    if (host::read_capped(owner.get(), 256, text)) return false;
    return text == app.id;
  });
}

// Repeats on the installed path the checks the staged bundle passed: contents, version against the
// release, then publisher.
Status verify_installed(const catalog::AppSpec& app, const std::string& version, const mac_publisher::Tools& tools,
                        const fs::path& bundle) {
  Result<std::string> installed = validate_mac_bundle(app, bundle);
  if (!installed) return fail(installed.error());
  if (installed.value() != version) return fail("Installed bundle version differs from signed metadata");
  return mac_publisher::verify(bundle, tools);
}

Status install_mac(const catalog::AppSpec& app, const fs::path& package, const Release& release,
                   const PackageCheck& recheck_package, const InstallSetup& setup) {
  const std::string& version = release.version;
  if (!setup.home) return fail("Home directory unavailable");
  const fs::path applications = *setup.home / "Applications";
  // Runs before the folder chain is created, so that no folders are made through a link.
  if (Status s = platform::no_links(applications); !s) return s;
  std::error_code ec;
  (void)host::make_folder_chain(applications, 0777, std::nullopt, ec);
  if (ec) return fail(host::io_error_text(ec));

  // What earlier runs of this app left behind; the caller's install lock
  // keeps every other run of it away.
  (void)remove_staging_leftovers(applications, app);

  // Removed with everything in it when this returns, unless the replacement
  // keeps it for recovery.
  host::TempDir staging = make_staging(applications, app, ec);
  if (ec) return fail(host::io_error_text(ec));

  const std::string top = std::string(app.name) + ".app";
  // An app named "Tovana Photo" gives "Tovana Photo.app", which is the only top folder the package
  // may hold and also the name of the bundle in Applications.
  if (Status s = expand_package(package, top, staging.path()); !s) return s;

  const fs::path staged = staging.path() / top;
  Result<std::string> staged_version = validate_mac_bundle(app, staged);
  if (!staged_version) return fail(staged_version.error());
  if (staged_version.value() != version) return fail("Bundle version differs from signed metadata");
  if (Status s = mac_publisher::verify(staged, setup.publisher); !s) return s;

  const fs::path destination = applications / top;
  if (Status s = platform::no_links(destination); !s) return s;
  std::optional<std::string> previous_hash;
  struct stat st {};
  // With no bundle at the destination, previous_hash stays empty, which marks a first installation
  // for the replacement.
  if (::stat(destination.c_str(), &st) == 0) {
    // Hashed before the checks, so a change made while they run leaves the folder no longer
    // matching the hash that is passed on.
    Result<std::string> hash = mac_tree_hash(destination);
    if (!hash) return fail(hash.error());
    // An existing bundle that fails validation or the publisher check stops the installation; it
    // is not overwritten.
    if (Result<std::string> installed = validate_mac_bundle(app, destination); !installed) {
      return fail(installed.error());
    }
    if (Status s = mac_publisher::verify(destination, setup.publisher); !s) return s;
    previous_hash = std::move(hash).value();
  }

  // Left until last because expanding and verifying take time, in which the app may be started or
  // the package file changed.
  if (Status s = platform::ensure_not_running(app, setup.ps_tool); !s) return s;
  if (Status s = recheck_package(); !s) return s;

  const InstalledCheck check = [&](const fs::path& installed) {
    return verify_installed(app, version, setup.publisher, installed);
  };
  // Ownership of the staging folder moves into the call and comes back on success. `staged` is a
  // separate path computed earlier, so it stays usable after the move.
  Result<host::TempDir> replaced = mac_atomic_replace(std::move(staging), staged, destination, previous_hash, check);
  if (!replaced) return fail(replaced.error());
  // The staging folder goes now, and the previous bundle with it; a failure
  // to remove it does not undo the installation.
  (void)replaced.value().remove();
  return {};
}

}  // namespace packages
