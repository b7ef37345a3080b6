// The work of the desktop's two Thai font pack jobs, run on their own
// threads (Desktop::check_fonts and Desktop::install_fonts start them):
//
// - the check asks the font pack library whether the pack is installed and
//   intact;
// - the install makes sure the employee is still signed in, downloads the
//   one fixed pack archive from the maker's server into a fresh temporary
//   folder (bounded to the archive's exact size, one progress message per
//   piece written, stopped by the cancel flag), and hands the file to the
//   library, which verifies and installs it.
//
// Failures of the install are fixed Thai texts (or the file system's and the
// library's own texts); the Desktop shows its one failure text for all of
// them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_auth/settings.h"
#include "packages/result.h"
#include "tovana_fontpack/installed.h"

class FontInstallReport;  // main/desktop.h

namespace font_pack {

// The archive's address on the maker's server and its exact size: the bound
// of the download, the required final size and the progress total.
inline constexpr std::string_view ARCHIVE_PATH = "/font-packs/tovana-google-thai-fonts-2026.11.09.1.zip";
inline constexpr std::uint64_t ARCHIVE_BYTES = 21'381'901;

// The download: a new folder "tovana-font-download-XXXXXX" in the temporary
// folder holding "fonts.zip"; at most this much is read at a time.
inline constexpr std::string_view DOWNLOAD_PREFIX = "tovana-font-download-";
inline constexpr std::string_view DOWNLOAD_FILE = "fonts.zip";
inline constexpr std::size_t READ_SIZE = 65536;
inline constexpr std::chrono::seconds DOWNLOAD_TIME_LIMIT{180};
inline constexpr std::chrono::seconds CONNECT_TIME_LIMIT{10};

// Results of the install thread.
inline constexpr std::string_view SESSION_FAILED = "ตรวจสอบสิทธิ์พนักงานไม่สำเร็จ กรุณาเข้าสู่ระบบใหม่";
inline constexpr std::string_view NO_SESSION = "กรุณาเข้าสู่ระบบพนักงานก่อนใช้รุ่น TEST";
inline constexpr std::string_view CANCELLED = "ยกเลิกการดาวน์โหลดฟอนต์แล้ว";
inline constexpr std::string_view REQUEST_FAILED = "ดาวน์โหลดฟอนต์ไม่สำเร็จ กรุณาลองใหม่";
inline constexpr std::string_view REFUSED = "ยังดาวน์โหลดชุดฟอนต์ไม่ได้ กรุณาลองใหม่";
inline constexpr std::string_view BODY_FAILED = "การดาวน์โหลดฟอนต์หยุดลง กรุณาลองใหม่";
inline constexpr std::string_view TOO_LARGE = "ขนาดชุดฟอนต์ไม่ตรงกับรุ่นที่ตรวจสอบแล้ว";
inline constexpr std::string_view TOO_SHORT = "ชุดฟอนต์ดาวน์โหลดไม่ครบ กรุณาลองใหม่";

// The font pack library's answers, as the jobs see them.
// Installed state: no pack (none), the pack in place, or the library's message.
using Status = packages::Result<std::optional<tovana_fontpack::Installed>>;
// An installation from a downloaded archive: the pack in place, or the message.
using Installation = packages::Result<tovana_fontpack::Installed>;

// Where the jobs find the maker's server, the temporary folder, the sign-in
// and the font pack library. `from_world` gives the program's own; tests
// give their stand-ins.
struct Environment {
  std::string font_host;                // as it appears in an https:// address
  std::string trust_roots_pem;          // certificates the server must chain to
  std::vector<std::string> connect_to;  // libcurl CONNECT_TO entries (tests)
  std::filesystem::path temp;           // the user's temporary folder
  // The sign-in settings of the session check; null: the compiled world's.
  std::shared_ptr<const native_auth::Settings> signin;
  // The library's installed-state check and installation; unset: the
  // library's own (`library_installed_status`, `library_install`).
  std::function<Status()> installed_status;
  std::function<Installation(const std::filesystem::path& archive)> install;

  static Environment from_world();
};

// The font pack library's own entry points, in the jobs' terms: the
// installed state of the user's font folder, and the installation of a
// downloaded archive into it.
Status library_installed_status();
Installation library_install(const std::filesystem::path& archive);

// The check thread's work: true when the pack is installed and intact, false
// when there is none, or the library's message.
packages::Result<bool> check(const Environment& env);

// The install thread's work, every step from the session check to the
// library's result. Reports progress and the start of the installation
// through `report`, and stops at its next step once `report` is cancelled.
// Nothing of the download outlives the call.
Installation install(FontInstallReport& report, const Environment& env);

}  // namespace font_pack
