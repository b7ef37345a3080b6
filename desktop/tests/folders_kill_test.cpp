// Kills an install job (a package download and a first installation, and an
// update) and a font download in a child process right after every mutating
// file-system step, the making and the removal of their own folders
// included, and checks after each kill that the next start of the hub and
// the next run of the same job leave no download folder in the temporary
// folder and no staging folder in Applications. The font pack's installation
// is killed in the same way while its staging folder is made, filled, moved
// into place or removed (a sample of the many steps that each write one
// file of the pack). And a cleaning that runs right after a job made its
// folder, before the job locked it, never takes the folder the job goes on
// with. The steps are counted by wrapping the calls at link time
// (kill_steps.h). The servers run in this process, so a killed download or
// install runs in a fresh start of the test program that is told the
// round's settings; the font pack's installation, beside no threads, runs in
// a forked child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "font_jobs_support.h"
#include "install_job_support.h"
#include "kill_steps.h"
#include "main/start.h"
#include "native_auth/vault.h"
#include "test_pack.h"
#include "tovana_fontpack/install.h"

namespace {

namespace fs = std::filesystem;
using install_job_test::app;
using nlohmann::json;

// Entries of `folder` whose names start with one of `prefixes`.
std::vector<std::string> entries_like(const fs::path& folder, const std::vector<std::string_view>& prefixes) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    for (std::string_view prefix : prefixes) {
      if (name.starts_with(prefix)) found.push_back(name);
    }
  }
  return found;
}

// True when the job's `outcome` is a success; otherwise says why, to go
// with the road that its run took.
template <class Outcome>
bool succeeded(const Outcome& outcome) {
  if (!outcome.ok()) std::fprintf(stderr, "the job failed: %s\n", outcome.error().c_str());
  return outcome.ok();
}

// Which steps of an unkilled run (numbered from 1) a test kills after.
using Pick = std::function<bool(std::size_t at, const std::vector<std::string>& steps)>;
const Pick every_step = [](std::size_t, const std::vector<std::string>&) { return true; };

// Runs the job of `round` in a child armed with `kill`, its steps logged to
// `log` (kill_steps::run_in_child or run_in_new_process).
using RunJob = std::function<kill_steps::Road(kill_steps::Kill kill, const fs::path& log, int round)>;

// Kills the job after each (picked) step of an unkilled run in turn; after
// each run `next` plays the next start and the next run and checks what is
// left.
void kill_at_every_step(const fs::path& logs, const std::function<void(int round)>& prepare, const RunJob& run_job,
                        const std::function<void(int round, const std::string& where)>& next,
                        const Pick& pick = every_step) {
  // Each run has a round of its own: prepared, run in a child, checked.
  int round = 0;
  const auto attempt = [&](kill_steps::Kill kill, const std::string& where) {
    const int this_round = round++;
    prepare(this_round);
    const kill_steps::Road road = run_job(kill, logs / "steps", this_round);
    next(this_round, where);
    return road;
  };
  const auto unkilled = [&](const std::string& where) { return attempt(kill_steps::Kill{}, where); };
  // The first run also makes what stays (lock files and their folders);
  // the steps are counted in the second.
  if (kill_steps::counted_steps(unkilled).empty()) return;  // the failure names the roads taken
  const std::vector<std::string> counted = kill_steps::counted_steps(unkilled);
  if (counted.empty()) return;
  ASSERT_GT(counted.size(), 3u);
  for (std::size_t at = 1; at <= counted.size(); ++at) {
    if (pick(at, counted)) kill_steps::kill_at(kill_steps::Kill{.after = static_cast<int>(at)}, counted, attempt);
  }
}

// What a fresh child is told of sign-in settings, and the settings it makes
// of that: the same hosts, trust roots and vault folder, and an in-memory
// credential store holding a copy of the stored session (as a forked child
// held a copy of the parent's store).
json told_signin(const native_auth::Settings& s) {
  const auto service = s.service_name();
  EXPECT_TRUE(service);
  json stored = json::object();
  for (const std::string_view account : {native_auth::kClientId, native_auth::kPendingRefreshAccount}) {
    host::SecretText secret;
    if (service && s.store->load(service.value(), account, secret) == host::CredentialError::none) {
      stored[std::string(account)] = std::string(secret.data(), secret.size());
    }
  }
  return json{{"signin_host", s.signin_host},
              {"signin_web_host", s.signin_web_host},
              {"services_host", s.services_host},
              {"drive_host", s.drive_host},
              {"cloud_capability_prefix", s.cloud_capability_prefix},
              {"assistant_capability_prefix", s.assistant_capability_prefix},
              {"trust_roots_pem", s.trust_roots_pem},
              {"system_roots_file", s.system_roots_file},
              {"connect_to", s.connect_to},
              {"service_name", service ? service.value() : std::string()},
              {"stored", stored},
              {"home", s.home ? json(*s.home) : json()}};
}

std::shared_ptr<const native_auth::Settings> signin_told(const json& told) {
  auto s = std::make_shared<native_auth::Settings>();
  s->signin_host = told.at("signin_host");
  s->signin_web_host = told.at("signin_web_host");
  s->services_host = told.at("services_host");
  s->drive_host = told.at("drive_host");
  s->cloud_capability_prefix = told.at("cloud_capability_prefix");
  s->assistant_capability_prefix = told.at("assistant_capability_prefix");
  s->trust_roots_pem = told.at("trust_roots_pem");
  s->system_roots_file = told.at("system_roots_file");
  s->connect_to = told.at("connect_to").get<std::vector<std::string>>();
  const std::string service = told.at("service_name");
  auto store = std::make_shared<host::MemoryCredentialStore>();
  for (const auto& [account, secret] : told.at("stored").items()) {
    if (store->store(service, account, secret.get<std::string>()) != host::CredentialError::none) {
      throw std::runtime_error("the session could not be stored");
    }
  }
  s->store = std::move(store);
  s->service_name = [service] { return native_auth::Result<std::string>(service); };
  if (!told.at("home").is_null()) s->home = told.at("home").get<std::string>();
  return s;
}

json optional_path(const std::optional<fs::path>& path) { return path ? json(path->string()) : json(); }
std::optional<fs::path> path_told(const json& told) {
  return told.is_null() ? std::nullopt : std::optional<fs::path>(told.get<std::string>());
}

// The install job of `app` in `env`, as the hub's job thread runs it.
packages::Status run_install(const catalog::AppSpec& row, const packages::InstallEnvironment& env) {
  auto [tx, rx] = host::channel<Work>();
  std::atomic<bool> cancel{false};
  return packages::run_install(row, tx, cancel, env);
}

// A fresh child's install job: `app` in an environment of the same settings
// and folders, its clock `clock_offset` seconds ahead.
json told_install(std::string_view id, const packages::InstallEnvironment& env, std::int64_t clock_offset) {
  return json{{"app", id},
              {"feed",
               {{"update_host", env.feed.update_host},
                {"release_key", env.feed.release_key},
                {"trust_roots_pem", env.feed.trust_roots_pem},
                {"connect_to", env.feed.connect_to}}},
              {"home", optional_path(env.install.home)},
              {"codesign", env.install.publisher.codesign},
              {"spctl", env.install.publisher.spctl},
              {"team_id", env.install.publisher.team_id},
              {"ps_tool", env.install.ps_tool},
              {"applications", optional_path(env.folders.home)},
              {"system_applications", env.folders.system.string()},
              {"temp", env.temp.string()},
              {"cache", optional_path(env.cache)},
              {"signin", told_signin(*env.signin)},
              {"clock_offset", clock_offset}};
}

const bool install_registered = kill_steps::register_job("install", [](const json& told) -> kill_steps::Job {
  auto env = std::make_shared<packages::InstallEnvironment>();
  const json& feed = told.at("feed");
  env->feed = {.update_host = feed.at("update_host"),
               .release_key = feed.at("release_key"),
               .trust_roots_pem = feed.at("trust_roots_pem"),
               .connect_to = feed.at("connect_to").get<std::vector<std::string>>()};
  env->install = packages::InstallSetup{
      path_told(told.at("home")),
      mac_publisher::Tools{told.at("codesign"), told.at("spctl"), told.at("team_id")}, told.at("ps_tool")};
  env->folders = platform::AppFolders{path_told(told.at("applications")),
                                      told.at("system_applications").get<std::string>()};
  env->temp = told.at("temp").get<std::string>();
  env->cache = path_told(told.at("cache"));
  env->signin = signin_told(told.at("signin"));
  env->clock = [offset = told.at("clock_offset").get<std::int64_t>()]() -> packages::Result<std::uint64_t> {
    return install_job_test::unix_now() + offset;
  };
  return [env, id = told.at("app").get<std::string>()] { return succeeded(run_install(app(id), *env)); };
});

// The font download of a fresh child: the pack server and folders of the
// test's world, and a font pack library that has no pack installed and
// installs any archive (the library's installation has kill tests of its
// own).
json told_font_download(const font_pack::Environment& env) {
  return json{{"font_host", env.font_host},
              {"trust_roots_pem", env.trust_roots_pem},
              {"connect_to", env.connect_to},
              {"temp", env.temp.string()},
              {"signin", told_signin(*env.signin)}};
}

font_pack::Installation download_fonts(const font_pack::Environment& env) {
  auto [tx, rx] = host::channel<Work>();
  FontInstallReport report(tx, std::make_shared<std::atomic<bool>>(false));
  return font_pack::install(report, env);
}

font_pack::Installation install_any(const fs::path&) { return font_jobs_test::Library::pack(); }

const bool font_download_registered =
    kill_steps::register_job("font download", [](const json& told) -> kill_steps::Job {
      auto env = std::make_shared<font_pack::Environment>();
      env->font_host = told.at("font_host");
      env->trust_roots_pem = told.at("trust_roots_pem");
      env->connect_to = told.at("connect_to").get<std::vector<std::string>>();
      env->temp = told.at("temp").get<std::string>();
      env->signin = signin_told(told.at("signin"));
      env->installed_status = [] { return font_pack::Status(std::optional<tovana_fontpack::Installed>{}); };
      env->install = install_any;
      return [env] { return succeeded(download_fonts(*env)); };
    });

class JobKill : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = new install_job_test::World();
    world->sign_in();
  }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }

  // The job's environment with the home of one round.
  packages::InstallEnvironment environment(int round) const {
    packages::InstallEnvironment env = world->environment();
    const fs::path home = world->temp.path() / "rounds" / std::to_string(round);
    fs::create_directories(home);
    env.install.home = home;
    env.folders.home = home / "Applications";
    return env;
  }

  static packages::Status install(const catalog::AppSpec& row, const packages::InstallEnvironment& env) {
    return run_install(row, env);
  }

  // Installs `id` in a fresh child, in the environment of `round`.
  kill_steps::Road install_in_child(std::string_view id, kill_steps::Kill kill, const fs::path& log,
                                    int round) const {
    return kill_steps::run_in_new_process(kill, log, "install",
                                          told_install(id, environment(round), world->clock_offset->load()));
  }

  // The next start removes the download folders of ended jobs; the next
  // installation of the app succeeds; nothing of either kind is left.
  void expect_next_start_and_install_clean_up(const catalog::AppSpec& row, int round, const std::string& version,
                                              const std::string& where) {
    const packages::InstallEnvironment env = environment(round);
    (void)start::remove_abandoned_downloads(env.temp);
    const packages::Status s = install(row, env);
    EXPECT_TRUE(s.ok()) << where << ": " << (s.ok() ? "" : s.error());
    const auto found = platform::discover(row, env.folders);
    EXPECT_TRUE(found.ok() && found.value() && found.value()->version == version) << where;
    EXPECT_EQ(entries_like(env.temp, {packages::DOWNLOAD_PREFIX, font_pack::DOWNLOAD_PREFIX}),
              std::vector<std::string>{})
        << where;
    std::vector<std::string> apps;
    for (const auto& e : fs::directory_iterator(*env.folders.home)) apps.push_back(e.path().filename().string());
    EXPECT_EQ(apps, std::vector<std::string>{std::string(row.name) + ".app"}) << where;
  }

  static inline install_job_test::World* world = nullptr;
};

// A package download and a first installation.
TEST_F(JobKill, DownloadAndFirstInstallation) {
  world->publish("film", "1.0.0");
  kill_at_every_step(
      world->temp.path(), [](int) {},
      [&](kill_steps::Kill kill, const fs::path& log, int round) { return install_in_child("film", kill, log, round); },
      [&](int round, const std::string& where) {
        expect_next_start_and_install_clean_up(app("film"), round, "1.0.0", where);
      });
}

// An update of an installed app: the previous bundle moves into the staging
// folder and goes with it.
TEST_F(JobKill, Update) {
  world->publish("photo", "1.0.0");
  const fs::path installed = world->temp.path() / "installed";
  {
    packages::InstallEnvironment env = environment(0);
    env.install.home = installed;
    env.folders.home = installed / "Applications";
    fs::create_directories(installed);
    const packages::Status s = install(app("photo"), env);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  world->publish("photo", "2.0.0");
  const auto prepare = [&](int round) {
    const fs::path apps = *environment(round).folders.home;
    fs::remove_all(apps);
    fs::copy(installed / "Applications", apps, fs::copy_options::recursive);
  };
  kill_at_every_step(
      world->temp.path(), prepare,
      [&](kill_steps::Kill kill, const fs::path& log, int round) { return install_in_child("photo", kill, log, round); },
      [&](int round, const std::string& where) {
        expect_next_start_and_install_clean_up(app("photo"), round, "2.0.0", where);
      });
}

// The font download: its folder in the temporary folder, made, used and
// removed; the library's installation is left out (its staging folder has
// kill tests of its own).
TEST(FontDownloadKill, NextStartAndDownloadLeaveNothing) {
  auto session = std::make_shared<signin_test::World>();
  font_jobs_test::sign_in(*session);
  font_jobs_test::World fonts(session);
  fonts.serve(standin::Reply{.body = font_jobs_test::archive_body()});
  font_pack::Environment env = fonts.environment();
  env.install = install_any;
  const fs::path logs = fonts.temp.path().parent_path() / ("font-kill-" + std::to_string(::getpid()));
  fs::create_directories(logs);
  kill_at_every_step(
      logs, [](int) {},
      [&](kill_steps::Kill kill, const fs::path& log, int) {
        return kill_steps::run_in_new_process(kill, log, "font download", told_font_download(env));
      },
      [&](int, const std::string& where) {
        (void)start::remove_abandoned_downloads(env.temp);
        const font_pack::Installation r = download_fonts(env);
        EXPECT_TRUE(r.ok()) << where << ": " << (r.ok() ? "" : r.error());
        EXPECT_EQ(fonts.leftovers(), std::vector<std::string>{}) << where;
      });
  fs::remove_all(logs);
}

// The font pack library's installation with a small test pack: its staging
// folder beside the font folder.
class FontStagingKill : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    root = host::TempDir::create(fs::canonical(fs::temp_directory_path()), "tovana-fontstaging-test-", ec);
    ASSERT_FALSE(ec) << ec.message();
    data = root.path() / "data";
    fonts = data / "fonts";
    archive = root.path() / "fonts.zip";
    std::ofstream(archive, std::ios::binary) << pack.archive;
    fs::create_directories(root.path() / "logs");
  }

  tovana_fontpack::Result<tovana_fontpack::Installed> install() const {
    return tovana_fontpack::detail::install_at(fonts, archive, pack.pack());
  }

  std::vector<std::string> staging_folders() const {
    return entries_like(data, {tovana_fontpack::STAGING_PREFIX});
  }

  // The next installation puts the whole pack in place and leaves no
  // staging folder.
  void expect_next_install_cleans_up(const std::string& where) const {
    const auto r = install();
    EXPECT_TRUE(r.ok()) << where << ": " << (r.ok() ? "" : r.error());
    const auto status = tovana_fontpack::detail::installed_status_at(fonts, pack.pack());
    EXPECT_TRUE(status.ok() && status.value().has_value()) << where;
    EXPECT_EQ(staging_folders(), std::vector<std::string>{}) << where;
  }

  // The making of the staging folder and its first files, a sample of the
  // rest, the rename into place and the steps right after it, and the last
  // steps.
  static bool sample(std::size_t at, const std::vector<std::string>& steps) {
    std::size_t rename = 0;
    while (rename < steps.size() && !steps[rename].starts_with("renameat2")) ++rename;
    ++rename;  // numbered from 1
    return at <= 6 || at % 97 == 0 || at + 4 > steps.size() || (at >= rename && at <= rename + 4);
  }

  fontpack_test::TestPack pack = fontpack_test::make_pack();
  host::TempDir root;
  fs::path data, fonts, archive;
};

TEST_F(FontStagingKill, MadeFilledAndMovedIntoPlace) {
  const fs::path pack_folder = fonts / "TovanaThai-2026.11.09.1";
  kill_at_every_step(
      root.path() / "logs", [&](int) { fs::remove_all(pack_folder); },
      [&](kill_steps::Kill kill, const fs::path& log, int) {
        return kill_steps::run_in_child(kill, log, [&] { return succeeded(install()); });
      },
      [&](int, const std::string& where) {
        fs::remove_all(pack_folder);  // an installed pack is not installed again
        expect_next_install_cleans_up(where);
      },
      sample);
}

// A pack folder that appears right before the rename: the install fails and
// removes its full staging folder.
TEST_F(FontStagingKill, RemovedAfterAFailedInstall) {
  const fs::path pack_folder = fonts / "TovanaThai-2026.11.09.1";
  kill_at_every_step(
      root.path() / "logs", [&](int) { fs::remove_all(pack_folder); },
      [&](kill_steps::Kill kill, const fs::path& log, int) {
        return kill_steps::run_in_child(kill, log, [&] {
          kill_steps::before_first("renameat2", [&] { fs::create_directory(pack_folder); });
          const auto r = install();
          return !r.ok() && r.error() == "Font pack destination changed while installing";
        });
      },
      [&](int, const std::string& where) {
        fs::remove_all(pack_folder);  // the other program's folder
        expect_next_install_cleans_up(where);
      },
      sample);
}

// A cleaner that comes between the making of a locked folder and its lock
// takes that folder (nobody holds it yet); the job then makes another one
// and holds it. One that comes while a cleaner still holds the new folder
// leaves it to that cleaner. Either way the job ends with a folder of its
// own that no cleaning touches.
TEST(LockedFolderRace, ACleanerBeforeTheLockTakesOnlyThatFolder) {
  bundle_fixtures::TempFolder temp;
  const fs::path apps = temp.path() / "Applications";
  fs::create_directories(apps);
  kill_steps::arm(0, 0);
  // The only folder of the form in `folder` (the one just made).
  const auto newest = [](const fs::path& folder, std::string_view prefix) {
    const std::vector<std::string> names = entries_like(folder, {prefix});
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? fs::path() : folder / names.front();
  };

  // The hub's start, right after the download folder was made.
  fs::path taken;
  kill_steps::after_first("mkdir", [&] {
    taken = newest(temp.path(), packages::DOWNLOAD_PREFIX);
    EXPECT_EQ(start::remove_abandoned_downloads(temp.path()), 1u);
  });
  auto download = packages::download_directory(temp.path());
  ASSERT_TRUE(download.ok()) << download.error();
  ASSERT_FALSE(taken.empty());
  EXPECT_FALSE(fs::exists(taken));
  EXPECT_NE(download.value().path(), taken);

  // A cleaner that has locked the new font download folder and not yet
  // removed it.
  host::UniqueFd cleaner;
  fs::path left;
  kill_steps::after_first("mkdir", [&] {
    left = newest(temp.path(), font_pack::DOWNLOAD_PREFIX);
    cleaner.reset(::open(left.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(::flock(cleaner.get(), LOCK_EX | LOCK_NB), 0);
  });
  std::error_code ec;
  host::TempDir fonts = host::TempDir::create_held(temp.path(), font_pack::DOWNLOAD_PREFIX, ec, 0700);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_NE(fonts.path(), left);
  cleaner.reset();
  EXPECT_EQ(start::remove_abandoned_downloads(temp.path()), 1u);  // the one left to the cleaner
  EXPECT_FALSE(fs::exists(left));

  // Another app's installation cleaning up right after this app's staging
  // folder was made.
  taken.clear();
  kill_steps::after_first("mkdir", [&] {
    taken = newest(apps, packages::STAGING_PREFIX);
    EXPECT_EQ(packages::remove_staging_leftovers(apps, app("film")), 1u);
  });
  host::TempDir staging = packages::make_staging(apps, app("photo"), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(taken.empty());
  EXPECT_FALSE(fs::exists(taken));

  // What the jobs hold stays.
  EXPECT_EQ(start::remove_abandoned_downloads(temp.path()), 0u);
  EXPECT_EQ(packages::remove_staging_leftovers(apps, app("film")), 0u);
  EXPECT_EQ(packages::remove_staging_leftovers(apps, app("photo")), 0u);
  EXPECT_TRUE(fs::exists(download.value().path() / host::kInUseLock));
  EXPECT_TRUE(fs::exists(fonts.path() / host::kInUseLock));
  EXPECT_TRUE(fs::exists(staging.path() / packages::STAGING_OWNER));
}

}  // namespace
