// Runs the built program as a child process and checks what it prints, where
// it prints it and how it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when killed
};

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Starts the program with pipes on its standard output and error and hands back the read ends,
// which `finish` later closes while it also reaps the process. `env` is the whole environment of
// the child, so nothing else is inherited from the test.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2], err[2];
  // The child keeps the copies that dup2 puts on 1 and 2, because dup2 does not carry the
  // close-on-exec flag over, while the original pipe ends close at exec.
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> all = {TOVANA_DESKTOP_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so that vector must be complete before this loop
  // and outlive the spawn call.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs = env;
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, TOVANA_DESKTOP_EXE, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, the reader would get no end of file and `finish` would wait
  // out its whole limit.
  close(out[1]);
  close(err[1]);
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Reads both streams until the child closes them or `limit` passes.
Outcome finish(Child child, std::chrono::milliseconds limit) {
  Outcome run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts too: a child that ends without output raises it alone, and the read then
      // returns 0, which is how the end of a stream is noticed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone, and the clean-up
        // loop below does not close this one twice.
        fds[i].fd = -1;
        --open_streams;
      } else {
        (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  // Zero means that the child is still there, for example after the deadline; it is killed and
  // then waited for, so that it does not outlive the test.
  if (waitpid(child.pid, &status, WNOHANG) == 0) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> base_env() {
  std::vector<std::string> env;
  for (const char* name : {"PATH", "HOME", "DISPLAY", "XAUTHORITY", "LIBGL_ALWAYS_SOFTWARE",
                           "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  return env;
}

Outcome run_with(const std::vector<std::string>& args) {
  return finish(spawn(args, base_env()), std::chrono::seconds(20));
}

TEST(Process, VersionLineOnStandardOutputOnly) {
  const Outcome run = run_with({"--version"});
  EXPECT_EQ(run.out, "Tovana Desktop 0.1.15\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(Process, UnusableCommandLinesPrintUsageAndSucceed) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"--launch"}, {"--launch", "Photo"}, {"--launch", "photo", "x"},
      {"--version", "x"}, {"a", "b", "c"},
  };
  for (const auto& args : cases) {
    const Outcome run = run_with(args);
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_EQ(run.err, "Usage: tovana-desktop [--launch APP_ID | --version]\n") << args[0];
    EXPECT_EQ(run.status, 0) << args[0];
  }
}

TEST(Process, NoDisplayIsAnError) {
  std::vector<std::string> env;
  for (const auto& e : base_env()) {
    if (e.rfind("DISPLAY=", 0) != 0) env.push_back(e);
  }
  const Outcome run = finish(spawn({}, env), std::chrono::seconds(20));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
  EXPECT_EQ(run.status, 1);
}

// True when the X server shows a window with this exact title.
bool window_shown(const std::string& title) {
  FILE* p = popen("xwininfo -root -tree 2>/dev/null", "r");
  if (p == nullptr) return false;
  std::string all;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) all.append(buf, n);
  pclose(p);
  // xwininfo puts titles in quotes; searching with them keeps a longer title that merely contains
  // this one from matching.
  return all.find("\"" + title + "\"") != std::string::npos;
}

TEST(Process, LaunchOpensTheWindow) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  // A window left from elsewhere would make the wait below succeed without the child.
  ASSERT_FALSE(window_shown("Tovana Desktop"));
  Child child = spawn({"--launch", "photo"}, base_env());
  bool shown = false;
  // Up to 200 pauses of 50 ms give the window 10 seconds, plus the time the queries take.
  for (int i = 0; i < 200 && !shown; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shown = window_shown("Tovana Desktop");
  }
  // The signal goes out before `finish`, which otherwise would read until its limit while the
  // window stays open.
  kill(child.pid, SIGTERM);
  const Outcome run = finish(child, std::chrono::seconds(10));
  EXPECT_TRUE(shown);
  EXPECT_EQ(run.out, "");
}

}  // namespace
