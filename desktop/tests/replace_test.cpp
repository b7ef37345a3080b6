/*
 * Checks, on real files in temporary folders, how application bundles are hashed, renamed without
 * overwriting and swapped into place. The hash tests rebuild the expected byte stream by hand, so
 * they fix the format itself. The replacement tests then use such digests as identity: the fixture
 * stages version 2.0.0, may install 1.0.0 and record its hash, and passes both to
 * mac_atomic_replace with a verification callback. A test that wants an update must call
 * install_old before replace, because an empty old_hash means a first installation. Error texts
 * are compared in full, so rewording one breaks a test.
 */
#include "packages/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bundle_fixtures.h"
#include "host/crypto.h"
#include "packages/bundle.h"
#include "packages/tree_hash.h"

namespace {

namespace fs = std::filesystem;
namespace bf = bundle_fixtures;

// Expected for a tree without files, because folders add nothing to the hashed stream.
constexpr const char* EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Creates missing parents and truncates, so the same call adds a file or rewrites one. The stream
// is a temporary, closed at the end of the statement, so the content can be hashed at once.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Folds both outcomes into one string. The "error: " prefix cannot be confused with a hex digest,
// so a single comparison checks success and message alike.
std::string hash_of(const fs::path& root) {
  const auto r = packages::mac_tree_hash(root);
  return r.ok() ? r.value() : "error: " + r.error();
}

// Hashes bytes in memory, so expected values do not come from the file and tree functions under
// test.
std::string sha256_hex(const std::string& bytes) {
  return host::crypto::to_hex(*host::crypto::sha256(host::bytes_of(bytes)));
}

TEST(FileHash, ContentsAndRefusals) {
  bf::TempFolder temp;
  write_file(temp.path() / "f", "abc");
  EXPECT_EQ(packages::file_hash(temp.path() / "f").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The link points at the file that has just been hashed, so the refusal is due to the link
  // alone.
  fs::create_symlink(temp.path() / "f", temp.path() / "link");
  EXPECT_EQ(packages::file_hash(temp.path() / "link").error(), "Symbolic link not allowed");
  EXPECT_EQ(packages::file_hash(temp.path() / "missing").error(), "No such file or directory (os error 2)");
}

TEST(TreeHash, ByteStreamAndOrder) {
  bf::TempFolder temp;
  const fs::path root = temp.path() / "A.app";
  fs::create_directories(root);
  EXPECT_EQ(hash_of(root), EMPTY_SHA256);
  fs::create_directories(root / "empty" / "deeper");
  EXPECT_EQ(hash_of(root), EMPTY_SHA256);

  // "a/b" sorts before "a-b" although '-' < '/' byte-wise.
  write_file(root / "a-b", "second");
  write_file(root / "a" / "b", "first");
  // Each file adds its relative path, a zero byte, its hex digest and another zero byte: 3 + 1 +
  // 64 + 1 = 69 bytes here, 138 for both. The zeros are appended as characters, since a "\0"
  // string literal would append nothing.
  const std::string stream = std::string("a/b") + '\0' + sha256_hex("first") + '\0' + "a-b" + '\0' +
                             sha256_hex("second") + '\0';
  const std::string expected = sha256_hex(stream);
  EXPECT_EQ(hash_of(root), expected);

  // Contents, names and places all count; folders and modes do not.
  fs::permissions(root / "a" / "b", fs::perms(0700));
  EXPECT_EQ(hash_of(root), expected);
  // Same length as before, so only the content can make the difference.
  write_file(root / "a" / "b", "firsT");
  EXPECT_NE(hash_of(root), expected);
  write_file(root / "a" / "b", "first");
  fs::rename(root / "a" / "b", root / "a" / "c");
  EXPECT_NE(hash_of(root), expected);
  fs::create_directories(root / "x");
  // The file has its old name again but in another folder, which shows that the whole relative
  // path counts.
  fs::rename(root / "a" / "c", root / "x" / "b");
  EXPECT_NE(hash_of(root), expected);
  // With the file back, the digest returns although the empty folder "x" is still there.
  fs::rename(root / "x" / "b", root / "a" / "b");
  EXPECT_EQ(hash_of(root), expected);
}

TEST(TreeHash, LargeTreesGiveTheSameStream) {
  // Above the size at which files are hashed by several threads.
  bf::TempFolder temp;
  const fs::path root = temp.path() / "A.app";
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 12; ++i) {
    // 7 and 12 share no factor, so each of the 12 files gets its own letter, and creation order
    // differs from sorted order: 0, 1, 2 give a, h, c. Every third file lies one folder deeper.
    const std::string relative = "Contents/Resources/" + std::string(1, static_cast<char>('a' + (i * 7) % 12)) +
                                 (i % 3 == 0 ? "/deeper/f" : "/f") + std::to_string(i);
    // Fill letter and appended path differ for each file, so results assigned to the wrong file
    // would change the final digest.
    const std::string data = std::string(1024 * 1024, static_cast<char>('A' + i)) + relative;
    write_file(root / relative, data);
    files.emplace_back(relative, data);
  }
  // Splits a path into its parts, so that sorting compares folder by folder, the order the small
  // test fixes with "a/b" before "a-b".
  auto parts = [](const std::string& relative) {
    std::vector<std::string> out;
    for (const fs::path& part : fs::path(relative)) out.push_back(part.string());
    return out;
  };
  std::sort(files.begin(), files.end(), [&](const auto& a, const auto& b) { return parts(a.first) < parts(b.first); });
  std::string stream;
  for (const auto& [relative, data] : files) stream += relative + '\0' + sha256_hex(data) + '\0';
  EXPECT_EQ(hash_of(root), sha256_hex(stream));
}

TEST(TreeHash, Refusals) {
  bf::TempFolder temp;
  const fs::path root = temp.path() / "A.app";
  write_file(root / "Contents" / "MacOS" / "x", "x");

  // The target is a valid neighbour inside the bundle; even such a link is refused. Each offender
  // is removed before the next is added, so every refusal has one cause.
  fs::create_symlink("x", root / "Contents" / "MacOS" / "link");
  EXPECT_EQ(hash_of(root), "error: Bundle contains a link or special file");
  fs::remove(root / "Contents" / "MacOS" / "link");
  // Opening a pipe for reading normally blocks until a writer comes, so it has to be refused by
  // its type and not by trying to read it.
  ASSERT_EQ(::mkfifo((root / "Contents" / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(hash_of(root), "error: Bundle contains a link or special file");
  fs::remove(root / "Contents" / "pipe");

  // No link on the way to the root either.
  fs::create_directory_symlink(temp.path(), temp.path() / "via");
  // The bundle itself is a real folder here; only the path leading to it goes through a link,
  // which has its own message.
  EXPECT_EQ(hash_of(temp.path() / "via" / "A.app"), "error: Symbolic links are not allowed for managed applications");

  // Above 4 GiB in total (sparse, so nothing is written or read).
  {
    const int fd = ::open((root / "big").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // 4,294,967,297 bytes, one more than 4 GiB. The shift needs off_t, because a 32-bit int cannot
    // be shifted by 32.
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 32) + 1), 0);
    ::close(fd);
  }
  EXPECT_EQ(hash_of(root), "error: Bundle is too large");
  fs::remove(root / "big");
  EXPECT_EQ(packages::mac_tree_hash(temp.path() / "missing").error(), "No such file or directory (os error 2)");
}

TEST(TreeHash, EntryLimit) {
  bf::TempFolder temp;
  const fs::path root = temp.path() / "A.app";
  // 100 folders of 159 files: 16,000 entries in all.
  for (int d = 0; d < 100; ++d) {
    // Folders count as entries too: 100 * (1 + 159) = 16,000, exactly the number still accepted.
    const fs::path folder = root / std::to_string(d);
    fs::create_directories(folder);
    for (int f = 0; f < 159; ++f) {
      const int fd = ::open((folder / std::to_string(f)).c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  // 64 hex digits mean a digest; the message for too many entries is shorter.
  EXPECT_EQ(hash_of(root).size(), 64u);
  // Entry 16,001. It is empty, so the count and not the size causes the refusal.
  write_file(root / "one-more", "");
  EXPECT_EQ(hash_of(root), "error: Too many bundle entries");
}

TEST(TreeHash, SealScopeLeavesOutOnlyTheSealFolder) {
  bf::TempFolder temp;
  const fs::path root = temp.path() / "A.app";
  write_file(root / "Contents" / "Info.plist", "plist");
  const std::string unsealed = hash_of(root);
  write_file(root / "Contents" / "_CodeSignature" / "seal", "seal");
  // The digest comes back as raw bytes and needs to_hex before it can be compared with hash_of. It
  // must equal the full hash taken before the seal folder existed.
  const auto digest = packages::mac_tree_digest(root, packages::TreeScope::without_seal);
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(host::crypto::to_hex(digest.value()), unsealed);
  EXPECT_NE(hash_of(root), unsealed);

  // Only that folder: the same name elsewhere counts, and so does a file
  // in its place, and a link there is refused.
  fs::remove_all(root / "Contents" / "_CodeSignature");
  // Same folder name, but at the root and not below "Contents", so it is hashed like any other
  // folder.
  write_file(root / "_CodeSignature" / "seal", "seal");
  EXPECT_NE(host::crypto::to_hex(packages::mac_tree_digest(root, packages::TreeScope::without_seal).value()),
            unsealed);
  fs::remove_all(root / "_CodeSignature");
  write_file(root / "Contents" / "_CodeSignature", "file");
  EXPECT_NE(host::crypto::to_hex(packages::mac_tree_digest(root, packages::TreeScope::without_seal).value()),
            unsealed);
  fs::remove(root / "Contents" / "_CodeSignature");
  // Leaving the seal folder out must not hide a link placed at its path.
  fs::create_directory_symlink(temp.path(), root / "Contents" / "_CodeSignature");
  EXPECT_EQ(packages::mac_tree_digest(root, packages::TreeScope::without_seal).error(),
            "Bundle contains a link or special file");
}

TEST(RenameExclusive, RefusesExistingTargetsAndBadPaths) {
  bf::TempFolder temp;
  write_file(temp.path() / "from" / "f", "from");
  write_file(temp.path() / "to" / "f", "to");
  EXPECT_EQ(packages::mac_rename_exclusive(temp.path() / "from", temp.path() / "to").error(),
            "File exists (os error 17)");
  // Both trees must be untouched after the refusal: nothing merged, nothing moved.
  EXPECT_EQ(read_file(temp.path() / "to" / "f"), "to");
  EXPECT_EQ(read_file(temp.path() / "from" / "f"), "from");

  // A single relative name has no parent folder, and the rename insists on one at both ends.
  EXPECT_EQ(packages::mac_rename_exclusive("relative", temp.path() / "x").error(), "Missing source parent");
  EXPECT_EQ(packages::mac_rename_exclusive(temp.path() / "from", "relative").error(), "Missing destination parent");
  // Appending "" leaves a trailing slash, so the path has a parent but an empty last name.
  EXPECT_EQ(packages::mac_rename_exclusive(temp.path() / "from" / "", temp.path() / "x").error(),
            "Missing source name");
  // With the trailing slash, the parent is "x" itself, which does not exist yet, so that error is
  // reported before the empty name. Once "x" is created below, the same call gets as far as the
  // name.
  EXPECT_EQ(packages::mac_rename_exclusive(temp.path() / "from", temp.path() / "x" / "").error(),
            "No such file or directory (os error 2)");
  fs::create_directory(temp.path() / "x");
  EXPECT_EQ(packages::mac_rename_exclusive(temp.path() / "from", temp.path() / "x" / "").error(),
            "Missing destination name");
  fs::create_directory_symlink(temp.path() / "x", temp.path() / "link");
  EXPECT_EQ(packages::mac_rename_exclusive(temp.path() / "from", temp.path() / "link" / "moved").error(),
            "Symbolic links are not allowed for managed applications");

  // The source survived all the refusals above, so the same folder can now be moved whole.
  EXPECT_TRUE(packages::mac_rename_exclusive(temp.path() / "from", temp.path() / "x" / "moved").ok());
  EXPECT_EQ(read_file(temp.path() / "x" / "moved" / "f"), "from");
}

// The dereference needs "photo" to be in the catalog.
const catalog::AppSpec& photo() { return *catalog::find("photo"); }

// An Applications folder, maybe with version 1 installed, and a staging
// folder holding version 2 of the photo app.
class AtomicReplace : public ::testing::Test {
 protected:
  // Declaration order matters: apps is built from temp, and destination from apps. Destruction
  // runs the other way, so staging goes before the folder that contains it.
  bf::TempFolder temp;
  fs::path apps = temp.path() / "Applications";
  fs::path destination = apps / "Tovana Photo.app";
  // Moved into mac_atomic_replace, so a test can call replace only once.
  host::TempDir staging;
  // Kept separately because staging no longer holds the folder after the move, while tests still
  // look inside it.
  fs::path staging_path;
  fs::path new_bundle;
  std::string old_hash;
  std::string new_hash;

  // The staging folder is made inside Applications, which keeps both on one file system, as a
  // rename requires. A failed assertion here makes the framework skip the test body.
  void SetUp() override {
    fs::create_directories(apps);
    std::error_code ec;
    staging = host::TempDir::create(apps, ".tovana-install-", ec);
    ASSERT_FALSE(ec);
    staging_path = staging.path();
    new_bundle = bf::write(staging_path, bf::Bundle::for_app(photo(), "2.0.0"));
    new_hash = hash_of(new_bundle);
  }

  // Records the hash as it is at this moment; later edits to the destination therefore count as
  // outside changes.
  void install_old() {
    bf::write(apps, bf::Bundle::for_app(photo(), "1.0.0"));
    old_hash = hash_of(destination);
  }

  // No value tells the replacement that nothing should be installed at the destination.
  std::optional<std::string> recorded() const {
    return old_hash.empty() ? std::nullopt : std::optional<std::string>(old_hash);
  }

  // Gives up ownership of the staging folder. On success the result hands it back, and on a
  // refusal before anything moved it is gone afterwards.
  packages::Result<host::TempDir> replace(const packages::InstalledCheck& verify) {
    return packages::mac_atomic_replace(std::move(staging), new_bundle, destination, recorded(), verify);
  }

  static packages::Status accept(const fs::path&) { return {}; }
  // Returns the error text in place of a version, so a failed comparison shows why the bundle was
  // not valid.
  std::string installed_version() {
    const auto v = packages::validate_mac_bundle(photo(), destination);
    return v.ok() ? v.value() : v.error();
  }
  // Builds the message of a replacement that failed after the swap, such as "no; previous bundle
  // restored: false; recovery: " and the staging path. That folder is kept, since it holds
  // whatever was taken out.
  std::string recovery(const std::string& message, bool restored) {
    return message + "; previous bundle restored: " + (restored ? "true" : "false") +
           "; recovery: " + staging_path.string();
  }
};

TEST_F(AtomicReplace, FirstInstallation) {
  fs::path seen;
  auto r = replace([&](const fs::path& installed) {
    seen = installed;
    return packages::Status();
  });
  ASSERT_TRUE(r.ok()) << r.error();
  // The callback is given the final location, so verification runs on the installed bundle and not
  // on the staged one.
  EXPECT_EQ(seen, destination);
  EXPECT_EQ(r.value().path(), staging_path);
  EXPECT_EQ(hash_of(destination), new_hash);
  // The bundle was moved, not copied. The emptied staging folder stays until the caller removes
  // it.
  EXPECT_FALSE(fs::exists(new_bundle));
  r.value().remove();
  EXPECT_FALSE(fs::exists(staging_path));
}

TEST_F(AtomicReplace, UpdateKeepsThePreviousBundleForTheCaller) {
  install_old();
  auto r = replace(accept);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(installed_version(), "2.0.0");
  EXPECT_EQ(hash_of(destination), new_hash);
  // The old bundle waits in the staging folder that the result now owns, so the caller decides
  // when to drop it.
  EXPECT_EQ(hash_of(staging_path / "previous.app"), old_hash);
}

TEST_F(AtomicReplace, UpdateRejectedByVerificationRestoresThePreviousBundle) {
  install_old();
  auto r = replace([](const fs::path&) { return packages::Status(packages::fail("Installed bundle looks wrong")); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), recovery("Installed bundle looks wrong", true));
  EXPECT_EQ(hash_of(destination), old_hash);
  // The rejected bundle is set aside under this name, and the old one moves back from
  // "previous.app", which is why that no longer exists.
  EXPECT_EQ(hash_of(staging_path / "failed-new.app"), new_hash);
  EXPECT_FALSE(fs::exists(staging_path / "previous.app"));
}

TEST_F(AtomicReplace, FirstInstallationRejectedLeavesNothingInstalled) {
  auto r = replace([](const fs::path&) { return packages::Status(packages::fail("no")); });
  ASSERT_FALSE(r.ok());
  // False because there was no earlier bundle to put back; the destination simply ends up empty.
  EXPECT_EQ(r.error(), recovery("no", false));
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(hash_of(staging_path / "failed-new.app"), new_hash);
}

TEST_F(AtomicReplace, ChangesDuringVerificationAreCaught) {
  install_old();
  // The installed bundle is modified in place: rolled back, previous intact.
  auto modified = replace([](const fs::path& installed) {
    // The callback changes the bundle and still reports success, so only a hash taken after
    // verification can notice it.
    write_file(installed / "Contents" / "Resources" / "extra", "x");
    return packages::Status();
  });
  ASSERT_FALSE(modified.ok());
  EXPECT_EQ(modified.error(), recovery("Installed bundle changed during verification", true));
  EXPECT_EQ(hash_of(destination), old_hash);
}

TEST_F(AtomicReplace, ABundleSwappedInDuringVerificationIsLeftAlone) {
  install_old();
  const fs::path elsewhere = temp.path() / "moved-away";
  auto r = replace([&](const fs::path& installed) {
    // Moves the installed bundle away; the next line then recreates its path with foreign content.
    fs::rename(installed, elsewhere);
    write_file(installed / "foreign", "foreign");
    return packages::Status();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), recovery("Installed bundle changed during verification", false));
  // Not ours: not moved, and the previous bundle is not forced over it.
  EXPECT_EQ(read_file(destination / "foreign"), "foreign");
  // The old bundle stays in the staging folder named in the message, from where it can be
  // recovered by hand.
  EXPECT_EQ(hash_of(staging_path / "previous.app"), old_hash);
}

TEST_F(AtomicReplace, PreparationFailuresChangeNothing) {
  install_old();
  // Done after install_old recorded its hash, so the destination no longer matches what the update
  // expects.
  write_file(destination / "Contents" / "Resources" / "tampered", "x");
  const std::string tampered = hash_of(destination);
  auto r = replace(accept);
  ASSERT_FALSE(r.ok());
  // No recovery text follows, because the check fails before anything is moved; the staging folder
  // is removed as well.
  EXPECT_EQ(r.error(), "Destination changed while preparing update");
  EXPECT_EQ(hash_of(destination), tampered);
  EXPECT_FALSE(fs::exists(staging_path));
}

TEST_F(AtomicReplace, ADestinationThatAppearedIsRefused) {
  // Even an empty folder counts as a change when no hash was recorded.
  fs::create_directories(destination);
  auto r = replace(accept);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Destination changed while preparing update");
  EXPECT_FALSE(fs::exists(staging_path));
}

TEST_F(AtomicReplace, TheNewBundleMustLieInTheStagingFolder) {
  // A valid bundle of the right version, refused only for where it lies.
  const fs::path outside = bf::write(temp.path(), bf::Bundle::for_app(photo(), "2.0.0"));
  auto r = packages::mac_atomic_replace(std::move(staging), outside, destination, std::nullopt, accept);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Bundle is outside its owned staging directory");
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_FALSE(fs::exists(staging_path));
}

TEST_F(AtomicReplace, ALinkOnTheDestinationPathIsRefused) {
  // Leads to the real Applications folder, so the destination would be right but for the link in
  // its path.
  fs::create_directory_symlink(apps, temp.path() / "Linked");
  auto r = packages::mac_atomic_replace(std::move(staging), new_bundle, temp.path() / "Linked" / "Tovana Photo.app",
                                        std::nullopt, accept);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Symbolic links are not allowed for managed applications");
  EXPECT_FALSE(fs::exists(destination));
}

}  // namespace
