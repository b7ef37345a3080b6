// Opening an installed suite app, and naming the installed copy that the
// assistant's editor bridge may talk to. Both check, at that moment, that
// the app on disk is the one expected, recent enough for the employee
// sign-in, and signed and notarized by the maker.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kit/catalog.h"
#include "packages/platform.h"
#include "packages/publisher.h"
#include "packages/result.h"

class Desktop;

namespace platform {

inline constexpr std::string_view UPDATE_BEFORE_OPENING = "อัปเดตเป็น Tovana รุ่นที่รองรับระบบพนักงานก่อนเปิดใช้งาน";
inline constexpr std::string_view BRIDGE_NOT_INSTALLED = "ยังไม่ได้ติดตั้งแอปนี้";
inline constexpr std::string_view BRIDGE_NOT_SUPPORTED =
    "แอปนี้ยังไม่รองรับบัญชีพนักงานรุ่นปัจจุบัน กรุณาตรวจอัปเดตเมื่อปิดงานแล้ว";

inline constexpr std::uint64_t OPEN_TIMEOUT_SECONDS = 15;

// Where installed apps are looked for, the tools that check and open them,
// and the cache folder that holds the apps' install locks.
struct LaunchSetup {
  AppFolders folders;
  mac_publisher::Tools publisher;
  std::string open_tool;
  std::optional<std::filesystem::path> cache;

  static LaunchSetup from_world();
};

// Opens the installed app `installed` (as the caller last saw it) after
// checking that it still supports the employee sign-in, is still the same
// installation and passes the publisher checks. The app's install lock is
// held from the discovery to the end of the open tool, so that an install
// of the same app cannot swap the bundle between the checks and the
// opening; while an install holds it: "Another installation is in progress".
// Blocking; for worker threads.
Status launch(const catalog::AppSpec& app, const InstalledApp& installed);
Status launch(const catalog::AppSpec& app, const InstalledApp& installed, const LaunchSetup& setup);

// The installed, supported and correctly signed copy of `app`, or a message.
Result<InstalledApp> bridge_target(const catalog::AppSpec& app);
Result<InstalledApp> bridge_target(const catalog::AppSpec& app, const LaunchSetup& setup);

// Desktop::open_app: does nothing unless the employee is signed in and no
// app is being opened; otherwise marks the app as being opened, shows the
// notice and starts the launch on its own thread, which ends with one
// Work::AppLaunched.
void open_app(Desktop& desktop, const catalog::AppSpec& app, InstalledApp installed);
void open_app(Desktop& desktop, const catalog::AppSpec& app, InstalledApp installed, LaunchSetup setup);

}  // namespace platform
