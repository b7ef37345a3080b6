// The kill-test helper itself: it forks a child only while its process has
// no other thread, and runs a registered job in a fresh start of the test
// program, armed and logged as a forked child would be.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bundle_fixtures.h"
#include "kill_steps.h"
#include "lone_fork.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two steps: the folders `a` and then `b` in `folder`.
bool make_a_and_b(const fs::path& folder) {
  return ::mkdir((folder / "a").c_str(), 0700) == 0 && ::mkdir((folder / "b").c_str(), 0700) == 0;
}

// The same in a fresh child, which is told the folder and whether its
// threads are to be counted there.
const bool registered = kill_steps::register_job("a and b", [](const nlohmann::json& told) -> kill_steps::Job {
  const fs::path folder = told.at("folder").get<std::string>();
  return [folder] { return host_test::thread_count() == 1 && make_a_and_b(folder); };
});

// Another thread of this process, for as long as it lives.
class OtherThread {
 public:
  OtherThread()
      : thread_([this] {
          while (!stop_) std::this_thread::sleep_for(1ms);
        }) {}
  ~OtherThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(KillSteps, RefusesToForkBesideOtherThreads) {
  bundle_fixtures::TempFolder temp;
  kill_steps::Road road;
  {
    const OtherThread other;
    EXPECT_NONFATAL_FAILURE(
        road = kill_steps::run_in_child(kill_steps::Kill{}, temp.path() / "steps",
                                        [&] { return make_a_and_b(temp.path()); }),
        "refused to fork a killed job: this process has 2 threads");
  }
  EXPECT_EQ(road.ended, "not run");
  EXPECT_FALSE(road.killed || road.finished || road.normal);
  EXPECT_TRUE(road.steps.empty());
  EXPECT_FALSE(fs::exists(temp.path() / "a"));

  // Alone again, it forks.
  road = kill_steps::run_in_child(kill_steps::Kill{.after = 1}, temp.path() / "steps",
                                  [&] { return make_a_and_b(temp.path()); });
  EXPECT_TRUE(road.killed) << road.ended;
  EXPECT_EQ(road.steps, std::vector<std::string>{"mkdir " + (temp.path() / "a").string()});
  EXPECT_TRUE(fs::is_directory(temp.path() / "a"));
  EXPECT_FALSE(fs::exists(temp.path() / "b"));
}

// Beside another thread of this one, the fresh process runs the job alone,
// killed where it is told, its steps logged.
TEST(KillSteps, RunsARegisteredJobInAFreshProcess) {
  const OtherThread other;
  const struct {
    const char* what;
    kill_steps::Kill kill;
    const char* job;
    bool killed, normal;
    std::vector<std::string> steps;  // as made in the folder
    std::vector<std::string> made;
  } cases[] = {
      {"unkilled", {}, "a and b", false, true, {"a", "b"}, {"a", "b"}},
      {"after step 1", {.after = 1}, "a and b", true, false, {"a"}, {"a"}},
      {"before step 2", {.before = 2}, "a and b", true, false, {"a", "b"}, {"a"}},
      {"after step 2", {.after = 2}, "a and b", true, false, {"a", "b"}, {"a", "b"}},
      {"no such job", {}, "a and c", false, false, {}, {}},
  };
  for (const auto& c : cases) {
    bundle_fixtures::TempFolder temp;
    const kill_steps::Road road =
        kill_steps::run_in_new_process(c.kill, temp.path() / "steps", c.job, {{"folder", temp.path().string()}});
    EXPECT_EQ(road.killed, c.killed) << c.what << ": " << road.ended;
    EXPECT_EQ(road.normal, c.normal) << c.what << ": " << road.ended;
    EXPECT_EQ(road.finished, c.normal) << c.what << ": " << road.ended;
    std::vector<std::string> steps;
    for (const std::string& name : c.steps) steps.push_back("mkdir " + (temp.path() / name).string());
    EXPECT_EQ(road.steps, steps) << c.what;
    std::vector<std::string> made;
    for (const char* name : {"a", "b"}) {
      if (fs::exists(temp.path() / name)) made.push_back(name);
    }
    EXPECT_EQ(made, c.made) << c.what;
  }
}

}  // namespace
