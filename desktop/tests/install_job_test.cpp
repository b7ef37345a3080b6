// The install job end to end: the Desktop starts it, it downloads a sealed
// package from the stand-in update server over real TLS, checks the session
// with the stand-in sign-in server, and installs into a temporary home with
// scripted tools; the frame logic shows its result.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "auth/texts.h"
#include "host/locks.h"
#include "install_job_support.h"
#include "packages/tree_hash.h"
#include "shell_fixture.h"

namespace {

using namespace install_job_test;

constexpr std::string_view FAILED = "ยังติดตั้งไม่สำเร็จ: ";
constexpr std::string_view INSTALLED = "ติดตั้งสำเร็จแล้ว";

std::string hash_of(const fs::path& root) {
  const auto r = packages::mac_tree_hash(root);
  return r.ok() ? r.value() : "error: " + r.error();
}

class InstallJob : public ::testing::Test {
 protected:
  void SetUp() override {
    env = world.environment();
    shell.d().hooks.start_install = [this](Desktop& d, const catalog::AppSpec& row) {
      packages::start_install(d, row, env);
    };
    shell.d().hooks.discover = [folders = env.folders](const catalog::AppSpec& row) {
      return platform::discover(row, folders);
    };
    shell.sign_in();
  }

  // Presses install for `id` and runs frames until the job's result has been
  // applied; the notice the window shows then.
  std::string install(std::string_view id) {
    shell.d().start_install(app(id));
    EXPECT_TRUE(shell.d().job.has_value());
    if (!wait_for_result()) return "no result";
    return shell.d().notice.value_or("no notice");
  }

  bool wait_for_result(std::chrono::seconds limit = 60s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      shell.logic_frame();
      if (!shell.d().job) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  static std::string failed(std::string_view message) { return std::string(FAILED) + std::string(message); }

  World world;
  packages::InstallEnvironment env;
  shell_test::Shell shell;
};

// Each test that reaches the session check signs in once (5 s), so the
// steps of one story share a test.
TEST_F(InstallJob, FirstInstallationUpdateAndDowngrade) {
  world.sign_in();
  world.publish("photo", "1.0.0");
  EXPECT_EQ(install("photo"), INSTALLED);
  EXPECT_EQ(world.installed_version("photo"), "1.0.0");
  // The card shows what is on disk now.
  const AppEntry& entry = shell.d().apps[0];
  ASSERT_EQ(entry.spec.id, "photo");
  ASSERT_TRUE(entry.installed.has_value());
  EXPECT_EQ(entry.installed->version, "1.0.0");
  EXPECT_TRUE(world.leftovers().empty());
  // The lock file stays; only its lock was released.
  EXPECT_TRUE(fs::is_regular_file(world.cache / "Tovana Desktop" / "install" / "photo.lock"));

  // An update: no staging folder and no download folder afterwards.
  world.publish("photo", "1.3.0");
  EXPECT_EQ(install("photo"), INSTALLED);
  EXPECT_EQ(world.installed_version("photo"), "1.3.0");
  EXPECT_EQ(shell.d().apps[0].installed->version, "1.3.0");
  EXPECT_TRUE(world.leftovers().empty());

  // An older release is refused; the same version is installed again.
  world.publish("photo", "1.2.0");
  EXPECT_EQ(install("photo"), failed("A newer version is already installed"));
  EXPECT_EQ(world.installed_version("photo"), "1.3.0");
  world.publish("photo", "1.3.0");
  EXPECT_EQ(install("photo"), INSTALLED);
  EXPECT_EQ(world.installed_version("photo"), "1.3.0");
  EXPECT_TRUE(world.leftovers().empty());
}

TEST_F(InstallJob, VerificationFailureAfterTheSwapRestoresThePreviousBundle) {
  world.sign_in();
  world.publish("photo", "1.0.0");
  ASSERT_EQ(install("photo"), INSTALLED);
  const std::string old_hash = hash_of(world.bundle("photo"));
  // The new bundle passes in the staging folder but not once in place.
  world.tools.refuse_when_marked(world.bundle("photo"));
  world.publish("photo", "1.1.0", {.files = {{"Contents/Resources/refuse-marker", "x"}}});
  const std::string notice = install("photo");
  EXPECT_TRUE(notice.starts_with(failed("OS helper refused the operation (exit Some(1)); previous bundle restored: true; "
                                        "recovery: ")))
      << notice;
  EXPECT_EQ(hash_of(world.bundle("photo")), old_hash);
  EXPECT_EQ(world.installed_version("photo"), "1.0.0");
}

TEST_F(InstallJob, RunningAppIsRefusedAndTheDestinationUntouched) {
  world.sign_in();
  world.publish("photo", "1.0.0");
  ASSERT_EQ(install("photo"), INSTALLED);
  const std::string old_hash = hash_of(world.bundle("photo"));
  world.tools.set("processes", "/sbin/init\n" + (world.bundle("photo") / "Contents/MacOS/photovorn").string() + "\n");
  world.publish("photo", "1.1.0");
  EXPECT_EQ(install("photo"), failed("Close the application before installing its update"));
  EXPECT_EQ(hash_of(world.bundle("photo")), old_hash);
  EXPECT_TRUE(world.leftovers().empty());
}

TEST_F(InstallJob, InstallLockRefusals) {
  world.sign_in();
  world.publish("photo", "1.0.0");
  const fs::path folder = world.cache / "Tovana Desktop" / "install";
  // Another holder (another hub, or a launch of the same app).
  fs::create_directories(folder);
  std::error_code ec;
  host::FileLock other = host::FileLock::open(folder / "photo.lock", 0666, ec);
  ASSERT_FALSE(ec);
  ASSERT_FALSE(other.try_lock());
  EXPECT_EQ(install("photo"), failed("Another installation is in progress"));
  EXPECT_EQ(world.installed_version("photo"), "none");
  EXPECT_TRUE(world.leftovers().empty());
  other = host::FileLock();

  // A lock folder below a link.
  fs::remove_all(world.cache / "Tovana Desktop");
  fs::create_directories(world.temp.path() / "elsewhere");
  fs::create_directory_symlink(world.temp.path() / "elsewhere", world.cache / "Tovana Desktop");
  EXPECT_EQ(install("photo"), failed("Symbolic links are not allowed for managed applications"));
  EXPECT_EQ(world.installed_version("photo"), "none");
}

// The server answers the package address with a body that is wrong in one way.
struct BadBody {
  const char* name;
  std::function<standin::Reply(const std::string& package)> reply;
  std::string_view message;
};

TEST_F(InstallJob, BadPackageBodiesAreRefusedAndLeaveNothingBehind) {
  const std::vector<BadBody> cases = {
      {"connection closed one byte early",
       [](const std::string& p) { return standin::Reply{.body = p, .close_after = p.size() - 1}; },
       "Package download was interrupted"},
      {"one byte short", [](const std::string& p) { return standin::Reply{.body = p.substr(0, p.size() - 1)}; },
       "Package checksum or size does not match its signature"},
      {"one byte extra", [](const std::string& p) { return standin::Reply{.body = p + "x"}; },
       "Package is larger than the signed size"},
      {"one byte extra, chunked",
       [](const std::string& p) { return standin::Reply{.body = p + "x", .chunked = true}; },
       "Package is larger than the signed size"},
      {"wrong digest",
       [](const std::string& p) {
         std::string changed = p;
         changed[changed.size() / 2] ^= 0x01;
         return standin::Reply{.body = changed};
       },
       "Package checksum or size does not match its signature"},
      {"server error", [](const std::string&) { return standin::Reply{.status = 500, .body = "no"}; },
       "Package server refused the download"},
  };
  for (const BadBody& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = world.publish("photo", "1.0.0");
    world.server.reply("GET", path, c.reply(world.last_package));
    EXPECT_EQ(install("photo"), failed(c.message));
    EXPECT_EQ(world.installed_version("photo"), "none");
    EXPECT_TRUE(world.leftovers().empty());
  }
}

TEST_F(InstallJob, CancelDuringAStalledBodyEndsTheDownloadPromptly) {
  const std::string path = world.publish("photo", "1.0.0");
  auto gate = std::make_shared<standin::Gate>();
  world.server.reply("GET", path,
                     standin::Reply{.body = world.last_package, .stall = standin::Stall{gate, std::size_t{1000}}});
  shell.d().start_install(app("photo"));
  ASSERT_TRUE(world.server.wait_for_stalled(1, 20s));
  const auto cancelled_at = std::chrono::steady_clock::now();
  shell.d().cancel->store(true);
  ASSERT_TRUE(wait_for_result());
  // The transfer looks at the flag many times a second; unheeded, the stall
  // would last to the download's 600 s limit. 10 s is room that a loaded
  // machine does not use up.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 10s);
  EXPECT_EQ(shell.d().notice, failed("Download cancelled"));
  EXPECT_TRUE(world.leftovers().empty());
  gate->open();
}

TEST_F(InstallJob, ReleaseExpiringDuringTheDownload) {
  world.sign_in();
  const std::string path = world.publish("photo", "1.0.0");
  auto gate = std::make_shared<standin::Gate>();
  world.server.reply("GET", path,
                     standin::Reply{.body = world.last_package, .stall = standin::Stall{gate, std::size_t{1000}}});
  shell.d().start_install(app("photo"));
  ASSERT_TRUE(world.server.wait_for_stalled(1, 20s));
  world.clock_offset->store(2 * 86400);  // the release was valid for one day
  gate->open();
  ASSERT_TRUE(wait_for_result());
  EXPECT_EQ(shell.d().notice, failed("Release metadata is expired or has an invalid date"));
  EXPECT_EQ(world.installed_version("photo"), "none");
}

TEST_F(InstallJob, SessionCheckFailures) {
  world.publish("photo", "1.0.0");
  // Nothing stored.
  EXPECT_EQ(install("photo"), failed(packages::SIGN_IN_AGAIN));
  // The store fails: the Thai text of the sign-in error code.
  world.sign_in();
  world.signin.store->fail(host::MemoryCredentialStore::Operation::load, host::CredentialError::unusable);
  EXPECT_EQ(install("photo"), failed(auth::error_text(native_auth::Error::StorageUnavailable)));
  EXPECT_EQ(world.installed_version("photo"), "none");
  EXPECT_TRUE(world.leftovers().empty());
}

TEST_F(InstallJob, ReleaseCheckFailureEndsTheJob) {
  EXPECT_EQ(install("photo"), failed("No verified package is published for this platform yet"));
}

TEST_F(InstallJob, PressingInstallWhileAJobRunsDoesNothing) {
  world.publish("photo", "1.0.0");
  shell.d().job = ActiveJob{FONTPACK, PHASE_DOWNLOADING, 5, 10};
  const CancelFlag before = shell.d().cancel;
  shell.d().start_install(app("photo"));
  EXPECT_EQ(shell.d().job, (ActiveJob{FONTPACK, PHASE_DOWNLOADING, 5, 10}));
  EXPECT_EQ(shell.d().cancel, before);
  EXPECT_EQ(world.server.request_count(), 0u);
  shell.d().job.reset();
}

// The messages of one job, in order, straight from its thread body.
TEST_F(InstallJob, PhasesAndOneProgressMessagePerChunk) {
  world.sign_in();
  // 3 whole chunks and a part of a fourth, whatever the bundle itself adds.
  world.publish("photo", "1.0.0", {.padding = 200000});
  const std::uint64_t size = world.last_package.size();
  auto [tx, rx] = host::channel<Work>();
  std::atomic<bool> cancel{false};
  const packages::Status result = packages::run_install(app("photo"), tx, cancel, env);
  ASSERT_TRUE(result.ok()) << result.error();

  std::vector<std::string> phases;
  std::vector<std::uint64_t> done;
  while (auto message = rx.try_recv()) {
    Work& w = *message.value;
    if (auto* p = std::get_if<Work::Phase>(&w.kind)) {
      EXPECT_EQ(p->app, "photo");
      phases.emplace_back(p->phase);
    } else if (auto* p = std::get_if<Work::Progress>(&w.kind)) {
      EXPECT_EQ(p->total, size);
      EXPECT_EQ(phases.size(), 1u);  // between the two phases
      done.push_back(p->done);
    } else {
      ADD_FAILURE() << "unexpected message";
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"กำลังดาวน์โหลด", "กำลังติดตั้ง"}));
  std::vector<std::uint64_t> expected;
  for (std::uint64_t d = 65536; d < size; d += 65536) expected.push_back(d);
  expected.push_back(size);
  EXPECT_EQ(done, expected);
}

TEST(DownloadDirectory, FreshFolderInTheRealPathRemovedWithTheHandle) {
  bf::TempFolder temp;
  fs::create_directories(temp.path() / "real");
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "link");
  fs::path made;
  {
    auto folder = packages::download_directory(temp.path() / "link");
    ASSERT_TRUE(folder) << folder.error();
    made = folder.value().path();
    EXPECT_EQ(made.parent_path(), fs::canonical(temp.path() / "real"));
    EXPECT_TRUE(made.filename().string().starts_with("tovana-package-"));
    EXPECT_EQ(made.filename().string().size(), std::string("tovana-package-").size() + 6);
    EXPECT_TRUE(fs::is_directory(made));
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_FALSE(packages::download_directory(temp.path() / "missing").ok());
}

}  // namespace
