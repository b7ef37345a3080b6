// The Thai font pack end to end: the program's own font jobs and font pack
// library in a real window, the stand-in maker serving the stand-in pack,
// and the font folder of the private data home.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "e2e/fixture.h"
#include "standin/font_pack.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view FONT_TRANSFER = "กำลังเตรียมฟอนต์ไทย";
constexpr std::string_view FONTS_INSTALLED = "ติดตั้งฟอนต์แล้ว · เปิดโปรแกรมที่ใช้งานใหม่";
constexpr std::string_view FONTS_PRESENT = "ติดตั้งฟอนต์ไทย 34 ตระกูลแล้ว";
constexpr std::string_view FONTS_FAILED = "ติดตั้งฟอนต์ไม่สำเร็จหรือยกเลิกแล้ว กรุณาลองใหม่";
constexpr std::string_view CHECK_FONTS = "ตรวจสอบฟอนต์ไทย";
constexpr std::string_view INSTALL_FONTS = "ติดตั้งฟอนต์ไทย 34 ตระกูล";
constexpr std::string_view CANCEL_DOWNLOAD = "ยกเลิกการดาวน์โหลด";
constexpr std::string_view DOWNLOAD_PREFIX = "tovana-font-download-";
constexpr std::size_t STALL_AFTER = 4 << 20;  // body bytes sent before the stand-in stalls

class FontPack : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (HasFatalFailure()) return;
    world_->server().add(pack_.routes());
  }

  // The font folder of the private data home, and the pack's folder in it.
  static fs::path fonts() { return fs::path(std::getenv("XDG_DATA_HOME")) / "fonts"; }
  static fs::path pack_folder() { return fonts() / "TovanaThai-2026.11.09.1"; }

  // Every file under `folder` with its size and last change, to tell a
  // pack left alone from one written again.
  static std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files_of(const fs::path& folder) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
      if (entry.is_regular_file())
        files[fs::relative(entry.path(), folder).string()] = {entry.file_size(), entry.last_write_time()};
    return files;
  }

  // The download folders in the temporary folder.
  static std::size_t download_folders() {
    const std::vector<std::string> names = names_in(std::getenv("TMPDIR"));
    return static_cast<std::size_t>(
        std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(DOWNLOAD_PREFIX); }));
  }

  // The names in `folder` (none when it does not exist).
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
    return names;
  }

  // Requests for the pack archive that the stand-in received.
  std::size_t pack_requests() const {
    std::size_t n = 0;
    for (const standin::Received& r : world_->server().requests())
      if (r.path == standin::font_pack_path()) ++n;
    return n;
  }

  // Waits until the pack's download has sent part of the archive and shows
  // in the transfer window.
  static void downloading(Driver& driver) {
    ASSERT_TRUE(driver.wait(
        [](View& v) {
          return v.desktop.job && v.desktop.job->app == FONTPACK && v.desktop.job->phase == PHASE_DOWNLOADING &&
                 v.desktop.job->done > 0;
        },
        60s))
        << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(FONT_TRANSFER, "window", 30s)) << driver.describe_widgets();
  }

  standin::FontPack pack_ = standin::FontPack::from_file(TOVANA_E2E_FONT_PACK);
};

// 1. The first sign-in finds no pack and installs it with progress in the
// transfer window; the account menu says so, and its check finds the pack
// intact. A restart signs in from the keyring, finds the pack as it was
// left and downloads nothing.
TEST_F(FontPack, TheFirstSignInInstallsThePackAndARestartFindsItIntactWithoutDownloading) {
  auto gate = std::make_shared<standin::Gate>();
  pack_.behave({.stall = standin::Stall{gate, STALL_AFTER}});

  const RunResult first = Driver::run([&](Driver& driver) {
    sign_in(driver);
    if (HasFatalFailure()) return;
    downloading(driver);
    if (HasFatalFailure()) return;
    // Part of the archive is here: the window shows how much.
    std::string line;
    EXPECT_TRUE(driver.wait([&](View& v) {
      if (!v.desktop.job || v.desktop.job->phase != PHASE_DOWNLOADING) return false;
      line = frame::transfer_line(v.desktop.job->done, v.desktop.job->total);
      return v.desktop.job->done == STALL_AFTER && v.widgets.find(line) != nullptr;
    }, 30s)) << line << "\n" << driver.describe_widgets();
    EXPECT_TRUE(line.starts_with("19%") || line.starts_with("20%")) << line;
    keep_frame(driver, "downloading");
    gate->open();
    ASSERT_TRUE(driver.wait([](View& v) { return !v.desktop.job && v.desktop.fonts_installed; }, 120s))
        << driver.describe_widgets();
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.notice == FONTS_INSTALLED; }));
    EXPECT_FALSE(driver.shown(FONT_TRANSFER, "window", 500ms));
    EXPECT_TRUE(fs::is_directory(pack_folder()));

    // The account menu says the pack is installed; its check finds it.
    ASSERT_TRUE(driver.click(ACCOUNT_BUTTON, "button")) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(FONTS_INSTALLED, "label", 30s)) << driver.describe_widgets();
    ASSERT_TRUE(driver.click(CHECK_FONTS, "button")) << driver.describe_widgets();
    EXPECT_TRUE(driver.wait([](View& v) { return !v.desktop.job && v.desktop.font_status == FONTS_PRESENT; }, 60s))
        << driver.describe_widgets();
    ASSERT_TRUE(driver.click(ACCOUNT_BUTTON, "button")) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(FONTS_PRESENT, "label", 30s)) << driver.describe_widgets();
    keep_frame(driver, "installed");
  });
  ASSERT_EQ(first.error, "");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(pack_.served(), 1u);
  const auto installed = files_of(pack_folder());
  ASSERT_GE(installed.size(), 34u) << "one file per family at least";

  // The restart: signed in from the keyring; the check after the sign-in
  // finds the pack, and no install follows.
  const RunResult second = Driver::run([&](Driver& driver) {
    ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.signed_in(); }, 30s)) << driver.describe_widgets();
    ASSERT_TRUE(driver.wait(
        [](View& v) {
          return v.desktop.font_check_started && !v.desktop.job && v.desktop.font_status == FONTS_PRESENT;
        },
        60s))
        << driver.describe_widgets();
    EXPECT_TRUE(driver.on_frame([](View& v) {
      EXPECT_TRUE(v.desktop.fonts_installed);
      EXPECT_FALSE(v.desktop.fonts_wanted);
    }));
    // Nothing follows the check, however long the window stays.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(driver.wait([](View& v) { return !v.desktop.job && !v.desktop.fonts_wanted; }));
    EXPECT_FALSE(driver.shown(FONT_TRANSFER, "window", 500ms));
    ASSERT_TRUE(driver.click(ACCOUNT_BUTTON, "button")) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(FONTS_PRESENT, "label", 30s)) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(CHECK_FONTS, "button", 30s)) << driver.describe_widgets();
    keep_last_frame(driver);
  });
  EXPECT_EQ(second.error, "");
  EXPECT_EQ(pack_.served(), 1u) << "the restart downloaded the pack again";
  EXPECT_EQ(pack_requests(), 1u);
  EXPECT_EQ(files_of(pack_folder()), installed) << "the restart changed the installed pack";
  EXPECT_EQ(world_->signin().count(standin::SigninEndpoint::start), 1u);
}

// 2. Cancelling the pack's download while the stand-in sends nothing ends the
// job at once, leaves nothing in the font folder nor in the temporary
// folder, and is not retried; the account menu's install then installs it.
TEST_F(FontPack, CancelDuringAStallEndsAtOnceLeavesNothingAndTheMenuInstallsItAfterwards) {
  // The stall lasts until the server stops.
  pack_.behave({.stall = standin::Stall{nullptr, STALL_AFTER}});
  const fs::path temp = std::getenv("TMPDIR");
  ASSERT_TRUE(temp.string().find("/tovana-keyring.") != std::string::npos) << "the temporary folder is not private";

  const RunResult run = Driver::run([&](Driver& driver) {
    sign_in(driver);
    if (HasFatalFailure()) return;
    downloading(driver);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(world_->server().wait_for_stalled(1, 30s)) << "the pack's download did not stall";
    ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.job && v.desktop.job->done == STALL_AFTER; }, 30s));
    // The download's file lies in its own temporary folder meanwhile.
    EXPECT_EQ(download_folders(), 1u);

    ASSERT_TRUE(driver.click(CANCEL_DOWNLOAD, "button")) << driver.describe_widgets();
    // The click landed: the flag is set by the frame that took the click.
    bool flag_set = false;
    ASSERT_TRUE(driver.on_frame([&](View& v) { flag_set = v.desktop.cancel && v.desktop.cancel->load(); }));
    ASSERT_TRUE(flag_set) << "the click on the cancel button was lost\n" << driver.describe_widgets();
    // The stall lasts until the server stops: only the cancel ends the job.
    // (How soon the job ends after the flag is the font job's own promise,
    // timed in its tests where nothing else shares the measure.)
    ASSERT_TRUE(driver.wait([](View& v) { return !v.desktop.job; }, 60s)) << "the job did not end";
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.notice == FONTS_FAILED; }, 30s))
        << driver.describe_widgets();
    EXPECT_FALSE(driver.shown(FONT_TRANSFER, "window", 500ms));
    EXPECT_EQ(names_in(fonts()), std::vector<std::string>{}) << "the font folder is not empty";
    EXPECT_EQ(download_folders(), 0u) << "the download's temporary folder is left";
    keep_frame(driver, "cancelled");

    // Not retried by itself.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(driver.wait([](View& v) {
      return !v.desktop.job && !v.desktop.fonts_wanted && !v.desktop.fonts_installed &&
             v.desktop.font_status == FONTS_FAILED;
    }));
    EXPECT_EQ(pack_.served(), 1u);

    // The account menu offers the install; this time the pack comes whole.
    pack_.reset();
    ASSERT_TRUE(driver.click(ACCOUNT_BUTTON, "button")) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(FONTS_FAILED, "label", 30s)) << driver.describe_widgets();
    ASSERT_TRUE(driver.click(INSTALL_FONTS, "button")) << driver.describe_widgets();
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.job && v.desktop.job->app == FONTPACK; }, 30s));
    ASSERT_TRUE(driver.wait([](View& v) { return !v.desktop.job && v.desktop.fonts_installed; }, 120s))
        << driver.describe_widgets();
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.notice == FONTS_INSTALLED; }));
    EXPECT_TRUE(fs::is_directory(pack_folder()));
    EXPECT_EQ(download_folders(), 0u);
    ASSERT_TRUE(driver.click(ACCOUNT_BUTTON, "button")) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(FONTS_INSTALLED, "label", 30s)) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(CHECK_FONTS, "button", 30s)) << driver.describe_widgets();
    keep_last_frame(driver);
  });
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(pack_.served(), 2u);
}

}  // namespace
}  // namespace e2e
