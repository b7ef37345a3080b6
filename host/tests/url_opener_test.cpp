/*
 * Starts a small shell script through host::open_url and checks what the script received, how
 * failures are reported and that ended processes are reaped. The script and the tests signal each
 * other through files in one scratch folder: the script writes "record" and "finished", and a test
 * writes "release" to let it end. As the script runs on its own, the tests poll for its effects
 * with a time limit.
 */
#include "host/url_opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>
#include <string>
#include <thread>

#include "host/files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host_test::Scratch;

// An opener that records its process id, its arguments and where its
// standard streams and other descriptors lead, then stays until the test
// creates "release" (or 20 s pass) and notes that it finished.
constexpr const char* kOpener = R"(#!/bin/sh
dir=$(dirname "$0")
in=$(readlink /proc/$$/fd/0)
out=$(readlink /proc/$$/fd/1)
err=$(readlink /proc/$$/fd/2)
marker=$(ls -l /proc/$$/fd/ | grep -c inherited-marker)
{
  echo "pid=$$"
  echo "argc=$#"
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
  echo "stdin=$in"
  echo "stdout=$out"
  echo "stderr=$err"
  echo "marker=$marker"
} > "$dir/record.tmp"
mv "$dir/record.tmp" "$dir/record"
i=0
while [ ! -e "$dir/release" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
echo done > "$dir/finished"
)";

// Polls every 10 ms. The last call after the deadline counts a condition that came true during the
// final sleep.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Gives each test its own scratch folder with an executable opener in it; the script finds its
// folder from its own path, so its files land where the test looks.
class OpenUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    opener_ = s_ / "opener";
    host_test::write_file(opener_, kOpener);
    fs::permissions(opener_, fs::perms(0755));
  }
  Scratch s_;
  fs::path opener_;
};

TEST_F(OpenUrl, PassesTheAddressAsOneWordAndDoesNotWait) {
  // A descriptor without close-on-exec must not reach the opener.
  host::UniqueFd marker(::open((s_ / "inherited-marker").c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_TRUE(marker);
  // The space, quotes, $( ), backticks and star would split or change this text if a shell parsed
  // it, so an unchanged single argument shows that none did.
  const std::string url = "https://localhost:47821/native-auth/approve?code=A B&x='q'\"; $(touch pwned) `id` *";
  pid_t pid = -1;
  ASSERT_FALSE(host::open_url(opener_.string(), url, &pid));
  ASSERT_GT(pid, 0);
  // The script renames its finished record into place, so once the name exists the content is
  // complete.
  ASSERT_TRUE(wait_for([&] { return fs::exists(s_ / "record"); }));
  // The opener is still waiting for its release: open_url did not wait for it.
  EXPECT_FALSE(fs::exists(s_ / "finished"));

  const std::string record = host_test::read_text(s_ / "record");
  EXPECT_EQ(record, "pid=" + std::to_string(pid) + "\nargc=1\narg=" + url +
                        "\nstdin=/dev/null\nstdout=/dev/null\nstderr=/dev/null\nmarker=0\n");
  EXPECT_FALSE(fs::exists(s_ / "pwned"));

  // Once it ends it is reaped: no zombie stays behind.
  host_test::write_file(s_ / "release", "");
  ASSERT_TRUE(wait_for([&] { return fs::exists(s_ / "finished"); }));
  // Signal 0 still succeeds on a zombie, so ESRCH appears only after the process has been reaped.
  EXPECT_TRUE(wait_for([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }))
      << "the opener " << pid << " was not reaped";
}

TEST_F(OpenUrl, ManyOpenersLeaveNoZombies) {
  // Released in advance, so each opener skips its wait loop and ends by itself.
  host_test::write_file(s_ / "release", "");
  std::vector<pid_t> pids;
  for (int i = 0; i < 8; ++i) {
    pid_t pid = -1;
    ASSERT_FALSE(host::open_url(opener_.string(), "https://localhost/" + std::to_string(i), &pid));
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    EXPECT_TRUE(wait_for([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; })) << pid;
  }
}

TEST_F(OpenUrl, RefusesArgumentsThatAreNotAnAddressWord) {
  for (const std::string& url : {std::string(""), std::string("--help"), std::string("-x"),
                                 std::string("https://a/\0b", 12)}) {
    EXPECT_EQ(host::open_url(opener_.string(), url), std::errc::invalid_argument) << url;
  }
  EXPECT_EQ(host::open_url("opener", "https://localhost/"), std::errc::invalid_argument);
  EXPECT_FALSE(fs::exists(s_ / "record"));
}

TEST_F(OpenUrl, AnOpenerThatCannotStartIsAnError) {
  // The failure to start must come back from the call itself, as no script runs that could report
  // it.
  EXPECT_EQ(host::open_url((s_ / "missing").string(), "https://localhost/"), std::errc::no_such_file_or_directory);
  host_test::write_file(s_ / "not-executable", "#!/bin/sh\n");
  fs::permissions(s_ / "not-executable", fs::perms(0644));
  if (::geteuid() != 0) {
    EXPECT_EQ(host::open_url((s_ / "not-executable").string(), "https://localhost/"), std::errc::permission_denied);
  }
}

}  // namespace
