// What the hub does at start before its window: the process made not
// dumpable, and the download folders of ended jobs removed while those of
// running jobs stay.
#include "main/start.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bundle_fixtures.h"
#include "font_pack/jobs.h"
#include "host/temp_dir.h"
#include "lone_fork.h"
#include "packages/install_job.h"

namespace {

namespace fs = std::filesystem;

// In a child that, like the hub's main(), has used neither OpenSSL nor
// libcurl yet: both protections take effect. The child starts them, so it is
// forked only while no other thread runs.
TEST(Start, TheProtectedProcessIsNotDumpable) {
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);  // as every test process starts
  const pid_t pid = host_test::lone_fork("a protected process");
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const bool protected_ = start::protect_process();
    ::_exit(!protected_ ? 2 : ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Start, RemovesTheDownloadFoldersOfEndedJobsOnly) {
  bundle_fixtures::TempFolder temp;
  std::error_code ec;
  // A running install job's folder and a running font job's folder.
  auto running = packages::download_directory(temp.path());
  ASSERT_TRUE(running.ok());
  std::ofstream(running.value().path() / "package.zip") << "downloading";
  host::TempDir running_fonts = host::TempDir::create_held(temp.path(), font_pack::DOWNLOAD_PREFIX, ec, 0700);
  ASSERT_FALSE(ec);
  // Folders whose jobs ended without removing them.
  const fs::path ended = host::TempDir::create_held(temp.path(), packages::DOWNLOAD_PREFIX, ec).keep();
  std::ofstream(ended / "package.zip") << "half";
  const fs::path ended_fonts = host::TempDir::create_held(temp.path(), font_pack::DOWNLOAD_PREFIX, ec, 0700).keep();
  std::ofstream(ended_fonts / font_pack::DOWNLOAD_FILE) << "half";
  // Folders whose jobs were killed while making them (no lock file yet) and
  // while removing them (the lock file already gone).
  const fs::path being_made = host::TempDir::create(temp.path(), packages::DOWNLOAD_PREFIX, ec).keep();
  const fs::path being_removed = host::TempDir::create(temp.path(), font_pack::DOWNLOAD_PREFIX, ec).keep();
  std::ofstream(being_removed / font_pack::DOWNLOAD_FILE) << "half";
  // Someone else's kind of folder.
  const fs::path other = host::TempDir::create_held(temp.path(), "tovana-other-", ec).keep();

  EXPECT_EQ(start::remove_abandoned_downloads(temp.path()), 4u);
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_FALSE(fs::exists(ended_fonts));
  EXPECT_FALSE(fs::exists(being_made));
  EXPECT_FALSE(fs::exists(being_removed));
  EXPECT_TRUE(fs::exists(running.value().path() / "package.zip"));
  EXPECT_TRUE(fs::is_directory(running_fonts.path()));
  EXPECT_TRUE(fs::is_directory(other));
  EXPECT_EQ(start::remove_abandoned_downloads(temp.path()), 0u);
}

}  // namespace
