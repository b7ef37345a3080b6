// Launching an installed app and the editor bridge's target, against bundles
// in a temporary home and scripted tools; and the Desktop's open request.
#include <gtest/gtest.h>

#include <string>

#include "host/locks.h"
#include "install_job_support.h"
#include "shell_fixture.h"

namespace {

using namespace install_job_test;

// Each test gets its own World, so bundles, tool logs and refusals do not carry over to the next
// test. put() has to run before launch(), which checks the app on disk against the InstalledApp it
// is given.
class Launch : public ::testing::Test {
 protected:
  // Puts a bundle of `id` at `version` in the home folder's Applications.
  platform::InstalledApp put(std::string_view id, std::string_view version) {
    // Succeeds also when the folder is already there, so a test can put several apps, as
    // BridgeTarget does with photo and vector.
    fs::create_directories(world.home / "Applications");
    const fs::path bundle = bf::write(world.home / "Applications", bf::Bundle::for_app(app(id), version));
    // Built by hand and not searched for on disk, so a test can change one field to imitate an app
    // list that is out of date.
    return platform::InstalledApp{std::string(version), bundle / "Contents" / "MacOS" / std::string(app(id).code_name)};
  }

  std::string launch(std::string_view id, const platform::InstalledApp& installed) {
    const packages::Status s = platform::launch(app(id), installed, world.launch_setup());
    return s.ok() ? "ok" : s.error();
  }

  World world;
};

TEST_F(Launch, OpensTheCheckedBundle) {
  const platform::InstalledApp shown = put("photo", "1.0.0");
  EXPECT_EQ(launch("photo", shown), "ok");
  // The open tool gets the bundle folder, not the executable inside it. Comparing the whole list
  // also proves that it ran exactly once.
  EXPECT_EQ(world.opened(), (std::vector<std::string>{"-a " + world.bundle("photo").string()}));
  // codesign twice and spctl once on the bundle before it was opened.
  EXPECT_EQ(world.tools.log().size(), 3u);
}

// The cases share one World and run in order: the refusal set by the fourth is cleared by the
// fifth, and the sixth deletes the bundle, so it has to stay last.
TEST_F(Launch, Refusals) {
  const platform::InstalledApp shown = put("photo", "1.0.0");
  struct Case {
    const char* name;
    platform::InstalledApp given;
    std::function<void()> arrange;
    std::string message;
    bool tools_run;
  };
  // In the first case 0.9.25 is under photo's minimum of 0.9.26 and also differs from the
  // installed 1.0.0. The expected message shows that the minimum is checked before the comparison
  // with the disk.
  const std::vector<Case> cases = {
      {"version under the minimum", {"0.9.25", shown.executable}, [] {},
       std::string(platform::UPDATE_BEFORE_OPENING), false},
      {"another version installed", {"1.0.1", shown.executable}, [] {},
       "Installed application changed; refresh the app list", false},
      {"another place", {"1.0.0", world.system_apps / "Tovana Photo.app/Contents/MacOS/photovorn"}, [] {},
       "Installed application changed; refresh the app list", false},
      {"codesign refuses", shown, [&] { world.tools.refuse(world.bundle("photo")); },
       "OS helper refused the operation (exit Some(1))", true},
      {"open tool fails", shown, [&] { world.tools.clear_refusals(); world.open_fails(); }, "OS helper refused the operation (exit Some(1))", true},
      {"not installed", shown, [&] { fs::remove_all(world.bundle("photo")); }, "Application is not installed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, tool runs of an earlier case would count towards this one's tools_run.
    world.tools.clear_log();
    c.arrange();
    EXPECT_EQ(launch("photo", c.given), c.message);
    EXPECT_EQ(!world.tools.log().empty(), c.tools_run);
  }
  // Checked once for all six cases: the other five have to stop before the open tool is reached.
  EXPECT_EQ(world.opened(), (std::vector<std::string>{"-a " + world.bundle("photo").string()}));  // the open tool's one failed run
}

TEST_F(Launch, RefusedWhileTheSameAppIsBeingInstalled) {
  const platform::InstalledApp shown = put("photo", "1.0.0");
  std::error_code ec;
  fs::create_directories(world.cache / "Tovana Desktop" / "install");
  host::FileLock install = host::FileLock::open(world.cache / "Tovana Desktop" / "install" / "photo.lock", 0666, ec);
  // A true result means that the lock was not obtained, so the test goes on only while it holds
  // photo.lock itself.
  ASSERT_FALSE(install.try_lock());
  EXPECT_EQ(launch("photo", shown), "Another installation is in progress");
  EXPECT_TRUE(world.opened().empty());
  // Assigning an empty lock drops the held one, which lets the second launch take it.
  install = host::FileLock();
  EXPECT_EQ(launch("photo", shown), "ok");
}

TEST_F(Launch, BridgeTarget) {
  auto target = [&](std::string_view id) {
    auto r = platform::bridge_target(app(id), world.launch_setup());
    return r.ok() ? r.value().version + " " + r.value().executable.string() : r.error();
  };
  EXPECT_EQ(target("photo"), platform::BRIDGE_NOT_INSTALLED);
  const platform::InstalledApp photo = put("photo", "1.0.0");
  EXPECT_EQ(target("photo"), "1.0.0 " + photo.executable.string());
  // One step under vector's minimum of 0.11.10. As plain text 0.11.9 would sort above it, so the
  // parts have to be compared as numbers.
  put("vector", "0.11.9");
  EXPECT_EQ(target("vector"), platform::BRIDGE_NOT_SUPPORTED);
  world.tools.refuse(world.bundle("photo"));
  EXPECT_EQ(target("photo"), "OS helper refused the operation (exit Some(1))");
}

TEST_F(Launch, DesktopOpensOneAppAtATimeAndShowsTheResult) {
  shell_test::Shell shell;
  // Sends the Desktop's request through the real platform::open_app, but with the scripted tools.
  // The setup is captured by value, so the hook keeps its own.
  shell.d().hooks.open_app = [setup = world.launch_setup()](Desktop& d, const catalog::AppSpec& row,
                                                              platform::InstalledApp installed) {
    platform::open_app(d, row, std::move(installed), setup);
  };
  const platform::InstalledApp shown = put("photo", "1.0.0");
  // Signed out: nothing.
  shell.d().open_app(app("photo"), shown);
  EXPECT_FALSE(shell.d().opening.has_value());
  shell.sign_in();

  shell.d().open_app(app("photo"), shown);
  // Set as soon as the request is made, before any frame has run; the result arrives only during
  // later frames.
  EXPECT_EQ(shell.d().opening, "photo");
  EXPECT_EQ(shell.d().notice, "กำลังตรวจสอบและเปิด Tovana Photo…");
  shell.d().open_app(app("vector"), shown);  // ignored while the first is checked
  EXPECT_EQ(shell.d().opening, "photo");
  ASSERT_TRUE(shell.frames_until([&] { return !shell.d().opening; }));
  EXPECT_EQ(shell.d().notice, "เปิด Tovana Photo แล้ว");
  // Still one, so the ignored request for vector was not queued behind the first.
  EXPECT_EQ(world.opened().size(), 1u);

  // A refusal is shown unchanged; the next request is accepted again.
  shell.d().open_app(app("photo"), platform::InstalledApp{"0.9.25", shown.executable});
  ASSERT_TRUE(shell.frames_until([&] { return !shell.d().opening; }));
  EXPECT_EQ(shell.d().notice, platform::UPDATE_BEFORE_OPENING);
}

}  // namespace
