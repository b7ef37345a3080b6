// The Thai font pack end to end: the program's own font jobs and font pack
// library in a real window, the stand-in maker serving the stand-in pack,
// and the font folder of the private data home.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "e2e/fixture.h"
#include "standin/font_pack.h"

namespace e2e {
namespace {

constexpr std::string_view FONT_TRANSFER = "กำลังเตรียมฟอนต์ไทย";
constexpr std::string_view FONTS_INSTALLED = "ติดตั้งฟอนต์แล้ว · เปิดโปรแกรมที่ใช้งานใหม่";
constexpr std::string_view FONTS_PRESENT = "ติดตั้งฟอนต์ไทย 34 ตระกูลแล้ว";
constexpr std::string_view CHECK_FONTS = "ตรวจสอบฟอนต์ไทย";

// The first sign-in finds no pack and installs it with progress in the
// transfer window; the account menu's check then finds it intact.
TEST_F(EndToEnd, TheFirstSignInInstallsTheThaiFontPackAndTheMenuCheckFindsIt) {
  standin::FontPack pack = standin::FontPack::from_file(TOVANA_E2E_FONT_PACK);
  auto gate = std::make_shared<standin::Gate>();
  pack.behave({.stall = standin::Stall{gate, std::size_t{4 << 20}}});
  world_->server().add(pack.routes());
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  const std::filesystem::path pack_folder = std::filesystem::path(data_home) / "fonts" / "TovanaThai-2026.11.09.1";

  const RunResult run = Driver::run([&](Driver& driver) {
    sign_in(driver);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(driver.wait(
        [](View& v) {
          return v.desktop.job && v.desktop.job->app == "fontpack" && v.desktop.job->phase == PHASE_DOWNLOADING &&
                 v.desktop.job->done > 0;
        },
        30s))
        << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(FONT_TRANSFER, "window", 5s)) << driver.describe_widgets();
    gate->open();
    ASSERT_TRUE(driver.wait([](View& v) { return !v.desktop.job && v.desktop.fonts_installed; }, 120s))
        << driver.describe_widgets();
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.notice == FONTS_INSTALLED; }));
    EXPECT_TRUE(std::filesystem::is_directory(pack_folder));

    ASSERT_TRUE(driver.click(ACCOUNT_BUTTON, "button")) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(FONTS_INSTALLED, "label", 5s)) << driver.describe_widgets();
    ASSERT_TRUE(driver.click(CHECK_FONTS, "button")) << driver.describe_widgets();
    EXPECT_TRUE(driver.wait([](View& v) { return !v.desktop.job && v.desktop.font_status == FONTS_PRESENT; }, 60s))
        << driver.describe_widgets();
    ASSERT_TRUE(driver.click(ACCOUNT_BUTTON, "button")) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(FONTS_PRESENT, "label", 5s)) << driver.describe_widgets();
    keep_last_frame(driver);
  });
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(pack.served(), 1u);
}

}  // namespace
}  // namespace e2e
