// Kills a replacement at every step in a forked child and checks that the
// app is whole afterwards: the previous bundle or the new one at its place,
// never a mix and (for an update) never nothing; and that the next
// installation of the app leaves nothing of the killed run behind. The steps
// are the replacement's mutating file-system calls, counted by wrapping them
// at link time (kill_steps.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bundle_fixtures.h"
#include "kill_steps.h"
#include "packages/bundle.h"
#include "packages/install.h"
#include "packages/replace.h"
#include "packages/tree_hash.h"
#include "scripted_tools.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;
namespace bf = bundle_fixtures;

const catalog::AppSpec& photo() { return *catalog::find("photo"); }

std::string hash_of(const fs::path& root) {
  const auto r = packages::mac_tree_hash(root);
  return r.ok() ? r.value() : "error: " + r.error();
}

struct Scenario {
  const char* name;
  bool update;         // version 1 installed before
  bool verify_passes;  // the verification callback accepts
};

class SwapKill : public ::testing::TestWithParam<Scenario> {
 protected:
  bf::TempFolder temp;
  scripted_tools::Tools tools{temp.path() / "tools"};
  fs::path next_package;  // version 3.0.0, for the installation after each run

  void SetUp() override {
    const fs::path source = temp.path() / "source";
    fs::create_directories(source);
    const fs::path bundle = bf::write(source, bf::Bundle::for_app(photo(), "3.0.0"));
    next_package = temp.path() / "next.zip";
    zip_writer::write(next_package, zip_writer::entries_of(bundle, "Tovana Photo.app", /*deflate=*/true));
  }

  // The next installation into the round's home folder succeeds and leaves
  // no staging folder behind, whatever the killed run left.
  void expect_next_install_cleans_up(const fs::path& home, const std::string& where) {
    packages::Release release;
    release.version = "3.0.0";
    const packages::Status s = packages::install_mac(photo(), next_package, release, [] { return packages::Status(); },
                                                     packages::InstallSetup{home, tools.publisher(), tools.ps()});
    EXPECT_TRUE(s.ok()) << where << ": " << (s.ok() ? "" : s.error());
    const auto version = packages::validate_mac_bundle(photo(), home / "Applications" / "Tovana Photo.app");
    EXPECT_TRUE(version.ok() && version.value() == "3.0.0") << where;
    for (const auto& e : fs::directory_iterator(home / "Applications")) {
      EXPECT_EQ(e.path().filename(), "Tovana Photo.app") << where << ": left behind";
    }
  }

  struct Run {
    kill_steps::Road road;
    std::string installed_hash;
    std::string old_hash;
    std::string new_hash;
  };

  // Sets up a fresh Applications folder in `round`, then runs the
  // replacement in a child armed with `kill`; with `in_verification` the
  // child kills itself in the verification callback instead.
  Run run(int round, kill_steps::Kill kill, bool in_verification = false) {
    const Scenario& s = GetParam();
    const fs::path apps = home_of(round) / "Applications";
    fs::create_directories(apps);
    const fs::path destination = apps / "Tovana Photo.app";
    Run result;
    if (s.update) {
      bf::write(apps, bf::Bundle::for_app(photo(), "1.0.0"));
      result.old_hash = hash_of(destination);
    }
    std::error_code ec;
    host::TempDir staging = packages::make_staging(apps, photo(), ec);
    EXPECT_FALSE(ec);
    const fs::path new_bundle = bf::write(staging.path(), bf::Bundle::for_app(photo(), "2.0.0"));
    result.new_hash = hash_of(new_bundle);

    result.road = kill_steps::run_in_child(kill, temp.path() / "steps", [&] {
      const bool passes = s.verify_passes;
      auto r = packages::mac_atomic_replace(
          std::move(staging), new_bundle, destination,
          s.update ? std::optional<std::string>(result.old_hash) : std::nullopt, [&](const fs::path&) {
            if (in_verification) ::raise(SIGKILL);
            return passes ? packages::Status() : packages::Status(packages::fail("rejected"));
          });
      return r.ok() == passes;
    });
    (void)staging.keep();  // the child owned what happened to it
    result.installed_hash = fs::exists(destination) ? hash_of(destination) : "nothing";
    if (result.installed_hash != "nothing") {
      // Whatever is there passes the full bundle validation.
      EXPECT_TRUE(packages::validate_mac_bundle(photo(), destination).ok());
    }
    return result;
  }

  fs::path home_of(int round) const { return temp.path() / std::to_string(round); }

  // The app is whole: the previous bundle (or, on a first installation,
  // nothing) or the new one.
  void expect_whole(const Run& r, const std::string& where) {
    const Scenario& s = GetParam();
    if (s.update) {
      EXPECT_TRUE(r.installed_hash == r.old_hash || r.installed_hash == r.new_hash) << where << ": "
                                                                                   << r.installed_hash;
    } else {
      EXPECT_TRUE(r.installed_hash == "nothing" || r.installed_hash == r.new_hash) << where << ": "
                                                                                  << r.installed_hash;
    }
  }
};

TEST_P(SwapKill, TheAppIsWholeAfterAKillAtEveryStep) {
  const Scenario& s = GetParam();
  int round = 0;
  const std::vector<std::string> counted = kill_steps::counted_steps([&](const std::string& where) {
    const Run clean = run(round++, kill_steps::Kill{});
    // Without a kill the outcome is the final one.
    EXPECT_EQ(clean.installed_hash, s.verify_passes ? clean.new_hash : (s.update ? clean.old_hash : "nothing"))
        << where;
    return clean.road;
  });
  if (counted.empty()) return;  // the failure names the roads taken

  const auto attempt = [&](kill_steps::Kill kill, const std::string& where) {
    const Run r = run(round++, kill);
    expect_whole(r, where);
    expect_next_install_cleans_up(home_of(round - 1), where);
    return r.road;
  };
  for (int at = 1; at <= static_cast<int>(counted.size()); ++at) {
    kill_steps::kill_at(kill_steps::Kill{.before = at}, counted, attempt);
    kill_steps::kill_at(kill_steps::Kill{.after = at}, counted, attempt);
  }
  const Run r = run(round++, kill_steps::Kill{}, /*in_verification=*/true);
  EXPECT_TRUE(r.road.killed) << r.road.ended;
  expect_whole(r, "during verification");
  expect_next_install_cleans_up(home_of(round - 1), "during verification");
  // Killed while checking, the new bundle is the one in place.
  EXPECT_EQ(r.installed_hash, r.new_hash);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SwapKill,
                         ::testing::Values(Scenario{"update", true, true}, Scenario{"rejected_update", true, false},
                                           Scenario{"first_install", false, true},
                                           Scenario{"rejected_first_install", false, false}),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
