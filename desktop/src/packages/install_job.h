// The install job: takes one suite app from an offered release to the new
// bundle in place, or stops with one message. It checks the signed release
// again, downloads the package into a fresh folder while hashing it, compares
// size and digest with the signed manifest, makes sure the employee is still
// signed in, checks the file once more, takes the app's install lock, refuses
// to replace a newer version and hands over to the bundle installer. It
// reports its phases, its download progress and its result as Work messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/locks.h"
#include "host/temp_dir.h"
#include "kit/catalog.h"
#include "main/work.h"
#include "native_auth/settings.h"
#include "packages/install.h"
#include "packages/platform.h"
#include "packages/release.h"
#include "packages/result.h"

class Desktop;

namespace packages {

// Fixed texts of the job: the phases in the transfer window and the results
// meant for the employee.
inline constexpr std::string_view PHASE_CHECKING_RELEASE = "กำลังตรวจสอบรุ่น";
inline constexpr std::string_view PHASE_DOWNLOADING_PACKAGE = "กำลังดาวน์โหลด";
inline constexpr std::string_view PHASE_INSTALLING = "กำลังติดตั้ง";
inline constexpr std::string_view INSTALL_CANCELLED = "ยกเลิกการติดตั้งแล้ว";
inline constexpr std::string_view SIGN_IN_AGAIN = "กรุณาเข้าสู่ระบบอีกครั้ง";

inline constexpr std::uint32_t DOWNLOAD_TIMEOUT_SECONDS = 600;

// A downloaded package whose size and SHA-256 matched its signed release.
// Dropping it removes the download folder with the file.
struct VerifiedPackage {
  std::filesystem::path file;  // <folder>/package.zip
  Release release;             // what the download was checked against
  host::TempDir directory;     // the download folder
};

// Where the job finds the maker's servers, the user's folders, the tools and
// the sign-in; `from_world` gives the program's own, tests their stand-ins.
struct InstallEnvironment {
  FeedSettings feed;
  InstallSetup install;
  platform::AppFolders folders;                 // where installed apps are discovered
  std::filesystem::path temp;                   // the system's temporary folder
  std::optional<std::filesystem::path> cache;   // the user's cache folder
  // The sign-in settings of the session check; null: the compiled world's.
  std::shared_ptr<const native_auth::Settings> signin;
  // The current Unix time (packages::now).
  std::function<Result<std::uint64_t>()> clock;

  static InstallEnvironment from_world();
};

// The name of a download folder: this prefix and six letters or digits.
inline constexpr std::string_view DOWNLOAD_PREFIX = "tovana-package-";

// A new folder "tovana-package-XXXXXX" inside the real path of `base`,
// marked as in use while the handle lives and removed with its contents when
// it goes.
Result<host::TempDir> download_directory(const std::filesystem::path& base);

// The last check of a downloaded package: the release verified afresh from
// its signed bytes, and the file still of that size and digest. Otherwise
// the failing check's message, or "Downloaded package changed before
// installation".
Result<Release> validate_package(const catalog::AppSpec& app, const VerifiedPackage& package);
Result<Release> validate_package(const catalog::AppSpec& app, const VerifiedPackage& package,
                                 const InstallEnvironment& env);

// What the download reports: one call per chunk written, with the bytes
// written so far.
using DownloadProgress = std::function<void(std::uint64_t done)>;

// Downloads the package of the verified release `release` into a fresh
// folder below `env.temp`, hashing while writing, and checks size and
// digest. Gives up at the next chunk (or at once while the server is silent)
// when `cancel` is set: "Download cancelled".
Result<VerifiedPackage> download_package(const Release& release, const InstallEnvironment& env,
                                         const std::atomic<bool>& cancel, const DownloadProgress& progress);

// The app's install lock "<cache>/Tovana Desktop/install/<id>.lock", taken
// exclusively without waiting. Released when the lock goes.
Result<host::FileLock> take_install_lock(const catalog::AppSpec& app, const std::optional<std::filesystem::path>& cache);

// The job's thread body: every step from the release check to the
// installer's result, sending Phase and Progress on the way. The result is
// not sent; the caller sends it as Work::AppInstalled.
Status run_install(const catalog::AppSpec& app, WorkSender& work_tx, const std::atomic<bool>& cancel,
                   const InstallEnvironment& env);

// Desktop::start_install: does nothing unless the employee is signed in and
// the job slot is free; otherwise takes the slot with a fresh cancel flag and
// starts the job on its own thread, which ends with one Work::AppInstalled.
void start_install(Desktop& desktop, const catalog::AppSpec& app);
void start_install(Desktop& desktop, const catalog::AppSpec& app, InstallEnvironment env);

}  // namespace packages
