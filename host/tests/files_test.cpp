/*
 * Runs the host file helpers on real files, folders, links and pipes that the tests make in a
 * scratch folder. Many cases place a symbolic link on the path or inside a tree, then check both
 * the reported error and that what lies behind the link is unchanged. Errors arrive as a returned
 * error_code or through an ec argument next to a descriptor, so EXPECT_FALSE around a helper that
 * returns an error_code means that it succeeded. Helpers that take descriptors get folders opened
 * earlier in the same test.
 */
#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/io_error.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using host::FileErrc;
using host_test::Scratch;

TEST(HasLinkOnPath, ChecksThePathAndEveryAncestorSkippingMissingParts) {
  Scratch s;
  fs::create_directories(s / "real" / "inner");
  host_test::write_file(s / "real" / "file", "x");
  fs::create_directory_symlink(s / "real", s / "linked");
  fs::create_symlink(s / "real" / "file", s / "real" / "file-link");
  // This link leads to nothing, so a check that followed links would take it for a missing part
  // and overlook it.
  fs::create_symlink(s / "nowhere", s / "dangling");
  struct Case {
    fs::path path;
    bool link;
  };
  const Case cases[] = {
      {s / "real" / "inner", false},
      {s / "real" / "file", false},
      {s / "real" / "not" / "yet" / "made", false},
      {s / "linked", true},
      {s / "linked" / "inner", true},
      {s / "linked" / "not" / "yet" / "made", true},
      {s / "real" / "file-link", true},
      {s / "dangling", true},
      {s / "dangling" / "below", true},
      {fs::path("/"), false},
  };
  // Ancestors above the scratch folder are checked too, so the rows expecting false also need a
  // scratch root that is not reached through a link.
  for (const Case& c : cases) EXPECT_EQ(host::has_link_on_path(c.path), c.link) << c.path;
}

TEST(HasLinkOnPath, RelativePathsAreCheckedFromTheWorkingFolder) {
  Scratch s;
  fs::create_directory(s / "real");
  fs::create_directory_symlink(s / "real", s / "linked");
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process, so both results are stored and the old folder
  // is restored before anything is checked.
  fs::current_path(s.root());
  const bool through_link = host::has_link_on_path("linked/a/b");
  const bool plain = host::has_link_on_path("real/a/b");
  fs::current_path(before);
  EXPECT_TRUE(through_link);
  EXPECT_FALSE(plain);
}

TEST(FolderChain, CreatesMissingFoldersAndSetsTheFinalMode) {
  Scratch s;
  // A fixed umask makes the modes predictable: the folders on the way are asked for with 0777 and
  // end up as 0755, while the last one gets its own mode, 0700.
  host_test::ScopedUmask umask(022);
  std::error_code ec;
  const fs::path dir = s / "Library" / "Application Support" / "Tovana" / "NativeAuth";
  host::UniqueFd fd = host::make_folder_chain(dir, 0777, 0700, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(fd);
  EXPECT_EQ(host_test::mode_of(dir), 0700u);
  EXPECT_EQ(host_test::mode_of(s / "Library"), 0755u);
  // The descriptor is the folder itself.
  struct stat by_fd {}, by_path {};
  // Equal file identities show that the returned descriptor is for the last folder, not for one of
  // its parents.
  ASSERT_FALSE(host::stat_fd(fd.get(), by_fd));
  ASSERT_FALSE(host::stat_nofollow(dir, by_path));
  EXPECT_EQ(host::file_id(by_fd), host::file_id(by_path));

  // An existing folder with a wider mode is reset; intermediates made with a
  // private mode keep it.
  fs::permissions(dir, fs::perms(0755));
  const fs::path bridge = dir / "ActionBridge";
  fd = host::make_folder_chain(bridge, 0700, 0700, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(host_test::mode_of(bridge), 0700u);
  // Here dir is only a step on the way to bridge. The mode is set on the last folder of the chain,
  // so an existing one in between keeps its 0755.
  EXPECT_EQ(host_test::mode_of(dir), 0755u);

  // Without a final mode, an existing last folder keeps the mode it has.
  fd = host::make_folder_chain(dir, 0777, std::nullopt, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(host_test::mode_of(dir), 0755u);
}

TEST(FolderChain, RefusesLinksAndCreatesNothingBehindThem) {
  Scratch s;
  fs::create_directories(s / "target");
  fs::create_directory_symlink(s / "target", s / "home");
  host_test::write_file(s / "plain-file", "x");
  fs::permissions(s / "target", fs::perms(0755));
  std::error_code ec;

  // The link is in the middle of the chain. The walk has to stop there, before Library is made
  // inside the target.
  host::UniqueFd fd = host::make_folder_chain(s / "home" / "Library" / "NativeAuth", 0777, 0700, ec);
  EXPECT_FALSE(fd);
  EXPECT_EQ(ec, FileErrc::symlink);
  EXPECT_TRUE(fs::is_empty(s / "target"));

  // Now the link is the last part. Its target was set to 0755 above, so a mode change to 0700
  // through the link would show.
  fd = host::make_folder_chain(s / "home", 0777, 0700, ec);
  EXPECT_EQ(ec, FileErrc::symlink);
  EXPECT_EQ(host_test::mode_of(s / "target"), 0755u);  // the mode change did not go through the link

  fd = host::make_folder_chain(s / "plain-file" / "below", 0777, 0700, ec);
  EXPECT_EQ(ec, FileErrc::not_directory);

  // Relative, empty and ".." paths are refused before any folder is made; the check after the loop
  // confirms that "a" was not created on the way.
  for (const fs::path& bad : {fs::path("relative/dir"), fs::path(""), s / "a" / ".." / "b"}) {
    fd = host::make_folder_chain(bad, 0777, 0700, ec);
    EXPECT_EQ(ec, FileErrc::bad_path) << bad;
  }
  EXPECT_FALSE(fs::exists(s / "a"));
}

TEST(FolderChain, OpenDoesNotCreate) {
  Scratch s;
  std::error_code ec;
  host::UniqueFd fd = host::open_folder_chain(s / "missing" / "dir", ec);
  EXPECT_FALSE(fd);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(s / "missing"));
  fd = host::open_folder_chain(s.root(), ec);
  EXPECT_TRUE(fd);
  // The root has no parts to walk through, yet must still give a descriptor.
  fd = host::open_folder_chain("/", ec);
  EXPECT_TRUE(fd);
}

TEST(OpenNoFollow, AFinalLinkIsRefused) {
  Scratch s;
  host_test::write_file(s / "file", "x");
  fs::create_symlink(s / "file", s / "link");
  std::error_code ec;
  host::UniqueFd fd = host::open_nofollow(s / "link", O_RDONLY, 0, ec);
  EXPECT_EQ(ec, FileErrc::symlink);
  host::UniqueFd dir = host::open_folder_chain(s.root(), ec);
  // O_CREAT must not get around the rule: the name exists as a link, so the call reports the link
  // and does not open its target.
  fd = host::open_at_nofollow(dir.get(), "link", O_RDWR | O_CREAT, 0600, ec);
  EXPECT_EQ(ec, FileErrc::symlink);
  // ec still holds the link error of the call before, so a successful open has to clear it.
  fd = host::open_at_nofollow(dir.get(), "file", O_RDONLY, 0, ec);
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fd);
}

TEST(RenameExclusive, NeverReplacesAnExistingTarget) {
  Scratch s;
  fs::create_directory(s / "new.app");
  // The markers tell the two folders apart after the call, so a replacement or a partial move
  // would be noticed.
  host_test::write_file(s / "new.app" / "marker", "new");
  fs::create_directory(s / "old.app");
  host_test::write_file(s / "old.app" / "marker", "old");

  const std::error_code ec = host::rename_exclusive(s / "new.app", s / "old.app");
  EXPECT_EQ(ec, std::errc::file_exists);
  // A system error keeps the platform's own text with its number added; EEXIST is 17.
  EXPECT_EQ(host::io_error_text(ec), "File exists (os error 17)");
  EXPECT_EQ(host_test::read_text(s / "old.app" / "marker"), "old");
  EXPECT_EQ(host_test::read_text(s / "new.app" / "marker"), "new");

  // With a free target name the same call succeeds, and the folder arrives with its contents.
  EXPECT_FALSE(host::rename_exclusive(s / "new.app", s / "moved.app"));
  EXPECT_EQ(host_test::read_text(s / "moved.app" / "marker"), "new");
  EXPECT_FALSE(fs::exists(s / "new.app"));
}

TEST(RenameExclusive, RelativeToFolderDescriptors) {
  Scratch s;
  fs::create_directories(s / "staging" / "bundle.app");
  fs::create_directories(s / "Applications");
  std::error_code ec;
  host::UniqueFd from = host::open_folder_chain(s / "staging", ec);
  host::UniqueFd to = host::open_folder_chain(s / "Applications", ec);
  // Both calls write to the same ec and the second overwrites the first, so the descriptors
  // themselves are checked.
  ASSERT_TRUE(from && to);
  EXPECT_FALSE(host::rename_exclusive_at(from.get(), "bundle.app", to.get(), "Tovana Photo.app"));
  EXPECT_TRUE(fs::is_directory(s / "Applications" / "Tovana Photo.app"));
  // The first rename moved the source away, so it is made again. This time the target name is
  // taken and the identical call must fail.
  fs::create_directory(s / "staging" / "bundle.app");
  EXPECT_EQ(host::rename_exclusive_at(from.get(), "bundle.app", to.get(), "Tovana Photo.app"), std::errc::file_exists);
}

TEST(RenameExchange, SwapsTwoNamesAndNeedsBoth) {
  Scratch s;
  fs::create_directories(s / "staging" / "new.app");
  host_test::write_file(s / "staging" / "new.app" / "marker", "new");
  fs::create_directories(s / "Applications" / "Tovana Photo.app");
  host_test::write_file(s / "Applications" / "Tovana Photo.app" / "marker", "old");
  std::error_code ec;
  host::UniqueFd staging = host::open_folder_chain(s / "staging", ec);
  host::UniqueFd apps = host::open_folder_chain(s / "Applications", ec);
  ASSERT_TRUE(staging && apps);
  // One call swaps the names across two folders: the new bundle is then under Applications and the
  // old one in staging.
  EXPECT_FALSE(host::rename_exchange_at(staging.get(), "new.app", apps.get(), "Tovana Photo.app"));
  EXPECT_EQ(host_test::read_text(s / "Applications" / "Tovana Photo.app" / "marker"), "new");
  EXPECT_EQ(host_test::read_text(s / "staging" / "new.app" / "marker"), "old");
  // An exchange needs both names. When one is missing it fails, and the installed bundle stays
  // where it is.
  EXPECT_EQ(host::rename_exchange_at(staging.get(), "missing.app", apps.get(), "Tovana Photo.app"),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(host_test::read_text(s / "Applications" / "Tovana Photo.app" / "marker"), "new");
}

TEST(FullSync, FileAndFolder) {
  Scratch s;
  host_test::write_file(s / "data", "payload");
  fs::create_symlink(s / "data", s / "link");
  EXPECT_FALSE(host::full_sync_file(s / "data"));
  // The link's target syncs without trouble one line earlier, so this error is about the link
  // itself.
  EXPECT_EQ(host::full_sync_file(s / "link"), FileErrc::symlink);
  EXPECT_FALSE(host::sync_folder(s.root()));
  EXPECT_EQ(host::sync_folder(s / "missing"), std::errc::no_such_file_or_directory);
  std::error_code ec;
  host::UniqueFd fd = host::open_nofollow(s / "data", O_RDONLY, 0, ec);
  EXPECT_FALSE(host::full_sync(fd.get()));
  // An invalid descriptor has to be reported, not passed over as if the data had reached the disk.
  EXPECT_EQ(host::full_sync(-1), std::errc::bad_file_descriptor);
}

TEST(ReadFileNoFollow, EnforcesTheCapAndTheFileKind) {
  Scratch s;
  // The cap is inclusive: 16384 bytes pass with a cap of 16384, and one more is too large.
  host_test::write_file(s / "exact", std::string(16384, 'a'));
  host_test::write_file(s / "over", std::string(16385, 'a'));
  fs::create_symlink(s / "exact", s / "link");
  fs::create_directory(s / "folder");
  // Nothing has this pipe open for writing, so an ordinary blocking open for reading would wait
  // and hang the test.
  ASSERT_EQ(::mkfifo((s / "pipe").c_str(), 0600), 0);

  // The output starts with old content, so the checks also prove that a success replaces it and a
  // failure empties it.
  std::string out = "stale";
  EXPECT_FALSE(host::read_file_nofollow(s / "exact", 16384, out));
  EXPECT_EQ(out, std::string(16384, 'a'));

  struct Case {
    fs::path path;
    // An error_code cannot be built from std::errc, which makes error conditions, so the
    // missing-file row spells out ENOENT in the system category.
    std::error_code expected;
  };
  const Case cases[] = {
      {s / "over", FileErrc::too_large},
      {s / "link", FileErrc::symlink},
      {s / "folder", FileErrc::not_regular},
      {s / "pipe", FileErrc::not_regular},  // refused without blocking on the open
      {s / "missing", std::error_code(ENOENT, std::system_category())},
  };
  for (const Case& c : cases) {
    out = "stale";
    // The paths in the table are already absolute, and joining an absolute path to a folder gives
    // that path unchanged.
    EXPECT_EQ(host::read_file_nofollow(s / c.path, 16384, out), c.expected) << c.path;
    EXPECT_TRUE(out.empty()) << c.path;
  }
}

TEST(ReadCapped, StopsOneBytePastTheCapWhateverTheSizeSaid) {
  // A pipe has no file size to go by, so the cap must be enforced while reading: the 4097th byte
  // shows that 4096 was exceeded.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  host::UniqueFd read_end(fds[0]);
  const std::string data(4097, 'z');
  // The data fits in the pipe's buffer on Linux and macOS, so the write finishes although nothing
  // is reading yet.
  ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fds[1]);
  std::vector<unsigned char> out;
  EXPECT_EQ(host::read_capped(read_end.get(), 4096, out), FileErrc::too_large);
  EXPECT_TRUE(out.empty());
}

TEST(RemoveTree, RemovesLinksThemselvesNeverTheirTargets) {
  Scratch s;
  fs::create_directories(s / "outside" / "deep");
  host_test::write_file(s / "outside" / "deep" / "keep", "k");
  fs::create_directories(s / "tree" / "a" / "b" / "c");
  host_test::write_file(s / "tree" / "a" / "b" / "c" / "f", "x");
  fs::create_directory_symlink(s / "outside", s / "tree" / "a" / "escape");
  ASSERT_EQ(::mkfifo((s / "tree" / "fifo").c_str(), 0600), 0);

  // The trailing slash leaves fs::path with an empty last part; the folder must be removed all the
  // same.
  EXPECT_FALSE(host::remove_tree(s / "tree/"));
  // symlink_status looks at the name itself. A plain exists follows links and would report a
  // dangling one as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(s / "tree")));
  EXPECT_EQ(host_test::read_text(s / "outside" / "deep" / "keep"), "k");

  // Removing what is not there counts as success, so the call can be repeated.
  EXPECT_FALSE(host::remove_tree(s / "tree"));  // already gone
  fs::create_directory_symlink(s / "outside", s / "top-link");
  // Given a link as its top, the call removes just the link; the file in the linked folder is
  // checked next.
  EXPECT_FALSE(host::remove_tree(s / "top-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(s / "top-link")));
  EXPECT_TRUE(fs::exists(s / "outside" / "deep" / "keep"));
  EXPECT_EQ(host::remove_tree("/"), FileErrc::bad_path);
}

// The folder opened is what goes, whatever its name leads to by the time of
// the removal: its contents through the descriptor, the folder itself only
// while the name still leads to it.
TEST(RemoveFolder, EmptiesTheFolderOpenedAndRemovesItOnlyUnderItsOwnName) {
  // What happens to the folder or its descriptor between opening it and asking for its removal.
  enum class Meanwhile { nothing, moved_away, replaced, read_to_the_end };
  struct Case {
    const char* what;
    Meanwhile meanwhile;
    std::error_code result;
    bool opened_left;  // the folder opened is still linked somewhere (emptied)
    bool name_left;    // something is still under the name
  };
  // A folder moved away is no error: it is emptied where it now is, and nothing is left under the
  // old name. If another folder has taken the name, that one stays and the call reports it.
  const Case cases[] = {
      {"nothing", Meanwhile::nothing, {}, false, false},
      {"moved away", Meanwhile::moved_away, {}, true, false},
      {"replaced", Meanwhile::replaced, make_error_code(FileErrc::replaced), true, true},
      {"listed before", Meanwhile::read_to_the_end, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    fs::create_directories(s / "outside");
    host_test::write_file(s / "outside" / "keep", "k");
    fs::create_directories(s / "folder" / "a" / "b");
    host_test::write_file(s / "folder" / "a" / "b" / "f", "x");
    host_test::write_file(s / "folder" / "g", "y");
    fs::create_directory_symlink(s / "outside", s / "folder" / "a" / "escape");
    host::UniqueFd parent(::open(s.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Opened before the switch below, so the descriptor keeps referring to this folder even after
    // a rename.
    host::UniqueFd folder(::open((s / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(parent && folder);

    switch (c.meanwhile) {
      case Meanwhile::nothing:
        break;
      case Meanwhile::moved_away:
        fs::rename(s / "folder", s / "moved");
        break;
      case Meanwhile::replaced:
        fs::rename(s / "folder", s / "moved");
        fs::create_directory(s / "folder");
        host_test::write_file(s / "folder" / "other", "not to be touched");
        break;
      case Meanwhile::read_to_the_end: {
        // A duplicated descriptor shares its read position with the original, so this loop leaves
        // folder at the end of its listing. A removal that read on from there would find no
        // entries and leave the contents in place. closedir closes only the duplicate.
        DIR* listing = ::fdopendir(::dup(folder.get()));
        ASSERT_NE(listing, nullptr);
        while (::readdir(listing) != nullptr) {
        }
        ::closedir(listing);
        break;
      }
    }

    EXPECT_EQ(host::remove_folder_at(parent.get(), "folder", folder.get()), c.result);
    struct stat st {};
    // The open descriptor outlives the removal, so fstat still works; a link count of zero means
    // the folder has no name left.
    ASSERT_EQ(::fstat(folder.get(), &st), 0);
    EXPECT_EQ(st.st_nlink > 0, c.opened_left);
    // Looking up the names through the descriptor checks the opened folder itself, wherever it has
    // been moved.
    EXPECT_EQ(::faccessat(folder.get(), "g", F_OK, AT_SYMLINK_NOFOLLOW), -1);
    EXPECT_EQ(::faccessat(folder.get(), "a", F_OK, AT_SYMLINK_NOFOLLOW), -1);
    EXPECT_EQ(fs::exists(fs::symlink_status(s / "folder")), c.name_left);
    if (c.name_left) {
      EXPECT_EQ(host_test::read_text(s / "folder" / "other"), "not to be touched");
    }
    EXPECT_EQ(host_test::read_text(s / "outside" / "keep"), "k");
  }
}

// The name has to be a single part directly inside the parent. Both descriptors are valid here, so
// the name alone causes the refusal.
TEST(RemoveFolder, RefusesAnythingButAPlainName) {
  Scratch s;
  fs::create_directories(s / "folder");
  host::UniqueFd parent(::open(s.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  host::UniqueFd folder(::open((s / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const char* name : {"", ".", "..", "a/folder"}) {
    EXPECT_EQ(host::remove_folder_at(parent.get(), name, folder.get()), FileErrc::bad_path) << name;
  }
  EXPECT_TRUE(fs::is_directory(s / "folder"));
}

// These errors are the helpers' own and read as plain text, without the "(os error N)" ending that
// a system error gets.
TEST(FileErrors, ReadableTexts) {
  EXPECT_EQ(host::io_error_text(make_error_code(FileErrc::symlink)), "Symbolic link not allowed");
  EXPECT_EQ(host::io_error_text(make_error_code(FileErrc::not_regular)), "Not a regular file");
}

}  // namespace
