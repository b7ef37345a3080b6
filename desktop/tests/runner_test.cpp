/*
 * Runs small shell scripts through capture_output and checks the bytes or the exact message that
 * comes back. A table covers output limits, exit codes, signals and time-outs; the later tests
 * look at clean-up of a killed tool, argument passing and tools that cannot start. The scripts are
 * written into a temporary folder for each test, so a POSIX shell at /bin/sh is needed.
 */
#include "packages/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bundle_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Writes an executable shell script and returns its path.
fs::path script(const fs::path& folder, const std::string& name, const std::string& body) {
  // The stream is closed at the end of its statement, before the tool is started; Linux refuses to
  // execute a file that is still open for writing.
  const fs::path path = folder / name;
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms(0755));
  return path;
}

// One row of the table. Either output or message is set, and message decides whether the call must
// fail.
struct RunCase {
  const char* name;
  std::string body;
  std::uint64_t timeout;
  bool with_stderr;
  std::optional<std::string> output;   // expected bytes on success
  std::optional<std::string> message;  // expected failure message
  std::size_t output_size = 0;         // when set (non-zero), only the size of the output is compared
};

TEST(CaptureOutput, ShellCases) {
  bundle_fixtures::TempFolder dir;
  const std::string mib = "1048576";
  // The limit holds for each stream: 1,048,576 bytes pass and one more fails, even on a standard
  // error that is not returned. When both are returned a newline joins them, hence 2 * 1,048,576 +
  // 1 bytes, and "\nwarn" when only standard error has text. In the last row the script exits at
  // once, but its child inherits the output pipe and holds it for 4 s, past the 1 s limit, which
  // gives a different message from a tool still running.
  const RunCase cases[] = {
      {"exactly the limit", "head -c " + mib + " /dev/zero", 5, false, std::string(), {}, 1048576},
      {"one byte past the limit", "head -c 1048577 /dev/zero", 5, false, {}, "OS helper output exceeded its limit"},
      {"overflow beats the exit code", "head -c 5000000 /dev/zero; exit 1", 5, false, {},
       "OS helper output exceeded its limit"},
      {"standard error is bounded too", "head -c 1048577 /dev/zero >&2", 5, false, {},
       "OS helper output exceeded its limit"},
      {"exact limit on both streams", "head -c " + mib + " /dev/zero; head -c " + mib + " /dev/zero >&2", 5, true,
       std::string(), {}, 2 * 1048576 + 1},
      {"nothing written", "exit 0", 5, false, std::string(), {}},
      {"nothing but standard error", "printf warn >&2", 5, true, std::string("\nwarn"), {}},
      {"standard error left out", "printf out; printf err >&2", 5, false, std::string("out"), {}},
      {"both streams", "printf 'a\\nb'; printf 'c' >&2", 5, true, std::string("a\nb\nc"), {}},
      {"standard input is empty", "cat", 5, false, std::string(), {}},
      {"exit code 1", "printf 'some output'; exit 1", 5, false, {}, "OS helper refused the operation (exit Some(1))"},
      {"exit code 3", "exit 3", 5, true, {}, "OS helper refused the operation (exit Some(3))"},
      {"killed by a signal", "kill -9 $$", 5, false, {}, "OS helper refused the operation (exit None)"},
      {"terminated by a signal", "kill -TERM $$; sleep 1", 5, false, {}, "OS helper refused the operation (exit None)"},
      {"past the time-out", "sleep 30", 1, false, {}, "OS helper timed out; refresh before retrying the operation"},
      {"time-out of zero", "sleep 30", 0, false, {}, "OS helper timed out; refresh before retrying the operation"},
      {"background child holds the pipe", "sleep 4 &\nprintf done", 1, false, {}, "OS helper output timed out"},
  };
  int n = 0;
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file name for each case, so no script overwrites an earlier one.
    const fs::path tool = script(dir.path(), "tool" + std::to_string(n++), c.body);
    const auto started = Clock::now();
    const auto r = platform::capture_output({tool.string(), {}}, c.timeout, c.with_stderr);
    const auto took = Clock::now() - started;
    // Nothing waits for the 30 s sleeps: a killed tool ends the call. The
    // margin is room for a loaded machine and still short of the sleeps.
    EXPECT_LT(took, std::chrono::seconds(c.timeout + 20));
    if (c.message) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.message);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      // Comparing sizes keeps a failure from printing megabytes of zeros.
      if (c.output_size != 0) {
        EXPECT_EQ(r.value().size(), c.output_size);
      } else {
        EXPECT_EQ(r.value(), *c.output);
      }
    }
  }
}

TEST(CaptureOutput, ATimedOutToolIsKilledAndReaped) {
  bundle_fixtures::TempFolder dir;
  const fs::path pid_file = dir.path() / "pid";
  // exec keeps the process id, so the number written by the shell is also that of the sleep which
  // has to be killed.
  const fs::path tool = script(dir.path(), "tool", "echo $$ > '" + pid_file.string() + "'\nexec sleep 30");
  const auto started = Clock::now();
  const auto r = platform::capture_output({tool.string(), {}}, 1, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "OS helper timed out; refresh before retrying the operation");
  // The lower bound shows that the tool was given its full second.
  EXPECT_GE(Clock::now() - started, std::chrono::seconds(1));
  std::ifstream in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  // Reaped: not even a zombie is left.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}

TEST(CaptureOutput, ArgumentsAreWordsWithoutAShell) {
  bundle_fixtures::TempFolder dir;
  // Brackets make the word boundaries visible: a path with a space stays in one pair, an empty
  // argument shows as [], and "$HOME" and "*" arrive unexpanded.
  const fs::path tool = script(dir.path(), "tool", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  const auto r =
      platform::capture_output({tool.string(), {"-a", "/Applications/Tovana Photo.app", "$HOME", "*", ""}}, 5, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "[-a][/Applications/Tovana Photo.app][$HOME][*][]");
}

TEST(CaptureOutput, ToolsThatCannotStart) {
  bundle_fixtures::TempFolder dir;
  const auto missing = platform::capture_output({(dir.path() / "missing-tool").string(), {}}, 5, false);
  ASSERT_FALSE(missing.ok());
  // A failed start is reported as the system error, not as an exit code of the tool.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  const fs::path plain = dir.path() / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  // The script line is valid and only the mode stops it. With no execute bit for anyone, even root
  // is refused.
  fs::permissions(plain, fs::perms(0644));
  const auto refused = platform::capture_output({plain.string(), {}}, 5, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
}

}  // namespace
