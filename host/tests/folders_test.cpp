#include "host/folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/files.h"
#include "host/locks.h"
#include "host/temp_dir.h"
#include "lone_fork.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using host_test::ScopedEnv;

std::string database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? entry->pw_dir : "";
}

TEST(Folders, HomeComesFromAnAbsoluteHomeElseTheUserDatabase) {
  struct Case {
    std::optional<std::string> home;
    std::string expected;  // empty: the user database's folder
  };
  const Case cases[] = {
      {"/srv/people/ann", "/srv/people/ann"},
      {"/srv/people/ann/", "/srv/people/ann/"},
      {std::nullopt, ""},
      {"", ""},
      {"relative/home", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    const std::optional<fs::path> found = host::home_folder();
    ASSERT_TRUE(found.has_value()) << c.home.value_or("(unset)");
    EXPECT_EQ(found->string(), c.expected.empty() ? database_home() : c.expected) << c.home.value_or("(unset)");
  }
}

TEST(Folders, MacNamesStayLiteralUnderHome) {
  ScopedEnv home("HOME", "/srv/people/ann");
  EXPECT_EQ(host::application_support_folder(), fs::path("/srv/people/ann/Library/Application Support"));
  EXPECT_EQ(host::applications_folder(), fs::path("/srv/people/ann/Applications"));
}

TEST(Folders, XdgFoldersUseAbsoluteValuesOnly) {
  ScopedEnv home("HOME", "/srv/people/ann");
  struct Case {
    std::optional<std::string> value;
    std::string fonts;
    std::string cache;
  };
  const Case cases[] = {
      {"/data/x", "/data/x/fonts", "/data/x"},
      {std::nullopt, "/srv/people/ann/.local/share/fonts", "/srv/people/ann/.cache"},
      {"", "/srv/people/ann/.local/share/fonts", "/srv/people/ann/.cache"},
      {"data/x", "/srv/people/ann/.local/share/fonts", "/srv/people/ann/.cache"},
  };
  for (const Case& c : cases) {
    ScopedEnv data("XDG_DATA_HOME", c.value);
    ScopedEnv cache("XDG_CACHE_HOME", c.value);
    EXPECT_EQ(host::fonts_folder(), fs::path(c.fonts)) << c.value.value_or("(unset)");
    EXPECT_EQ(host::cache_folder(), fs::path(c.cache)) << c.value.value_or("(unset)");
  }
}

TEST(Folders, TempFolderFromTmpdirElseTmp) {
  {
    ScopedEnv tmp("TMPDIR", "/var/scratch");
    EXPECT_EQ(host::temp_folder(), fs::path("/var/scratch"));
  }
  for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                  std::optional<std::string>{"scratch"}}) {
    ScopedEnv tmp("TMPDIR", value);
    EXPECT_EQ(host::temp_folder(), fs::path("/tmp"));
  }
}

TEST(TempDir, NamedByPrefixAndSixLettersOrDigitsWithTheGivenMode) {
  host_test::Scratch scratch;
  host_test::ScopedUmask umask(022);
  std::error_code ec;
  host::TempDir dir = host::TempDir::create(scratch.root(), "tovana-package-", ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir.path().parent_path(), scratch.root());
  const std::string name = dir.path().filename().string();
  ASSERT_EQ(name.size(), std::string("tovana-package-").size() + 6);
  EXPECT_EQ(name.rfind("tovana-package-", 0), 0u);
  for (char c : name.substr(15)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  EXPECT_TRUE(fs::is_directory(dir.path()));
  EXPECT_EQ(host_test::mode_of(dir.path()), 0755u);

  host::TempDir private_dir = host::TempDir::create(scratch.root(), "p-", ec, 0700);
  ASSERT_FALSE(ec);
  EXPECT_EQ(host_test::mode_of(private_dir.path()), 0700u);
  EXPECT_NE(private_dir.path(), dir.path());
}

TEST(TempDir, DroppingRemovesEverythingButNeverFollowsLinks) {
  host_test::Scratch scratch;
  fs::create_directory(scratch / "outside");
  host_test::write_file(scratch / "outside" / "keep.txt", "precious");
  fs::path path;
  {
    std::error_code ec;
    host::TempDir dir = host::TempDir::create(scratch.root(), "t-", ec);
    ASSERT_FALSE(ec);
    path = dir.path();
    fs::create_directories(path / "a" / "b");
    host_test::write_file(path / "a" / "b" / "file", "x");
    fs::create_directory_symlink(scratch / "outside", path / "a" / "to-outside");
    fs::create_symlink(scratch / "outside" / "keep.txt", path / "link-to-file");
    fs::permissions(path / "a" / "b", fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(host_test::read_text(scratch / "outside" / "keep.txt"), "precious");
}

// A crashed holder's folder goes, and so does one whose holder died before
// it was marked or after its mark was removed; a held one (by its own lock
// or, as older builds hold them, by its lock file only), a link, a name of
// another form and the folders of another prefix stay untouched.
TEST(TempDir, RemoveAbandonedTakesOnlyFoldersWhoseHolderEnded) {
  host_test::Scratch scratch;
  const std::string prefix = "tovana-package-";
  std::error_code ec;

  // Made in a child that dies holding it.
  fs::path crashed;
  {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = host_test::lone_fork("a folder holder");
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::error_code child_ec;
      host::TempDir dir = host::TempDir::create_held(scratch.root(), prefix, child_ec);
      if (child_ec) ::_exit(1);
      host_test::write_file(dir.path() / "package.zip", "half a download");
      const std::string path = dir.path().string();
      (void)!::write(pipe_fds[1], path.data(), path.size());
      ::_exit(0);  // no destructor runs, as in a crash
    }
    ::close(pipe_fds[1]);
    char buffer[4096];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_GT(n, 0);
    crashed = std::string(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_TRUE(fs::exists(crashed / "package.zip"));
  ASSERT_TRUE(fs::exists(crashed / host::kInUseLock));

  host::TempDir held = host::TempDir::create_held(scratch.root(), prefix, ec);
  ASSERT_FALSE(ec);
  host_test::write_file(held.path() / "package.zip", "downloading");
  const fs::path released = host::TempDir::create_held(scratch.root(), prefix, ec).keep();
  ASSERT_FALSE(ec);
  const fs::path unmarked = host::TempDir::create(scratch.root(), prefix, ec).keep();
  host_test::write_file(unmarked / "package.zip", "x");
  host::TempDir locked = host::TempDir::create_locked(scratch.root(), prefix, ec);
  ASSERT_FALSE(ec);
  host_test::write_file(locked.path() / "package.zip", "being made");
  // Held by its lock file alone.
  const fs::path old_style = host::TempDir::create(scratch.root(), prefix, ec).keep();
  host_test::write_file(old_style / host::kInUseLock, "");
  std::error_code lock_ec;
  host::FileLock old_lock = host::FileLock::open(old_style / host::kInUseLock, 0600, lock_ec);
  ASSERT_FALSE(lock_ec);
  ASSERT_FALSE(old_lock.try_lock());
  const fs::path other_prefix = host::TempDir::create_held(scratch.root(), "tovana-other-", ec).keep();
  const fs::path odd_name = scratch / (prefix + "abc");
  fs::create_directory(odd_name);
  host_test::write_file(odd_name / host::kInUseLock, "");
  fs::create_directory(scratch / "target");
  host_test::write_file(scratch / "target" / host::kInUseLock, "");
  host_test::write_file(scratch / "target" / "keep.txt", "precious");
  const fs::path link = scratch / (prefix + "LINK00");
  fs::create_directory_symlink(scratch / "target", link);

  EXPECT_EQ(host::remove_abandoned(scratch.root(), prefix), 3u);
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(released));
  EXPECT_FALSE(fs::exists(unmarked));
  EXPECT_EQ(host_test::read_text(held.path() / "package.zip"), "downloading");
  EXPECT_EQ(host_test::read_text(locked.path() / "package.zip"), "being made");
  EXPECT_TRUE(fs::exists(old_style / host::kInUseLock));
  EXPECT_TRUE(fs::exists(other_prefix));
  EXPECT_TRUE(fs::exists(odd_name / host::kInUseLock));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(host_test::read_text(scratch / "target" / "keep.txt"), "precious");

  // Once its holder lets go, the held folder is no different.
  const fs::path held_path = held.path();
  EXPECT_FALSE(held.remove());
  EXPECT_FALSE(fs::exists(held_path));
}

// The names in `folder`.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// A new folder that cannot be opened to be locked (no descriptor left) is
// removed again, not left behind.
TEST(TempDir, ALockedFolderThatCannotBeOpenedIsRemoved) {
  host_test::Scratch scratch;
  std::error_code ec;
  (void)host::TempDir::create_locked(scratch.root(), "warm-", ec);  // the random source is set up
  ASSERT_FALSE(ec);
  ASSERT_TRUE(names_in(scratch.root()).empty());

  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit low = old_limit;
  low.rlim_cur = std::min<rlim_t>(old_limit.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  const int open_error = errno;
  host::TempDir made = host::TempDir::create_locked(scratch.root(), "tovana-install-", ec);
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old_limit), 0);

  ASSERT_EQ(open_error, EMFILE);
  EXPECT_FALSE(made);
  EXPECT_EQ(ec, std::errc::too_many_files_open);
  EXPECT_TRUE(names_in(scratch.root()).empty());
}

// A folder put under the name of an unheld one between the cleaner's lock
// and its removal (here by the test while `removable` runs) is not the one
// locked: it stays, and so does the one moved away.
TEST(TempDir, TheCleanerRemovesOnlyTheFolderItLocked) {
  host_test::Scratch scratch;
  const std::string prefix = "tovana-install-";
  std::error_code ec;
  const fs::path unheld = host::TempDir::create(scratch.root(), prefix, ec).keep();
  ASSERT_FALSE(ec);
  host::TempDir live = host::TempDir::create_locked(scratch.root(), "tovana-live-", ec);
  ASSERT_FALSE(ec);
  host_test::write_file(live.path() / "Photo.app", "being installed");
  const fs::path moved = scratch / "moved";

  std::size_t asked = 0;
  const std::size_t removed = host::remove_unheld(scratch.root(), prefix, [&](int) {
    ++asked;
    fs::rename(unheld, moved);
    fs::rename(live.path(), unheld);
    return true;
  });
  EXPECT_EQ(asked, 1u);
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(host_test::read_text(unheld / "Photo.app"), "being installed");
  EXPECT_TRUE(fs::is_directory(moved));

  // Without a swap the same folder goes.
  fs::rename(unheld, scratch / "live-again");
  fs::rename(moved, unheld);
  EXPECT_EQ(host::remove_unheld(scratch.root(), prefix, [](int) { return true; }), 1u);
  EXPECT_FALSE(fs::exists(unheld));
  EXPECT_EQ(host_test::read_text(scratch / "live-again" / "Photo.app"), "being installed");
}

// The identity of what `path` names now, without following a link; none when
// nothing is there.
std::optional<host::FileId> id_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return host::file_id(st);
}

// A held folder and an unheld one of the same name form swap their names
// over and over (as a same-user process can with an exchanging rename) while
// the cleaner runs: whatever the order, what the cleaner empties and removes
// is only the unheld folder it locked, never the held one swapped in under
// that name.
TEST(TempDir, AHeldFolderSwappedInDuringTheCleanerIsNeverEmptied) {
  host_test::Scratch scratch;
  const std::string prefix = "tovana-install-";
  std::error_code ec;
  host::TempDir held = host::TempDir::create_held(scratch.root(), prefix, ec);
  ASSERT_FALSE(ec);
  const fs::path held_path = held.path();
  fs::create_directory(held_path / "Photo.app");
  host_test::write_file(held_path / "Photo.app" / "Info.plist", "being installed");
  host_test::write_file(held_path / "package.zip", "downloaded");
  host::UniqueFd held_fd(::open(held_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held_fd);
  struct stat held_st {};
  ASSERT_EQ(::fstat(held_fd.get(), &held_st), 0);
  const host::FileId held_id = host::file_id(held_st);
  const auto held_intact = [&] {
    std::string text;
    host::UniqueFd info(::openat(held_fd.get(), "Photo.app/Info.plist", O_RDONLY | O_CLOEXEC));
    return info && !host::read_capped(info.get(), 64, text) && text == "being installed" &&
           ::faccessat(held_fd.get(), "package.zip", F_OK, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::faccessat(held_fd.get(), host::kInUseLock, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
  };

  constexpr int kRounds = 300;
  std::size_t removed = 0;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path unheld = host::TempDir::create(scratch.root(), prefix, ec).keep();
    ASSERT_FALSE(ec);
    fs::create_directory(unheld / "Photo.app");
    host_test::write_file(unheld / "Photo.app" / "Info.plist", "left behind");
    host_test::write_file(unheld / "package.zip", "left behind");

    std::atomic<bool> stop{false};
    std::atomic<long> tries{0};
    std::thread swapper([&] {
      host::UniqueFd parent(::open(scratch.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      const std::string a = held_path.filename().string();
      const std::string b = unheld.filename().string();
      while (!stop.load()) {
        (void)host::rename_exchange_at(parent.get(), a.c_str(), parent.get(), b.c_str());
        tries.fetch_add(1);
        std::this_thread::yield();  // lets the cleaner run on a machine with few cores
      }
    });
    while (tries.load() == 0) std::this_thread::yield();  // swapping before the cleaner starts
    removed += host::remove_unheld(scratch.root(), prefix, [](int) { return true; });
    stop = true;
    swapper.join();

    ASSERT_TRUE(held_intact()) << "the held folder was emptied in round " << round;
    // The held folder back under its own name, and whatever is left of the
    // unheld one out of the way.
    if (id_at(held_path) != held_id) {
      ASSERT_EQ(id_at(unheld), held_id);
      ASSERT_FALSE(id_at(held_path) ? host::rename_exchange_at(AT_FDCWD, held_path.c_str(), AT_FDCWD, unheld.c_str()) : host::rename_exclusive(unheld, held_path));
    }
    fs::remove_all(unheld);
  }
  // The cleaner did take unheld folders in the rounds where no swap came
  // between its check and its removal.
  EXPECT_GT(removed, 0u);
  EXPECT_EQ(names_in(scratch.root()), std::vector<std::string>{held_path.filename().string()});
}

TEST(TempDir, KeptOrMovedFromFoldersStay) {
  host_test::Scratch scratch;
  std::error_code ec;
  fs::path kept;
  {
    host::TempDir dir = host::TempDir::create(scratch.root(), "k-", ec);
    kept = dir.keep();
    EXPECT_FALSE(dir);
  }
  EXPECT_TRUE(fs::is_directory(kept));

  host::TempDir target;
  fs::path moved;
  {
    host::TempDir source = host::TempDir::create(scratch.root(), "m-", ec);
    moved = source.path();
    target = std::move(source);
  }
  EXPECT_TRUE(fs::is_directory(moved));
  EXPECT_FALSE(target.remove());
  EXPECT_FALSE(fs::exists(moved));
}

TEST(TempDir, RefusesABadPrefixAndReportsAMissingParent) {
  host_test::Scratch scratch;
  std::error_code ec;
  EXPECT_FALSE(host::TempDir::create(scratch.root(), "a/b", ec));
  EXPECT_EQ(ec, host::FileErrc::bad_path);
  EXPECT_FALSE(host::TempDir::create(scratch / "missing", "x-", ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

}  // namespace
