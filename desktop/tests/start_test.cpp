// What the hub does at start before its window: the process made not
// dumpable, and the download folders of ended jobs removed while those of
// running jobs stay.
#include "main/start.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bundle_fixtures.h"
#include "font_pack/jobs.h"
#include "host/temp_dir.h"
#include "packages/install_job.h"

namespace {

namespace fs = std::filesystem;

// In a child that, like the hub's main(), has used neither OpenSSL nor
// libcurl yet: both protections take effect.
TEST(Start, TheProtectedProcessIsNotDumpable) {
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);  // as every test process starts
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool protected_ = start::protect_process();
    ::_exit(!protected_ ? 2 : ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Whether a block larger than all the free memory of the arenas, allocated
// after a far larger block was freed, is mapped of its own (and so goes back
// to the system when freed).
bool mapped_after_a_large_free() {
  const std::size_t size = mallinfo2().fordblks + (1u << 20);
  void* large = std::malloc(size * 4);
  if (large == nullptr) return false;
  static_cast<volatile char*>(large)[0] = 1;
  std::free(large);
  const std::size_t before = mallinfo2().hblks;
  void* block = std::malloc(size);
  if (block == nullptr) return false;
  static_cast<volatile char*>(block)[0] = 1;
  const bool mapped = mallinfo2().hblks == before + 1;
  std::free(block);
  return mapped;
}

// In children: by default freeing a large block raises the threshold for
// mapped blocks, so a later smaller block comes from an arena whose freed
// pages stay resident; with the hub's setting it is mapped.
TEST(Start, TheLeanAllocatorKeepsLargeBlocksMapped) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
#endif
  auto child = [](bool lean) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (lean && !start::lean_allocator()) ::_exit(3);
      ::_exit(mapped_after_a_large_free() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(child(false), 1);  // the default, which the hub does not keep
  EXPECT_EQ(child(true), 0);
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
  // Someone else's kind of folder.
  const fs::path other = host::TempDir::create_held(temp.path(), "tovana-other-", ec).keep();

  EXPECT_EQ(start::remove_abandoned_downloads(temp.path()), 2u);
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_FALSE(fs::exists(ended_fonts));
  EXPECT_TRUE(fs::exists(running.value().path() / "package.zip"));
  EXPECT_TRUE(fs::is_directory(running_fonts.path()));
  EXPECT_TRUE(fs::is_directory(other));
  EXPECT_EQ(start::remove_abandoned_downloads(temp.path()), 0u);
}

}  // namespace
