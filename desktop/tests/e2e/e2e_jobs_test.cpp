// The install road end to end: the install button of an app card, the
// download from the stand-in maker with its progress in the transfer window,
// the installation into the private home's Applications folder with the
// local world's stand-in signing tools, opening the app through the
// stand-in opener, updates, a cancelled download, Quit while a download
// runs, and a pending --launch.
#include <memory>

#include "e2e/fixture.h"
#include "e2e/releases.h"
#include "main/command_line.h"
#include "packages/install_job.h"

namespace e2e {
namespace {

constexpr std::string_view ALL_APPS = "ทุกโปรแกรม";
constexpr std::string_view UPDATES = "อัปเดต";
constexpr std::string_view INSTALL = "ติดตั้ง";
constexpr std::string_view OPEN = "เปิดแอป";
constexpr std::string_view UPDATE = "อัปเดต";
constexpr std::string_view CANCEL_DOWNLOAD = "ยกเลิกการดาวน์โหลด";
constexpr std::string_view TRANSFER_WINDOW = "กำลังดาวน์โหลดแอป";
constexpr std::string_view INSTALLED = "ติดตั้งสำเร็จแล้ว";
constexpr std::string_view INSTALL_FAILED = "ยังติดตั้งไม่สำเร็จ: ";
constexpr std::string_view PHOTO_OPENED = "เปิด Tovana Photo แล้ว";
constexpr std::uint64_t PADDING = 4 << 20;  // a package of a few megabytes

const catalog::AppSpec& photo() { return *catalog::find("photo"); }

class Install : public EndToEnd {
 protected:
  // Signs in and waits for the first refresh to end with photo's release.
  void signed_in_and_refreshed(Driver& driver, std::string_view version) {
    signed_in(driver);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(driver.wait(
        [&](View& v) {
          return v.desktop.refreshed && v.desktop.pending_checks == 0 && v.desktop.apps[0].release &&
                 v.desktop.apps[0].release->version == version;
        },
        20s))
        << "photo's release " << version << " was not offered";
  }

  // Opens the All Apps page from the sidebar.
  static void all_apps(Driver& driver) {
    ASSERT_TRUE(driver.click_where(ALL_APPS, "button", in_sidebar)) << driver.describe_widgets();
    ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.page == Page::AllApps; }));
  }

  // Waits until the download runs and stands still in the stalled body.
  void download_stalled(Driver& driver) {
    ASSERT_TRUE(world_->server().wait_for_stalled(1, 30s)) << "the package download did not start";
    ASSERT_TRUE(driver.wait(
        [](View& v) {
          return v.desktop.job && v.desktop.job->app == "photo" && v.desktop.job->phase == PHASE_DOWNLOADING &&
                 v.desktop.job->total > 0 && v.desktop.job->done > 0;
        },
        10s))
        << driver.describe_widgets();
  }

  // Waits for the notice of the install result.
  static std::string install_result(Driver& driver, std::chrono::milliseconds timeout = 30s) {
    std::string notice;
    driver.wait(
        [&](View& v) {
          if (v.desktop.job || !v.desktop.notice) return false;
          notice = *v.desktop.notice;
          return notice == INSTALLED || notice.starts_with(INSTALL_FAILED);
        },
        timeout);
    return notice;
  }

  // Quit from the menu bar: F10 shows it; "Tovana", then "Quit Tovana".
  static void quit_from_menu(Driver& driver) {
    driver.press_key(GLFW_KEY_F10);
    ASSERT_TRUE(driver.click("Tovana", "menu")) << driver.describe_widgets();
    ASSERT_TRUE(driver.click("Quit Tovana", "menu_item")) << driver.describe_widgets();
  }
};

// 3. Install from the card: the download's progress in the transfer window,
// "ติดตั้งสำเร็จแล้ว", the card with the new version; then the card's open
// button opens it through the stand-in opener.
TEST_F(Install, FromTheCardWithProgressThenOpenIt) {
  auto gate = std::make_shared<standin::Gate>();
  offer(*world_, photo(), "1.0.0", build_package(photo(), "1.0.0", PADDING), standin::Stall{gate, std::nullopt});
  const RunResult run = Driver::run([&](Driver& driver) {
    signed_in_and_refreshed(driver, "1.0.0");
    if (HasFatalFailure()) return;
    all_apps(driver);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(driver.click_where(INSTALL, "button", in_page)) << driver.describe_widgets();

    // Half the package is here: the transfer window shows its progress.
    download_stalled(driver);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver.shown(TRANSFER_WINDOW, "window", 30s)) << driver.describe_widgets();
    std::string line;
    EXPECT_TRUE(driver.wait([&](View& v) {
      if (!v.desktop.job) return false;
      line = frame::transfer_line(v.desktop.job->done, v.desktop.job->total);
      return v.widgets.find(line) != nullptr && v.desktop.job->done < v.desktop.job->total;
    })) << driver.describe_widgets();
    EXPECT_TRUE(line.starts_with("49%") || line.starts_with("50%")) << line;

    gate->open();
    EXPECT_EQ(install_result(driver), INSTALLED);
    EXPECT_TRUE(driver.shown(INSTALLED, {}, 30s)) << driver.describe_widgets();
    EXPECT_FALSE(driver.shown(TRANSFER_WINDOW, "window", 500ms));
    EXPECT_EQ(installed_version(photo()), "1.0.0");
    EXPECT_TRUE(driver.shown("v1.0.0", {}, 30s)) << driver.describe_widgets();
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.apps[0].installed &&
                                                 v.desktop.apps[0].installed->version == "1.0.0"; }));

    // Open it from the card.
    ASSERT_TRUE(driver.click_where(OPEN, "button", in_page)) << driver.describe_widgets();
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.notice == PHOTO_OPENED; }, 30s))
        << driver.describe_widgets();
    EXPECT_TRUE(eventually([] { return Machine::launches().size() == 1; })) << "no launch recorded";
    const std::vector<std::string> launches = Machine::launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_NE(launches[0].find((Machine::applications() / "Tovana Photo.app").string()), std::string::npos)
        << launches[0];
    keep_last_frame(driver);
  });
  EXPECT_EQ(run.error, "");
}

// 4. An update offered by the stand-in: the Updates page counts it, the
// card's update button installs it, and the previous bundle is gone.
TEST_F(Install, UpdateOfferedIsCountedAndReplacesThePreviousBundle) {
  preinstall(photo(), "1.0.0");
  offer(*world_, photo(), "1.1.0", build_package(photo(), "1.1.0", PADDING));
  const RunResult run = Driver::run([&](Driver& driver) {
    signed_in_and_refreshed(driver, "1.1.0");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.apps[0].installed.has_value(); }));

    // The sidebar's count of the Updates page, then the page itself.
    auto updates_count = [&](View& v) -> std::string {
      const auto& all = v.widgets.widgets();
      for (std::size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i].kind == "label" && all[i].label == UPDATES && in_sidebar(all[i]) && in_sidebar(all[i + 1]))
          return all[i + 1].label;
      return "";
    };
    std::string count;
    EXPECT_TRUE(driver.wait([&](View& v) { return (count = updates_count(v)) == "1"; }))
        << "count " << count << "\n" << driver.describe_widgets();
    ASSERT_TRUE(driver.click_where(UPDATES, "button", in_sidebar));
    ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.page == Page::Updates; }));
    EXPECT_TRUE(driver.shown("v1.0.0", {}, 30s)) << driver.describe_widgets();

    ASSERT_TRUE(driver.click_where(UPDATE, "button", in_page)) << driver.describe_widgets();
    EXPECT_EQ(install_result(driver), INSTALLED);
    EXPECT_EQ(installed_version(photo()), "1.1.0");
    // Only the new bundle is left: no previous copy, no staging folder.
    EXPECT_EQ(Machine::applications_content(), std::vector<std::string>{"Tovana Photo.app"});
    EXPECT_TRUE(driver.wait([&](View& v) { return (count = updates_count(v)) == "0"; }))
        << "count " << count << "\n" << driver.describe_widgets();
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.apps[0].installed &&
                                                 v.desktop.apps[0].installed->version == "1.1.0"; }));
    keep_last_frame(driver);
  });
  EXPECT_EQ(run.error, "");
}

// 5. Cancel a download that the stand-in stalls: the click sets the cancel
// flag, the job ends by the cancel and nothing is left in Applications.
// (How soon the job's thread ends after the flag is its own promise, timed
// where nothing else shares the measure: InstallJob and the HTTPS core.)
TEST_F(Install, CancelAStalledDownloadEndsTheJobAtOnceAndLeavesNothing) {
  // The stall lasts until the server stops.
  offer(*world_, photo(), "1.0.0", build_package(photo(), "1.0.0", PADDING), standin::Stall{nullptr, std::nullopt});
  const RunResult run = Driver::run([&](Driver& driver) {
    signed_in_and_refreshed(driver, "1.0.0");
    if (HasFatalFailure()) return;
    all_apps(driver);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(driver.click_where(INSTALL, "button", in_page)) << driver.describe_widgets();
    download_stalled(driver);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(driver.click(CANCEL_DOWNLOAD, "button")) << driver.describe_widgets();
    // The click landed: the flag is set by the frame that took the click.
    bool flag_set = false;
    ASSERT_TRUE(driver.on_frame([&](View& v) { flag_set = v.desktop.cancel && v.desktop.cancel->load(); }));
    ASSERT_TRUE(flag_set) << "the click on the cancel button was lost\n" << driver.describe_widgets();
    // The stall lasts until the server stops: only the cancel ends the job.
    ASSERT_TRUE(driver.wait([](View& v) { return !v.desktop.job; }, 60s)) << "the job did not end";
    EXPECT_EQ(install_result(driver), std::string(INSTALL_FAILED) + "Download cancelled");
    EXPECT_TRUE(driver.shown(INSTALL, "button", 30s)) << driver.describe_widgets();

    EXPECT_EQ(Machine::applications_content(), std::vector<std::string>{});
    EXPECT_FALSE(installed_version(photo()).has_value());
    keep_last_frame(driver);
  });
  EXPECT_EQ(run.error, "");
}

// 6. "--launch photo" with photo installed: it is opened once the first
// refresh has ended, and the page is All Apps.
TEST_F(Install, LaunchFromTheCommandLineOpensAfterTheFirstRefresh) {
  preinstall(photo(), "1.0.0");
  world_->publish_all("1.0.0");
  // A first run signs the employee in.
  const RunResult first = Driver::run([&](Driver& driver) {
    sign_in(driver);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.refreshed && v.desktop.pending_checks == 0; }, 30s));
  });
  ASSERT_EQ(first.error, "");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(Machine::launches().empty());

  const std::vector<std::string> args = {"--launch", "photo"};
  const command_line::Decision decision = command_line::decide(args);
  ASSERT_EQ(decision.action, command_line::Action::OpenWindow);
  ASSERT_EQ(decision.launch, "photo");

  // The feed answers slowly, so that the launch is seen to wait for the
  // end of the refresh.
  auto gate = std::make_shared<standin::Gate>();
  world_->feed().answer("word", standin::Reply{.status = 404, .stall = standin::Stall{gate, std::nullopt}});
  const RunResult second = Driver::run(
      [&](Driver& driver) {
        ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.signed_in() && v.desktop.pending_checks > 0; }, 30s));
        ASSERT_TRUE(world_->server().wait_for_stalled(1, 30s));
        font_jobs_ended(driver);
        if (HasFatalFailure()) return;
        // The refresh has not ended: nothing opened yet, the Home page.
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(Machine::launches().empty());
        EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.page == Page::Home && v.desktop.launch; }));

        gate->open();
        EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.pending_checks == 0 && !v.desktop.launch; }, 30s));
        EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.page == Page::AllApps; }));
        EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.notice == PHOTO_OPENED; }, 30s))
            << driver.describe_widgets();
        EXPECT_TRUE(eventually([] { return Machine::launches().size() == 1; })) << "no launch recorded";
        keep_last_frame(driver);
      },
      decision.launch);
  EXPECT_EQ(second.error, "");
}

// 8. Quit while a download runs is refused with the notice; Quit after it
// ended ends the window normally (the program then exits with status 0).
TEST_F(Install, QuitIsRefusedWhileADownloadRunsAndEndsTheProgramAfterIt) {
  auto gate = std::make_shared<standin::Gate>();
  offer(*world_, photo(), "1.0.0", build_package(photo(), "1.0.0", PADDING), standin::Stall{gate, std::nullopt});
  const RunResult run = Driver::run([&](Driver& driver) {
    signed_in_and_refreshed(driver, "1.0.0");
    if (HasFatalFailure()) return;
    all_apps(driver);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(driver.click_where(INSTALL, "button", in_page)) << driver.describe_widgets();
    download_stalled(driver);
    if (HasFatalFailure()) return;

    quit_from_menu(driver);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.notice == WAIT_FOR_JOB; }))
        << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(WAIT_FOR_JOB, {}, 30s)) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(TRANSFER_WINDOW, "window", 30s)) << driver.describe_widgets();
    keep_frame(driver, "refused");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(driver.ended());
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.job.has_value(); }));

    gate->open();
    EXPECT_EQ(install_result(driver), INSTALLED);
    keep_last_frame(driver);
    quit_from_menu(driver);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver.wait_for_end(30s)) << "Quit did not end the window";
  });
  // The window loop ended by the Quit, not by the driver: the program's
  // start returns status 0 for this end.
  EXPECT_EQ(run.error, "");
  EXPECT_FALSE(run.forced);
  EXPECT_EQ(installed_version(photo()), "1.0.0");
}

}  // namespace
}  // namespace e2e
