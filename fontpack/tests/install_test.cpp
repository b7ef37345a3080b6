// Installation and the installed-state check against real folders under a
// temporary home, with a test pack (small files) and, once, the generated
// stand-in pack, which fontconfig must then list.
#include "tovana_fontpack/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "host/json.h"
#include "host/locks.h"
#include "lone_fork.h"
#include "pack.h"
#include "test_pack.h"

namespace {

namespace fs = std::filesystem;
using tovana_fontpack::Installed;
using tovana_fontpack::detail::Pack;

constexpr std::string_view kPackFolder = "TovanaThai-2026.11.09.1";

class FontPackInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("fontpack-install-" + std::to_string(::getpid()));
    remove_all_writable(root_);
    fs::create_directories(root_ / "home");
    home_ = fs::canonical(root_ / "home");
    data_ = home_ / ".local" / "share";
    fonts_ = data_ / "fonts";
    pack_ = fontpack_test::make_pack();
    archive_ = root_ / "fonts.zip";
    fontpack_test::write_file(archive_, pack_.archive);
    entries_ = tovana_fontpack::detail::manifest(pack_.pack()).value().files;
  }
  void TearDown() override { remove_all_writable(root_); }

  static void remove_all_writable(const fs::path& p) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(p, ec);
  }

  tovana_fontpack::Result<Installed> install() { return tovana_fontpack::detail::install_at(fonts_, archive_, pack_.pack()); }
  tovana_fontpack::Result<std::optional<Installed>> status() {
    return tovana_fontpack::detail::installed_status_at(fonts_, pack_.pack());
  }
  fs::path pack_folder() const { return fonts_ / kPackFolder; }

  // Names in the font folder's parent that look like staging folders.
  std::set<std::string> staging_folders(const fs::path& parent) const {
    std::set<std::string> out;
    for (const auto& item : fs::directory_iterator(parent)) {
      const std::string name = item.path().filename().string();
      if (name.starts_with(".tovana-fontpack-")) out.insert(name);
    }
    return out;
  }

  // The pack folder's every path with its size (folders as -1).
  std::map<std::string, long long> snapshot(const fs::path& folder) const {
    std::map<std::string, long long> out;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      out[fs::relative(item.path(), folder).string()] =
          item.is_symlink() || !item.is_regular_file() ? -1 : static_cast<long long>(item.file_size());
    }
    return out;
  }

  fs::path root_, home_, data_, fonts_, archive_;
  fontpack_test::TestPack pack_;
  std::vector<tovana_fontpack::Entry> entries_;
};

TEST_F(FontPackInstall, FreshInstallPutsTheWholePackInPlace) {
  auto before = status();
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_FALSE(before.value().has_value()) << "no pack yet";

  const auto result = install();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().path, pack_folder());
  EXPECT_EQ(result.value().families, 34u);
  EXPECT_EQ(result.value().files, 259u);
  EXPECT_FALSE(result.value().already);
  EXPECT_TRUE(result.value().complete);

  EXPECT_EQ(fontpack_test::read_file(pack_folder() / "manifest.json"), pack_.manifest);
  for (const fontpack_test::File& f : pack_.files) {
    ASSERT_EQ(fontpack_test::read_file(pack_folder() / f.path), f.content) << f.path;
  }
  EXPECT_TRUE(fs::is_regular_file(fonts_ / ".tovana-thai-install.lock"));
  EXPECT_TRUE(staging_folders(data_).empty()) << "the staging folder became the pack folder";
  EXPECT_TRUE(fs::exists(archive_)) << "the archive is only read";

  const auto after = status();
  ASSERT_TRUE(after.ok()) << after.error();
  ASSERT_TRUE(after.value().has_value());
  EXPECT_TRUE(after.value()->already);
  EXPECT_FALSE(after.value()->complete);
  EXPECT_EQ(after.value()->path, pack_folder());
}

TEST_F(FontPackInstall, SecondInstallReadsNoArchiveAndWritesNothing) {
  ASSERT_TRUE(install().ok());
  const auto before = snapshot(fonts_);
  fs::remove(archive_);  // a second install must not need it
  const auto again = install();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again.value().already);
  EXPECT_TRUE(again.value().complete);
  EXPECT_EQ(snapshot(fonts_), before);
}

TEST_F(FontPackInstall, DamagedPackIsReportedAndLeftAsItIs) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string expected;  // empty: still accepted
  };
  const std::vector<Case> cases = {
      {"a font file removed", [](const fs::path& p) { fs::remove(p / "families/family03/Family-2.ttf"); },
       "Installed font pack is incomplete"},
      {"an extra file", [](const fs::path& p) { fontpack_test::write_file(p / "families/family03/extra.ttf", "x"); },
       "Unexpected installed font file"},
      {"an extra empty folder", [](const fs::path& p) { fs::create_directory(p / "families/empty"); }, ""},
      {"a backslash name at the root that spells a manifest path",
       [](const fs::path& p) { fontpack_test::write_file(p / "families\\family00\\OFL.txt", "licence of family 0\n"); },
       "Unexpected installed font file"},
      {"contents changed, size kept",
       [](const fs::path& p) {
         std::string c = fontpack_test::read_file(p / "families/family05/OFL.txt");
         c[0] ^= 1;
         fontpack_test::write_file(p / "families/family05/OFL.txt", c);
       },
       "Installed font checksum does not match"},
      {"size changed",
       [](const fs::path& p) {
         fontpack_test::write_file(p / "families/family05/OFL.txt",
                                   fontpack_test::read_file(p / "families/family05/OFL.txt") + "x");
       },
       "Installed font checksum does not match"},
      {"manifest.json changed",
       [](const fs::path& p) {
         fontpack_test::write_file(p / "manifest.json", fontpack_test::read_file(p / "manifest.json") + " ");
       },
       "Installed font manifest does not match"},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo((p / "families/pipe").c_str(), 0600), 0); },
       "Unsupported installed font file"},
      {"a link to a file", [](const fs::path& p) { fs::create_symlink(p / "manifest.json", p / "families/link"); },
       "An installed font path is a link"},
      {"a font file replaced by a link to its own copy",
       [](const fs::path& p) {
         fs::rename(p / "families/family07/Family-1.ttf", p.parent_path() / "copy.ttf");
         fs::create_symlink(p.parent_path() / "copy.ttf", p / "families/family07/Family-1.ttf");
       },
       "An installed font path is a link"},
      {"a family folder replaced by a link",
       [](const fs::path& p) {
         fs::rename(p / "families/family07", p.parent_path() / "family07-elsewhere");
         fs::create_directory_symlink(p.parent_path() / "family07-elsewhere", p / "families/family07");
       },
       "An installed font path is a link"},
      {"too many folders",
       [](const fs::path& p) {
         // Pending paths count as well as found files: 430 folders in one
         // folder are more than the entries plus 100.
         for (int i = 0; i < 430; ++i) fs::create_directory(p / ("families/empty" + std::to_string(i)));
       },
       "Too many installed font paths"},
  };
  // One real installation; each case damages a fresh copy of it.
  ASSERT_TRUE(install().ok());
  const fs::path pristine = root_ / "pristine";
  fs::rename(pack_folder(), pristine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove_all_writable(pack_folder());
    fs::remove(fonts_ / "copy.ttf");
    fs::copy(pristine, pack_folder(), fs::copy_options::recursive);
    ASSERT_TRUE(status().ok());
    c.damage(pack_folder());
    const auto damaged = snapshot(fonts_);
    const auto checked = status();
    const auto installed = install();
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error();
      EXPECT_TRUE(installed.ok()) << installed.error();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error(), c.expected);
      ASSERT_FALSE(installed.ok());
      EXPECT_EQ(installed.error(), c.expected);
    }
    EXPECT_EQ(snapshot(fonts_), damaged) << "a damaged pack is never repaired or replaced";
  }
}

TEST_F(FontPackInstall, LinksAroundThePackAreRefusedOrResolved) {
  // A pack folder that is itself a link to a complete pack.
  {
    fs::path elsewhere = root_ / "elsewhere-fonts";
    ASSERT_TRUE(tovana_fontpack::detail::install_at(elsewhere, archive_, pack_.pack()).ok());
    fs::create_directories(fonts_);
    fs::create_directory_symlink(elsewhere / kPackFolder, pack_folder());
    const auto checked = status();
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), "An installed font path is a link");
    const auto installed = install();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), "An installed font path is a link");
    EXPECT_TRUE(fs::is_symlink(pack_folder())) << "left as it is";
    remove_all_writable(fonts_);
  }
  // A font folder that is a link: everything goes to its target.
  {
    const fs::path target = root_ / "real-fonts";
    fs::create_directories(target);
    fs::create_directories(data_);
    fs::create_directory_symlink(target, fonts_);
    const auto installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(installed.value().path, fs::canonical(target) / kPackFolder);
    EXPECT_TRUE(fs::is_regular_file(target / ".tovana-thai-install.lock"));
    EXPECT_TRUE(fs::is_directory(target / kPackFolder / "families"));
    EXPECT_TRUE(staging_folders(root_).empty());
    EXPECT_TRUE(staging_folders(data_).empty());
  }
}

TEST_F(FontPackInstall, LockFileMustBeARegularFileNobodyHolds) {
  const fs::path lock = fonts_ / ".tovana-thai-install.lock";
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Case> invalid = {
      {"a folder", [&] { fs::create_directory(lock); }},
      {"a link to a regular file",
       [&] {
         fontpack_test::write_file(root_ / "target.lock", "");
         fs::create_symlink(root_ / "target.lock", lock);
       }},
      {"a dangling link", [&] { fs::create_symlink(root_ / "nowhere.lock", lock); }},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.name);
    remove_all_writable(fonts_);
    fs::create_directories(fonts_);
    c.make();
    const auto result = install();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Invalid font installation lock");
    EXPECT_FALSE(fs::exists(pack_folder()));
    EXPECT_FALSE(fs::exists(root_ / "nowhere.lock")) << "nothing created through the link";
  }

  // Held by another open file (as another process would hold it).
  remove_all_writable(fonts_);
  fs::create_directories(fonts_);
  std::error_code ec;
  host::FileLock other = host::FileLock::open(lock, 0666, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_FALSE(other.try_lock());
  const auto busy = install();
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "Another font installation is running");
  EXPECT_FALSE(fs::exists(pack_folder()));
  other = host::FileLock();  // released
  EXPECT_TRUE(install().ok());
}

// What crashed or killed installs leave beside the font folder goes with the
// next install, on a fresh install as on one that finds the pack in place;
// anything else with a similar name stays.
TEST_F(FontPackInstall, NextInstallRemovesStagingLeftoversAndNothingElse) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fontpack_test::write_file(elsewhere / "keep.txt", "kept");
  struct Case {
    std::string name;
    bool removed;
    std::function<void(const fs::path&)> make;
  };
  const auto partial = [](const fs::path& p) {
    fs::create_directories(p / "families/family00");
    fontpack_test::write_file(p / "families/family00/OFL.txt", "half written");
    fs::permissions(p / "families", fs::perms::owner_read | fs::perms::owner_exec);  // read-only inside
  };
  const auto folder = [](const fs::path& p) { fs::create_directory(p); };
  const std::vector<Case> cases = {
      {".tovana-fontpack-Ab12Cd", true, partial},
      {".tovana-fontpack-000000", true, folder},
      {".tovana-fontpack-Lk12Lk", false, [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }},
      {".tovana-fontpack-Fi1e00", false, [](const fs::path& p) { fontpack_test::write_file(p, "a file"); }},
      {".tovana-fontpack-Ab12Cd7", false, partial},
      {".tovana-fontpack-Ab12", false, folder},
      {".tovana-fontpack-Ab-2Cd", false, folder},
      {".tovana-fontpack-", false, folder},
      {"tovana-fontpack-Ab12Cd", false, folder},
      {".tovana-install-Ab12Cd", false, folder},
      {"other", false, partial},
  };
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "pack already installed" : "fresh install");
    for (const Case& c : cases) {
      if (!installed || c.removed) c.make(data_ / c.name);  // the others are still there
    }
    const auto result = install();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value().already, installed);
    for (const Case& c : cases) {
      EXPECT_EQ(fs::exists(fs::symlink_status(data_ / c.name)), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(data_ / ".tovana-fontpack-Lk12Lk"));
    EXPECT_EQ(fontpack_test::read_file(elsewhere / "keep.txt"), "kept") << "nothing removed through the link";
    EXPECT_EQ(fontpack_test::read_file(data_ / ".tovana-fontpack-Fi1e00"), "a file");
    EXPECT_EQ(fontpack_test::read_file(data_ / "other/families/family00/OFL.txt"), "half written");
    const auto after = status();
    ASSERT_TRUE(after.ok()) << after.error();
    ASSERT_TRUE(after.value().has_value()) << "the pack stays in place";
  }
}

// A font folder whose own name has the staging form is never taken for a
// leftover, and while another install holds the lock nothing is removed.
TEST_F(FontPackInstall, StagingCleanupSparesTheFontFolderAndWaitsForTheLock) {
  fonts_ = data_ / ".tovana-fontpack-F0nts1";
  for (int run = 0; run < 2; ++run) {
    const auto result = install();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value().path, pack_folder());
    ASSERT_TRUE(status().ok() && status().value().has_value());
  }

  const fs::path leftover = data_ / ".tovana-fontpack-Ab12Cd";
  fs::create_directory(leftover);
  std::error_code ec;
  host::FileLock other = host::FileLock::open(fonts_ / ".tovana-thai-install.lock", 0666, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_FALSE(other.try_lock());
  const auto busy = install();
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "Another font installation is running");
  EXPECT_TRUE(fs::is_directory(leftover)) << "left alone while another install may be using it";
  other = host::FileLock();  // released
  ASSERT_TRUE(install().ok());
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(staging_folders(data_), std::set<std::string>{".tovana-fontpack-F0nts1"});
}

// A process killed while its staging folder is on disk leaves it behind; the
// next install removes it and puts the whole pack in place.
TEST_F(FontPackInstall, InstallAfterAKilledInstallLeavesNoLeftover) {
  fs::create_directories(fonts_);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool left = false;
  while (!left && std::chrono::steady_clock::now() < limit) {
    // The child installs through the library: forked only while no other
    // thread runs.
    const pid_t child = host_test::lone_fork("an installing child");
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Installs over and over so that a staging folder is often on disk.
      for (;;) {
        std::error_code ec;
        fs::remove_all(pack_folder(), ec);
        (void)install();
      }
    }
    while (staging_folders(data_).empty() && std::chrono::steady_clock::now() < limit) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    left = !staging_folders(data_).empty();
  }
  ASSERT_TRUE(left) << "no install was killed while staging";

  std::error_code ec;
  fs::remove_all(pack_folder(), ec);
  const auto result = install();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(result.value().already);
  EXPECT_TRUE(staging_folders(data_).empty());
  EXPECT_TRUE(install().ok());
  const auto after = status();
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_TRUE(after.value().has_value());
}

TEST_F(FontPackInstall, RefusedArchiveLeavesNothingBehind) {
  std::string changed = pack_.archive;
  changed[100] ^= 1;
  // The last member refused by its CRC-32, in an archive that carries its
  // own digest: the members before it were written while it was read.
  std::vector<zip_writer::Entry> members = fontpack_test::members(pack_.files, pack_.manifest);
  members.back().crc = zip_writer::crc32(members.back().data) ^ 1;
  const std::string late = zip_writer::build(members);
  const std::string late_digest = fontpack_test::sha256(late);
  const struct {
    std::string archive;
    Pack pack;
    std::string expected;
  } cases[] = {
      {changed, pack_.pack(), "Font download checksum does not match"},
      {late, Pack{pack_.manifest, late_digest, late.size()}, "CRC error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    fontpack_test::write_file(archive_, c.archive);
    const auto result = tovana_fontpack::detail::install_at(fonts_, archive_, c.pack);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_FALSE(fs::exists(pack_folder()));
    EXPECT_TRUE(staging_folders(data_).empty());
    // The font folder and its lock file stay.
    EXPECT_TRUE(fs::is_regular_file(fonts_ / ".tovana-thai-install.lock"));
  }
}

// An archive whose members libzip would read from another central directory
// than the one whose names are compared, or whose last directory says that
// a member is encrypted or a link while libzip shows a plain regular file,
// is refused before anything is written.
TEST_F(FontPackInstall, ArchiveWithMembersOfAnotherDirectoryInstallsNothing) {
  using fontpack_test::SecondDirectory;
  const auto second_directory = [&](std::uint16_t flags, std::uint16_t method, std::uint32_t mode) {
    return fontpack_test::with_second_directory(
        pack_.archive, SecondDirectory::InTheEndRecordsComment, 5, [=](std::string& d, std::size_t at) {
          fontpack_test::set16(d, at + 8, flags);
          fontpack_test::set16(d, at + 10, method);
          fontpack_test::set32(d, at + 38, mode << 16);
        });
  };
  const struct {
    std::string name;
    std::string archive;
  } cases[] = {
      {"three end records", fontpack_test::end_records_archive(fontpack_test::EndRecords::ThreeWithStrayBytes, false, 1020)},
      {"a member encrypted", second_directory(1, 8, 0100644)},
      {"a member of method 99 (WinZip AES)", second_directory(0, 99, 0100644)},
      {"a member a symbolic link", second_directory(0, 8, 0120777)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fontpack_test::write_file(archive_, c.archive);
    const std::string digest = fontpack_test::sha256(c.archive);
    const auto result = tovana_fontpack::detail::install_at(fonts_, archive_, Pack{pack_.manifest, digest, c.archive.size()});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Zip archive inconsistent");
    EXPECT_FALSE(fs::exists(pack_folder()));
    EXPECT_TRUE(staging_folders(data_).empty());
    std::set<std::string> in_fonts;
    for (const auto& item : fs::directory_iterator(fonts_)) in_fonts.insert(item.path().filename().string());
    EXPECT_EQ(in_fonts, std::set<std::string>{".tovana-thai-install.lock"});
  }
  // The same archive with one directory installs.
  fontpack_test::write_file(archive_, pack_.archive);
  const auto result = install();
  EXPECT_TRUE(result.ok()) << result.error();
}

// An exception in a worker that checks and writes the members, on a helper
// thread or on the calling thread, fails the install with the text of the
// error it stands for; every worker has ended by then and the staging
// folder, which already held members, is gone.
TEST_F(FontPackInstall, AnExceptionInAWorkerFailsTheInstallCleanly) {
  // The regular files in staging folders beside the font folder.
  const auto staged_files = [&] {
    std::size_t files = 0;
    for (const std::string& name : staging_folders(data_)) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(data_ / name, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        files += it->is_regular_file(ec) ? 1 : 0;
      }
    }
    return files;
  };
  for (const bool on_helper : {true, false}) {
    SCOPED_TRACE(on_helper ? "a helper throws" : "the calling thread throws");
    Pack pack = pack_.pack();
    pack.workers = 2;
    std::atomic<bool> thrown{false};
    std::size_t staged_at_throw = 0;
    pack.before_member = [&](std::size_t worker, std::size_t index) {
      if ((worker != 0) == on_helper) {
        // The thrower checks and writes members until the fourth, so that
        // members of its own are in staging when it throws.
        if (index < 3 || thrown) return;
        staged_at_throw = staged_files();
        thrown = true;
        throw std::bad_alloc();
      }
      // The other worker holds at most one member until the throw.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!thrown && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    };
    const auto result = tovana_fontpack::detail::install_at(fonts_, archive_, pack);
    ASSERT_TRUE(thrown);
    EXPECT_GE(staged_at_throw, 1u);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), tovana_fontpack::error(std::make_error_code(std::errc::not_enough_memory)));
    EXPECT_FALSE(fs::exists(pack_folder()));
    EXPECT_TRUE(staging_folders(data_).empty());
  }
  const auto result = install();
  EXPECT_TRUE(result.ok()) << result.error();
}

// A member with wrong bytes before a member whose worker throws: the
// member earlier in the archive is the failure reported, though the
// exception was recorded first.
TEST_F(FontPackInstall, AnEarlierMembersFailureWinsOverALaterException) {
  std::vector<zip_writer::Entry> members = fontpack_test::members(pack_.files, pack_.manifest);
  members[2].data.back() ^= 1;  // its CRC-32 is that of the changed bytes
  members[2].crc.reset();
  const std::string bytes = zip_writer::build(members);
  const std::string digest = fontpack_test::sha256(bytes);
  fontpack_test::write_file(archive_, bytes);

  Pack pack{pack_.manifest, digest, bytes.size()};
  pack.workers = 2;
  std::atomic<bool> thrown{false};
  pack.before_member = [&](std::size_t, std::size_t index) {
    if (index == 2) {
      // Held until the other worker has thrown on member 5.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!thrown && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    } else if (index == 5) {
      thrown = true;
      throw std::system_error(EIO, std::system_category());
    }
  };
  const auto result = tovana_fontpack::detail::install_at(fonts_, archive_, pack);
  ASSERT_TRUE(thrown);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Font entry checksum does not match");
  EXPECT_FALSE(fs::exists(pack_folder()));
  EXPECT_TRUE(staging_folders(data_).empty());
}

TEST_F(FontPackInstall, FontFolderComesFromTheDataHome) {
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const std::string saved = saved_xdg ? saved_xdg : "";
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  auto with_xdg = tovana_fontpack::user_font_directory();
  ::unsetenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::string home_before = saved_home ? saved_home : "";
  ::setenv("HOME", home_.c_str(), 1);
  auto from_home = tovana_fontpack::user_font_directory();
  auto nothing = tovana_fontpack::installed_status();
  ::setenv("HOME", home_before.c_str(), 1);
  if (saved_xdg) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);

  ASSERT_TRUE(with_xdg.ok()) << with_xdg.error();
  EXPECT_EQ(with_xdg.value(), root_ / "data" / "fonts");
  ASSERT_TRUE(from_home.ok()) << from_home.error();
  EXPECT_EQ(from_home.value(), home_ / ".local/share/fonts");
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_FALSE(nothing.value().has_value());
}

// The generated stand-in pack: installed with its own manifest and digest,
// then listed by fontconfig in a private data home.
TEST_F(FontPackInstall, StandinPackInstallsAndFontconfigListsItsFamilies) {
  const fontpack_test::StandinPack& standin = fontpack_test::standin_pack();
  const auto installed = tovana_fontpack::detail::install_at(fonts_, standin.archive, standin.pack());
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_FALSE(installed.value().already);
  const auto checked = tovana_fontpack::detail::installed_status_at(fonts_, standin.pack());
  ASSERT_TRUE(checked.ok()) << checked.error();
  ASSERT_TRUE(checked.value().has_value());

  // fontconfig's own configuration finds the pack in the data home.
  const fs::path out = root_ / "fc-list.txt";
  const std::string command = "env -i PATH=/usr/bin:/bin HOME='" + home_.string() + "' XDG_DATA_HOME='" +
                              data_.string() + "' XDG_CACHE_HOME='" + (root_ / "cache").string() +
                              "' fc-list --format '%{file}|%{family}\\n' :lang=th > '" + out.string() + "' 2>&1";
  const int rc = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << fontpack_test::read_file(out);
  const std::string listed = fontpack_test::read_file(out);

  // Every family of the manifest is listed under its stand-in name, and
  // every font of the pack names itself a stand-in.
  const std::optional<host::json::Value> manifest = host::json::parse(standin.manifest);
  ASSERT_TRUE(manifest.has_value());
  std::size_t families = 0;
  for (const host::json::Value& family : manifest->at("families")) {
    std::string name;
    ASSERT_TRUE(host::json::read(family.at("name"), name));
    ++families;
    EXPECT_NE(listed.find("|Tovana Stand-in " + name), std::string::npos) << name << " not in:\n" << listed.substr(0, 3000);
  }
  EXPECT_EQ(families, 34u);
  std::size_t ours = 0;
  const std::string pack_prefix = (fonts_ / kPackFolder).string() + "/";
  for (std::size_t at = 0; at < listed.size();) {
    const std::size_t end = std::min(listed.find('\n', at), listed.size());
    const std::string line = listed.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(pack_prefix)) continue;
    ++ours;
    EXPECT_NE(line.find("|Tovana Stand-in "), std::string::npos) << line;
  }
  EXPECT_EQ(ours, 259u) << "every font file of the pack is listed with Thai coverage";
}

}  // namespace
