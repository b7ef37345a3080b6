// No token outlives its use in the memory of a process that wipes what
// libcurl and OpenSSL free. The child program (secret_memory_child.cpp)
// signs in against the stand-in held here over real TLS, refreshes, makes one
// scoped call and scans its own memory for every token. The control run
// plants one freed, unwiped copy and must find it, so a scan that cannot see
// freed memory fails the control.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "secret_memory_child.h"
#include "signin_world.h"

namespace {

using namespace secret_memory_child;

constexpr std::string_view kCloudCall = "/cloud/tovana/v1/list";

struct ChildRun {
  int status = -1;
  std::string output;
};

ChildRun run_child(bool plant) {
  signin_test::World world;
  world.server.add(standin::Route{"GET", std::string(kCloudCall), [&world](const standin::Received& r) {
                                    auto account = world.grants.authorize(standin::GrantKind::cloud, r);
                                    if (!account) return standin::Reply{.status = 401, .body = "{}"};
                                    return standin::Reply{.status = 200, .body = "{}"};
                                  }});
  const std::string config_path = (world.home.path() / "child.json").string();
  {
    nlohmann::json config;
    config["drive_host"] = world.settings->drive_host;
    config["cloud_prefix"] = world.settings->cloud_capability_prefix;
    config["assistant_prefix"] = world.settings->assistant_capability_prefix;
    config["ca"] = world.settings->trust_roots_pem;
    config["connect_to"] = world.settings->connect_to;
    config["home"] = *world.settings->home;
    std::ofstream(config_path) << config.dump();
  }

  int to_child[2];
  int from_child[2];
  ChildRun run;
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return run;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    ::close(to_child[1]);
    ::close(from_child[0]);
    const char* plain_argv[] = {TOVANA_SECRET_MEMORY_CHILD, config_path.c_str(), nullptr};
    const char* plant_argv[] = {TOVANA_SECRET_MEMORY_CHILD, "--plant", config_path.c_str(), nullptr};
    ::execv(TOVANA_SECRET_MEMORY_CHILD, const_cast<char* const*>(plant ? plant_argv : plain_argv));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::FILE* out = ::fdopen(from_child[0], "r");
  char line[4096];
  // The user code to approve.
  if (out && std::fgets(line, sizeof line, out)) {
    std::string code(line);
    if (!code.empty() && code.back() == '\n') code.pop_back();
    run.output += "code " + code + "\n";
    EXPECT_TRUE(world.signin.approve(code));
    (void)!::write(to_child[1], "ok\n", 3);
    // Then "done", and the capabilities go back.
    if (std::fgets(line, sizeof line, out)) {
      run.output += line;
      for (const std::string& capability : world.grants.granted(standin::GrantKind::cloud)) {
        const std::string text = capability + "\n";
        (void)!::write(to_child[1], text.data(), text.size());
      }
      (void)!::write(to_child[1], "\n", 1);
      while (std::fgets(line, sizeof line, out)) run.output += line;
    }
  }
  ::close(to_child[1]);
  if (out) std::fclose(out);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return run;
}

TEST(SecretMemory, NoTokenIsLeftInTheHeapAfterSignInRefreshAndAScopedCall) {
  // The child runs with the hub's wiping operator new and delete, so the
  // JSON lexer's scratch strings that held tokens are wiped too; under
  // AddressSanitizer, which keeps freed blocks unused for a while, this
  // shows it most plainly.
  const ChildRun run = run_child(false);
  EXPECT_EQ(run.status, kClean) << run.output;
}

TEST(SecretMemory, TheScanFindsAFreedCopyThatNothingWiped) {
  const ChildRun run = run_child(true);
  EXPECT_EQ(run.status, kFound) << run.output;
  EXPECT_NE(run.output.find("token 3 found"), std::string::npos) << run.output;
}

}  // namespace
