/*
 * Finds the installed app afresh and verifies its publisher before the copy is opened or handed to
 * the bridge. open_app marks desktop.opening and runs launch on a detached thread; launch takes
 * the installer's per-app lock, compares what it finds with what the caller saw and passes the
 * bundle to the open tool. bridge_target takes no lock, so its answer describes the moment of the
 * call and an install may replace the bundle afterwards.
 */
#include "packages/launch.h"

#include <utility>

#include "host/folders.h"
#include "host/thread.h"
#include "host/world.h"
#include "main/desktop.h"
#include "packages/install_job.h"
#include "packages/runner.h"

namespace platform {

namespace {

constexpr std::string_view CHECKING_AND_OPENING = "กำลังตรวจสอบและเปิด ";

// The bundle folder of an installed app: the executable's third ancestor.
std::filesystem::path bundle_of(const std::filesystem::path& executable) {
  // For Demo.app/Contents/MacOS/Demo the three steps give MacOS, Contents and then Demo.app.
  return executable.parent_path().parent_path().parent_path();
}

}  // namespace

LaunchSetup LaunchSetup::from_world() {
  const host::World& world = host::world();
  return LaunchSetup{app_folders(), mac_publisher::Tools::from_world(world), world.open_tool, host::cache_folder()};
}

Status launch(const catalog::AppSpec& app, const InstalledApp& installed) {
  return launch(app, installed, LaunchSetup::from_world());
}

Status launch(const catalog::AppSpec& app, const InstalledApp& installed, const LaunchSetup& setup) {
  // 1, 2: nothing on disk is looked at for these.
  if (!supports_employee_access(app.id, installed.version)) return packages::fail(std::string(UPDATE_BEFORE_OPENING));
  if (Status s = trusted(app); !s) return s;

  // Kept until the open tool has ended.
  Result<host::FileLock> lock = packages::take_install_lock(app, setup.cache);
  if (!lock) return packages::fail(lock.error());

  // 3, 4: still the installation the caller saw.
  Result<std::optional<InstalledApp>> fresh = discover(app, setup.folders);
  if (!fresh) return packages::fail(fresh.error());
  if (!fresh.value()) return packages::fail("Application is not installed");
  const InstalledApp& now = *fresh.value();
  // Path and version are both compared: the path alone would miss an update in place, the version
  // alone a copy in another folder.
  if (!supports_employee_access(app.id, now.version) || now.executable != installed.executable ||
      now.version != installed.version) {
    return packages::fail("Installed application changed; refresh the app list");
  }

  // 5, 6.
  const std::filesystem::path bundle = bundle_of(now.executable);
  if (Status s = mac_publisher::verify(bundle, setup.publisher); !s) return s;
  // The full bundle path after -a names the very copy just verified, rather than an app name to be
  // looked up. The output is dropped and only a failure counts. The lock goes on return, so it
  // covers the tool's run and not the time the app stays open.
  Result<std::string> opened = capture_output({setup.open_tool, {"-a", bundle.string()}}, OPEN_TIMEOUT_SECONDS, false);
  if (!opened) return packages::fail(opened.error());
  return {};
}

Result<InstalledApp> bridge_target(const catalog::AppSpec& app) { return bridge_target(app, LaunchSetup::from_world()); }

Result<InstalledApp> bridge_target(const catalog::AppSpec& app, const LaunchSetup& setup) {
  if (Status s = trusted(app); !s) return packages::fail(s.error());
  Result<std::optional<InstalledApp>> found = discover(app, setup.folders);
  if (!found) return packages::fail(found.error());
  if (!found.value()) return packages::fail(std::string(BRIDGE_NOT_INSTALLED));
  InstalledApp installed = std::move(*found.value());
  // Tested before the publisher check, so an outdated copy gets its own message without the
  // publisher tools being run.
  if (!supports_employee_access(app.id, installed.version)) return packages::fail(std::string(BRIDGE_NOT_SUPPORTED));
  if (Status s = mac_publisher::verify(bundle_of(installed.executable), setup.publisher); !s) {
    return packages::fail(s.error());
  }
  return installed;
}

void open_app(Desktop& desktop, const catalog::AppSpec& app, InstalledApp installed) {
  open_app(desktop, app, std::move(installed), LaunchSetup::from_world());
}

void open_app(Desktop& desktop, const catalog::AppSpec& app, InstalledApp installed, LaunchSetup setup) {
  // desktop.opening blocks further requests until the AppLaunched result clears it, so every path
  // past this line has to end in that message.
  if (!desktop.signed_in() || desktop.opening) return;
  const catalog::AppSpec* row = catalog::find(app.id);
  const std::string_view id = row != nullptr ? row->id : std::string_view{};
  desktop.opening = id;
  desktop.notice = std::string(CHECKING_AND_OPENING) + std::string(app.name) + "…";
  // The thread owns the app, the installation, the setup and the sender, and reaches the desktop
  // only through messages. The id is a view from the catalog's row, so it does not depend on the
  // closure's copy of `app`.
  const bool started = host::start_detached(
      "tovana-launch", [tx = desktop.work_tx, app, installed = std::move(installed), setup = std::move(setup), id]() mutable {
        Status result = launch(app, installed, setup);
        (void)tx.send(Work{Work::AppLaunched{std::move(result), id}});
      });
  // Without a thread the launch has failed; its result clears the app being
  // opened in the next frame, so a later request is accepted again.
  if (!started) (void)desktop.work_tx.send(Work{Work::AppLaunched{packages::fail("The app could not be opened"), id}});
}

}  // namespace platform
