// Discovery and file trust of the editor bridge against real folders: links
// at each level, foreign owners, writable folders, named pipes, the record
// format and the preparation of the bridge folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/json.h"
#include "native_auth/bridge_files.h"
#include "native_auth/bridge_record.h"
#include "test_support.h"

namespace native_auth {
namespace {

namespace fs = std::filesystem;
namespace with_uid = local_action_fs::with_uid;
using host_test::mode_of;
using host_test::Scratch;
using host_test::ScopedEnv;
using host_test::write_file;
using local_action::Record;

// A user id no account of this machine has; root can hand files to it.
constexpr std::uint32_t kOther = 48611;

// The effective id decides, since that is what the kernel checks on chown. Tests that hand files
// to another user skip themselves or leave out that part when this is false.
bool is_root() { return ::geteuid() == 0; }

// Success becomes an empty optional and failure becomes its code, so one EXPECT_EQ checks both
// whether a call failed and with which error.
std::optional<Error> error_of(const Status& s) { return s ? std::nullopt : std::optional<Error>(s.error()); }
// Same mapping for calls that return a value. The value is dropped, so tests that need it keep the
// Result itself.
template <class T>
std::optional<Error> error_of(const Result<T>& r) {
  return r ? std::nullopt : std::optional<Error>(r.error());
}

// Both constants are optionals, so a table row can hold "accepted" or "refused with this code" in
// one column and compare directly with error_of.
constexpr std::optional<Error> kOk = std::nullopt;
constexpr std::optional<Error> kStorage = Error::StorageUnavailable;

// chmod follows the creation because the umask would trim a mode given at creation. Only the last
// folder gets this mode; missing parents get the default one. A failed ASSERT here leaves this
// helper only, and the calling test goes on.
void make_dir(const fs::path& path, mode_t mode) {
  fs::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// lchown changes a link itself, never its target. The user id doubles as the group id.
void own(const fs::path& path, std::uint32_t uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0); }

// An optional because the with_uid functions also take "user unknown", written as nullopt.
const std::optional<std::uint32_t> me = ::getuid();

TEST(BridgeUid, TheIdToolGivesThisUserOnce) {
  EXPECT_EQ(local_action_fs::uid(), ::getuid());
  // Asked a second time, the answer must not change.
  EXPECT_EQ(local_action_fs::uid(), ::getuid());
}

TEST(BridgeAncestry, PathForms) {
  Scratch scratch;
  make_dir(scratch / "a/b", 0700);
  const std::string base = scratch.root().string();
  // Spelling decides before existence does: base/a/../a/b names the same folder as base/a/b and is
  // still refused for its "..". A "." part, a doubled slash and a trailing slash are harmless.
  const struct {
    std::string path;
    std::optional<Error> want;
  } cases[] = {
      {"", kStorage},
      {"relative/a", kStorage},
      {base + "/a/../a/b", kStorage},
      {base + "/a/b/..", kStorage},
      {base + "/a/b", kOk},
      {base + "/a/b/", kOk},
      {base + "//a/./b", kOk},
      {base + "/a/b/missing/deeper", kOk},  // missing levels may still be created
      {"/", kOk},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(with_uid::ancestry(c.path, me)), c.want) << c.path;
}

TEST(BridgeAncestry, LinksAtEveryLevelAreRefused) {
  Scratch scratch;
  make_dir(scratch / "real/home/bridge", 0700);
  // A link at each level, each pointing at a proper folder.
  fs::create_directory_symlink(scratch / "real", scratch / "top");
  // This link and the next sit inside the real tree, so a path can have a link in its middle or at
  // its end with plain folders around it.
  fs::create_directory_symlink(scratch / "real/home", scratch / "real/home-link");
  fs::create_directory_symlink(scratch / "real/home/bridge", scratch / "real/home/bridge-link");
  // The direct path passes first, which shows that the folders are in order and that the links
  // alone cause the refusals below.
  EXPECT_EQ(error_of(with_uid::ancestry((scratch / "real/home/bridge").string(), me)), kOk);
  EXPECT_EQ(error_of(with_uid::ancestry((scratch / "top/home/bridge").string(), me)), kStorage);
  EXPECT_EQ(error_of(with_uid::ancestry((scratch / "real/home-link/bridge").string(), me)), kStorage);
  EXPECT_EQ(error_of(with_uid::ancestry((scratch / "real/home/bridge-link").string(), me)), kStorage);
  // Also when the link is above a missing part.
  EXPECT_EQ(error_of(with_uid::ancestry((scratch / "top/home/bridge/new").string(), me)), kStorage);
}

TEST(BridgeAncestry, OwnersAndWritableFolders) {
  if (!is_root()) GTEST_SKIP() << "needs root to hand folders to another user";
  Scratch scratch;
  const fs::path chain = scratch / "a/b/c";
  make_dir(chain, 0700);
  const std::string path = chain.string();

  // Everything here is root's: accepted even when the user's id is unknown.
  EXPECT_EQ(error_of(with_uid::ancestry(path, std::nullopt)), kOk);

  // A folder of another user in the chain.
  own(scratch / "a/b", kOther);
  // Each folder in the chain must belong to root or to the given user. Here b belongs to neither,
  // so it fails for this user and for an unknown one.
  EXPECT_EQ(error_of(with_uid::ancestry(path, me)), kStorage);
  EXPECT_EQ(error_of(with_uid::ancestry(path, std::nullopt)), kStorage);
  // The chain now mixes owners, a and c being root's and b the user's, and that mix is accepted.
  EXPECT_EQ(error_of(with_uid::ancestry(path, kOther)), kOk);  // that user's own folder
  // Back to root, so that the table below varies nothing but folder a.
  own(scratch / "a/b", 0);

  // The rows apply to a, a folder above the one asked about. Write permission for group or others
  // is tolerated only with the sticky bit and root as owner. In the last row 02000 is the setgid
  // bit, which does not stand in for sticky.
  struct Case {
    mode_t mode;
    std::uint32_t owner;
    std::optional<Error> want;
  };
  const Case cases[] = {
      {0755, 0, kOk},
      {0775, 0, kStorage},        // group-writable, not sticky
      {0757, 0, kStorage},        // world-writable, not sticky
      {01777, 0, kOk},            // root's and sticky, like /tmp
      {01770, 0, kOk},
      {01777, kOther, kStorage},  // sticky but the user's, not root's
      {0777 | 02000, 0, kStorage},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod((scratch / "a").c_str(), c.mode), 0);
    own(scratch / "a", c.owner);
    // For a folder owned by kOther, that same id is passed as the user. The owner check then
    // passes, and the 01777 row fails only because a sticky folder must be root's.
    const std::optional<std::uint32_t> uid = c.owner == 0 ? me : std::optional<std::uint32_t>(c.owner);
    EXPECT_EQ(error_of(with_uid::ancestry(path, uid)), c.want) << std::oct << c.mode << " owner " << std::dec << c.owner;
  }
  own(scratch / "a", 0);
  ASSERT_EQ(::chmod((scratch / "a").c_str(), 0700), 0);

  // Entries that are not folders get no permission check.
  write_file(chain / "file", "x");
  // The same write bits on a folder without the sticky bit would be refused, as the 0757 row
  // shows.
  ASSERT_EQ(::chmod((chain / "file").c_str(), 0666), 0);
  EXPECT_EQ(error_of(with_uid::ancestry((chain / "file").string(), me)), kOk);
}

TEST(BridgeVerifyDir, OnlyAPrivateFolderOfTheUser) {
  Scratch scratch;
  make_dir(scratch / "private", 0700);
  write_file(scratch / "file", "x");
  ::chmod((scratch / "file").c_str(), 0600);
  // Stricter than ancestry, which accepts 0755: here a single permission bit for group or others
  // is enough to refuse. The owner's own bits may be fewer, as 0500 shows.
  const struct {
    mode_t mode;
    std::optional<Error> want;
  } modes[] = {{0700, kOk}, {0500, kOk}, {0750, kStorage}, {0701, kStorage}, {0710, kStorage}, {0702, kStorage}};
  for (const auto& m : modes) {
    ASSERT_EQ(::chmod((scratch / "private").c_str(), m.mode), 0);
    EXPECT_EQ(error_of(with_uid::verify_dir((scratch / "private").string(), me)), m.want) << std::oct << m.mode;
  }
  ::chmod((scratch / "private").c_str(), 0700);
  // The folder is back at 0700, so the unknown user alone causes this refusal. ancestry accepts
  // root's folders without a user id; verify_dir does not.
  EXPECT_EQ(error_of(with_uid::verify_dir((scratch / "private").string(), std::nullopt)), kStorage);
  // A missing folder is an error here, whereas ancestry lets missing levels pass.
  EXPECT_EQ(error_of(with_uid::verify_dir((scratch / "missing").string(), me)), kStorage);
  EXPECT_EQ(error_of(with_uid::verify_dir((scratch / "file").string(), me)), kStorage);
  // The target would pass on its own; the link in the last position is what gets refused.
  fs::create_directory_symlink(scratch / "private", scratch / "link");
  EXPECT_EQ(error_of(with_uid::verify_dir((scratch / "link").string(), me)), kStorage);
  if (is_root()) {
    own(scratch / "private", kOther);
    // The same folder is asked about twice and only the expected user differs, so ownership is
    // compared with the id passed in, not with the running process.
    EXPECT_EQ(error_of(with_uid::verify_dir((scratch / "private").string(), me)), kStorage);
    EXPECT_EQ(error_of(with_uid::verify_dir((scratch / "private").string(), kOther)), kOk);
  }
}

class BridgeRead : public ::testing::Test {
 protected:
  void SetUp() override { make_dir(folder, 0700); }
  // Writes the content first and sets the mode afterwards, so the exact bits hold whatever the
  // umask is. The default 0600 is a mode that read accepts.
  fs::path put(const std::string& name, const std::string& content, mode_t mode = 0600) {
    const fs::path path = folder / name;
    write_file(path, content);
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::optional<Error> read(const fs::path& path, std::optional<std::uint32_t> uid = me) {
    return error_of(with_uid::read(path.string(), uid));
  }
  // scratch must stay declared before folder: members are initialized in declaration order, and
  // folder is built from scratch.
  Scratch scratch;
  fs::path folder = scratch / "bridge";
};

TEST_F(BridgeRead, ReturnsTheBytesOfATrustedRecord) {
  const auto path = put("film.json", "{\"x\":1}\n");
  auto bytes = with_uid::read(path.string(), me);
  ASSERT_TRUE(bytes);
  // The bytes come back untouched, including the final newline.
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "{\"x\":1}\n");
  // The process-wide user id gives the same.
  EXPECT_TRUE(local_action_fs::read(path.string()));
}

TEST_F(BridgeRead, OnlyTheThreeNames) {
  const struct {
    const char* name;
    std::optional<Error> want;
  } names[] = {
      {"film.json", kOk},       {"photo.json", kOk},   {"vector.json", kOk},     {"Film.json", kStorage},
      {"film.JSON", kStorage},  {"light.json", kStorage}, {"film.json~", kStorage}, {"film", kStorage},
      {" film.json", kStorage},
  };
  // Each file really exists with mode 0600 in a private folder, so the name is the only reason for
  // a refusal. The match is exact: letter case, a leading space and a trailing tilde all count.
  for (const auto& n : names) EXPECT_EQ(read(put(n.name, "{}")), n.want) << n.name;
  // film.json exists from the loop above, but a trailing slash makes the path end in something
  // other than that name.
  EXPECT_EQ(read(folder / "film.json/"), kStorage);
  EXPECT_EQ(error_of(with_uid::read("film.json", me)), kStorage);
}

TEST_F(BridgeRead, FileRules) {
  EXPECT_EQ(read(put("film.json", "{}", 0640)), kStorage);
  EXPECT_EQ(read(put("film.json", "{}", 0604)), kStorage);
  EXPECT_EQ(read(put("film.json", "{}", 0400)), kOk);
  // The limit is 8192 bytes inclusive; one more is refused. The content is only spaces, which read
  // accepts because it does not parse the record.
  EXPECT_EQ(read(put("film.json", std::string(8192, ' '))), kOk);
  EXPECT_EQ(read(put("film.json", std::string(8193, ' '))), kStorage);
  EXPECT_EQ(read(put("film.json", std::string(70000, ' '))), kStorage);
  EXPECT_EQ(read(folder / "photo.json"), kStorage);  // missing

  // A second hard link.
  const auto path = put("vector.json", "{}");
  // The second name lies outside the bridge folder, yet it raises the file's link count to 2, and
  // read wants a single link. Removing it brings the count back to 1, and the same file is
  // readable again.
  fs::create_hard_link(path, scratch / "elsewhere");
  EXPECT_EQ(read(path), kStorage);
  fs::remove(scratch / "elsewhere");
  EXPECT_EQ(read(path), kOk);

  // The user id must be known.
  EXPECT_EQ(read(path, std::nullopt), kStorage);
}

TEST_F(BridgeRead, LinksAndFoldersInPlaceOfTheRecord) {
  const auto target = put("photo.json", "{}");
  // The target is a valid record under an allowed name in the same folder, so only the link can be
  // the cause.
  fs::create_symlink(target, folder / "film.json");
  EXPECT_EQ(read(folder / "film.json"), kStorage);
  fs::create_directory(folder / "vector.json");
  ::chmod((folder / "vector.json").c_str(), 0700);
  EXPECT_EQ(read(folder / "vector.json"), kStorage);
}

TEST_F(BridgeRead, NamedPipeIsRefusedWithoutBlocking) {
  // Name, mode and owner are all acceptable here; the file type has to be what refuses it.
  ASSERT_EQ(::mkfifo((folder / "film.json").c_str(), 0600), 0);
  // Nobody writes to the pipe: a blocking open would never return.
  EXPECT_EQ(read(folder / "film.json"), kStorage);
}

TEST_F(BridgeRead, TheFolderMustBePrivate) {
  const auto path = put("film.json", "{}");
  // The record keeps its own mode of 0600, so this refusal comes from the folder.
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  EXPECT_EQ(read(path), kStorage);
  // The folder is made private again before the link is tried; otherwise its mode would hide the
  // reason for the second refusal.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  fs::create_directory_symlink(folder, scratch / "link");
  EXPECT_EQ(read(scratch / "link/film.json"), kStorage);
}

TEST_F(BridgeRead, ForeignOwners) {
  if (!is_root()) GTEST_SKIP() << "needs root to hand files to another user";
  const auto path = put("film.json", "{}");
  // Three combinations follow: a foreign file in the user's folder, the user's file in a foreign
  // folder, then both foreign but read as their owner. File and folder are each checked against
  // the same id.
  own(path, kOther);
  EXPECT_EQ(read(path), kStorage);
  own(path, 0);
  own(folder, kOther);
  EXPECT_EQ(read(path), kStorage);
  // Another user's record in that user's folder is that user's to read.
  own(path, kOther);
  EXPECT_EQ(read(path, kOther), kOk);
}

// A record's JSON with members replaced (a null value leaves the member out).
std::string record_json(const host::json::Value& changes = host::json::Value::object()) {
  // The base record is valid for "film", so a test that changes one member knows that this member
  // decides the result.
  host::json::Value v = {
      {"protocolVersion", 1},
      {"app", "film"},
      {"pid", 4242},
      {"port", 50000},
      {"peerInstance", "film-run-1"},
      {"executable", "/opt/tovana/Film.app/Contents/MacOS/Film"},
      {"accountId", "emp-0001"},
      {"deviceId", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"token", std::string(64, 't')},
  };
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      v.erase(key);
    } else {
      // A key that the base lacks is added, which is how a test gets a tenth member.
      v[key] = value;
    }
  }
  // The std::string copies the text before the temporary dump result goes away at the end of the
  // statement.
  return std::string(host::view(*host::json::dump(v)));
}

// Works on text without a file. A refusal is only an empty optional, with no reason attached.
std::optional<Record> parse(std::string_view text) { return local_action::parse_record(host::bytes_of(text)); }

TEST(BridgeRecord, ReadsAllNineMembers) {
  // White space around the object is allowed; other text around it is not, as the next test shows.
  const auto record = parse(" \n" + record_json() + "\n\t ");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->protocol_version, 1);
  EXPECT_EQ(record->app, "film");
  EXPECT_EQ(record->pid, 4242u);
  EXPECT_EQ(record->port, 50000);
  EXPECT_EQ(record->peer_instance, "film-run-1");
  EXPECT_EQ(record->executable, "/opt/tovana/Film.app/Contents/MacOS/Film");
  EXPECT_EQ(record->account_id, "emp-0001");
  EXPECT_EQ(record->device_id, "3d1219c7c4c5404aaa1f6d2a48adfda4");
  EXPECT_EQ(record->token.view(), std::string(64, 't'));
  EXPECT_TRUE(record->valid_for("film"));
}

TEST(BridgeRecord, UnreadableForms) {
  using host::json::Value;
  // Reading requires exactly the nine members, each with its JSON type and within the width of its
  // field. 65536 is one past 16 bits, 4294967296 one past 32 bits and 256 one past 8 bits. true is
  // not taken as 1.
  const std::string cases[] = {
      record_json({{"secondToken", std::string(64, 'u')}}),
      record_json({{"token", nullptr}}),
      record_json({{"port", "50000"}}),
      record_json({{"port", 65536}}),
      record_json({{"port", -1}}),
      record_json({{"pid", 4294967296ULL}}),
      record_json({{"pid", 1.5}}),
      record_json({{"protocolVersion", 256}}),
      record_json({{"protocolVersion", true}}),
      record_json({{"executable", Value::array()}}),
      record_json({{"deviceId", 7}}),
      record_json() + "{}",
      record_json() + "x",
      "[" + record_json() + "]",
      "\xEF\xBB\xBF" + record_json(),
      "",
      "   ",
  };
  for (const auto& c : cases) EXPECT_FALSE(parse(c)) << c;
  // A repeated key.
  std::string repeated = record_json();
  // Position 1 is just behind the opening brace. The added value equals the existing one, so the
  // repetition itself is refused, not a conflict between two values.
  repeated.insert(1, "\"app\":\"film\",");
  EXPECT_FALSE(parse(repeated));
  // Wider numbers within their ranges are fine.
  EXPECT_TRUE(parse(record_json({{"pid", 4294967295ULL}, {"port", 65535}, {"protocolVersion", 255}})));
}

TEST(BridgeRecord, ValidFor) {
  using host::json::Value;
  // C2 85 is the UTF-8 form of U+0085, a control character outside ASCII. The text is valid UTF-8,
  // so it parses and is turned down only by valid_for.
  const std::string c0085 = "inst\xC2\x85";
  // The app must equal the one asked for and also be a known one: "light" matches itself and still
  // fails. The identifiers may have up to 160 bytes without control characters, while the token
  // must have exactly 64.
  const struct {
    Value changes;
    std::string app;
    bool valid;
  } cases[] = {
      {Value::object(), "film", true},
      {Value::object(), "photo", false},
      {{{"app", "photo"}}, "photo", true},
      {{{"app", "light"}}, "light", false},
      {{{"app", "Film"}}, "film", false},
      {{{"protocolVersion", 2}}, "film", false},
      {{{"protocolVersion", 0}}, "film", false},
      {{{"pid", 0}}, "film", false},
      {{{"port", 0}}, "film", false},
      {{{"executable", ""}}, "film", false},
      {{{"executable", "Film.app/Contents/MacOS/Film"}}, "film", false},
      {{{"peerInstance", std::string(160, 'p')}}, "film", true},
      {{{"peerInstance", std::string(161, 'p')}}, "film", false},
      {{{"peerInstance", ""}}, "film", false},
      {{{"peerInstance", c0085}}, "film", false},
      {{{"peerInstance", "a\x7f"}}, "film", false},
      {{{"peerInstance", "ไทย"}}, "film", true},
      {{{"accountId", std::string(160, 'a')}}, "film", true},
      {{{"accountId", std::string(161, 'a')}}, "film", false},
      {{{"accountId", "emp\t1"}}, "film", false},
      {{{"deviceId", ""}}, "film", false},
      {{{"deviceId", std::string(161, 'd')}}, "film", false},
      {{{"deviceId", "dev\n"}}, "film", false},
      {{{"token", std::string(63, 't')}}, "film", false},
      {{{"token", std::string(65, 't')}}, "film", false},
      {{{"token", std::string(64, ' ')}}, "film", true},  // the token's bytes are not checked
  };
  for (const auto& c : cases) {
    const auto record = parse(record_json(c.changes));
    // Each row has to parse first, so a false below is the judgement of valid_for and not a
    // reading error.
    ASSERT_TRUE(record) << c.changes.dump();
    EXPECT_EQ(record->valid_for(c.app), c.valid) << c.changes.dump() << " for " << c.app;
  }
}

TEST(BridgeRecord, SmallId) {
  EXPECT_TRUE(local_action::small_id("a"));
  EXPECT_TRUE(local_action::small_id(std::string(160, 'x')));
  EXPECT_FALSE(local_action::small_id(std::string(161, 'x')));
  // 160 bytes counted, not characters: 54 Thai letters are 162 bytes.
  std::string thai;
  // Each of these letters takes 3 bytes in UTF-8, so 54 of them make 162, just over the limit of
  // 160.
  for (int i = 0; i < 54; ++i) thai += "ก";
  EXPECT_FALSE(local_action::small_id(thai));
  EXPECT_FALSE(local_action::small_id(""));
  // The length is given explicitly; without it the string would end at the zero byte and be a
  // plain, acceptable "a".
  EXPECT_FALSE(local_action::small_id(std::string("a\0b", 3)));
  EXPECT_FALSE(local_action::small_id("a\x1f"));
  // U+009F is the last of the control characters above ASCII. U+00A0 on the next line is the first
  // code point after them and is allowed.
  EXPECT_FALSE(local_action::small_id("\xC2\x9F"));
  EXPECT_TRUE(local_action::small_id("\xC2\xA0"));
  // The byte FF never occurs in valid UTF-8.
  EXPECT_FALSE(local_action::small_id("\xFF"));
}

TEST(BridgeFolder, JoinedUnderHome) {
  EXPECT_EQ(local_action::bridge_folder_of("/home/u"),
            "/home/u/Library/Application Support/Tovana/NativeAuth/ActionBridge");
  // A trailing slash on the home must not lead to a doubled one in the result.
  EXPECT_EQ(local_action::bridge_folder_of("/home/u/"),
            "/home/u/Library/Application Support/Tovana/NativeAuth/ActionBridge");
}

class BridgePrepare : public ::testing::Test {
 protected:
  void SetUp() override { make_dir(home, 0700); }
  Scratch scratch;
  fs::path home = scratch / "home";
  fs::path bridge = home / "Library/Application Support/Tovana/NativeAuth/ActionBridge";
  // Under this umask a folder created with default permissions would end up as 0755, so a mode of
  // 0700 in the tests shows that the code asked for it.
  host_test::ScopedUmask umask{022};
};

TEST_F(BridgePrepare, HomeMustBeUsable) {
  {
    // An unset or empty HOME gives Unsupported, since there is no place to use. A HOME that is set
    // but not acceptable gives StorageUnavailable in the later blocks.
    ScopedEnv env("HOME", std::nullopt);
    EXPECT_EQ(error_of(local_action::prepare_bridge_folder()), Error::Unsupported);
  }
  {
    ScopedEnv env("HOME", "");
    EXPECT_EQ(error_of(local_action::prepare_bridge_folder()), Error::Unsupported);
  }
  {
    ScopedEnv env("HOME", "relative/home");
    EXPECT_EQ(error_of(local_action::prepare_bridge_folder()), kStorage);
  }
  {
    // This resolves to the real, usable home, so only the ".." in its spelling can cause the
    // refusal.
    ScopedEnv env("HOME", (scratch / "home/../home").string());
    EXPECT_EQ(error_of(local_action::prepare_bridge_folder()), kStorage);
  }
  // The last refused HOME pointed at this folder, so the path must have been rejected before
  // anything was created.
  EXPECT_FALSE(fs::exists(scratch / "home/Library"));
}

TEST_F(BridgePrepare, CreatesTheMissingFoldersPrivate) {
  ScopedEnv env("HOME", home.string() + "/");
  auto folder = local_action::prepare_bridge_folder();
  ASSERT_TRUE(folder) << error_name(folder.error());
  EXPECT_EQ(*folder, bridge.string());
  // Climbs from the bridge folder up to, but not including, home: five folders, each of which was
  // missing before and must now be private.
  for (fs::path p = bridge; p != home; p = p.parent_path()) EXPECT_EQ(mode_of(p), 0700u) << p;
  // Again: an existing folder is fine.
  EXPECT_TRUE(local_action::prepare_bridge_folder());
}

TEST_F(BridgePrepare, ResetsAnOpenFolderTo0700) {
  // An existing folder of the user that is too open is repaired rather than refused.
  make_dir(bridge, 0755);
  ScopedEnv env("HOME", home.string());
  ASSERT_TRUE(local_action::prepare_bridge_folder());
  EXPECT_EQ(mode_of(bridge), 0700u);
}

TEST_F(BridgePrepare, LinksAreRefusedAtEachLevel) {
  make_dir(scratch / "real", 0700);
  const fs::path levels[] = {bridge, bridge.parent_path(), home / "Library"};
  for (const fs::path& level : levels) {
    // remove_all deletes a link from the previous round without following it, so the link's target
    // has to be emptied separately below.
    fs::remove_all(home / "Library");
    // Builds the path only down to the parent, which leaves the level itself free for the link.
    make_dir(level.parent_path(), 0700);
    fs::remove_all(scratch / "real");
    make_dir(scratch / "real", 0700);
    fs::create_directory_symlink(scratch / "real", level);
    ScopedEnv env("HOME", home.string());
    EXPECT_EQ(error_of(local_action::prepare_bridge_folder()), kStorage) << level;
    // The refusal alone is not enough: nothing may have been created through the link before it
    // was noticed.
    EXPECT_TRUE(fs::is_empty(scratch / "real")) << level;
  }
}

TEST_F(BridgePrepare, ForeignFoldersAreRefused) {
  if (!is_root()) GTEST_SKIP() << "needs root to hand folders to another user";
  make_dir(bridge, 0700);
  own(bridge, kOther);
  ScopedEnv env("HOME", home.string());
  EXPECT_EQ(error_of(local_action::prepare_bridge_folder()), kStorage);
  // With the bridge folder root's again, the mode of the home is the only thing left to refuse.
  // The folders above the bridge are therefore checked too.
  own(bridge, 0);
  ASSERT_EQ(::chmod(home.c_str(), 0770), 0);  // a group-writable home
  EXPECT_EQ(error_of(local_action::prepare_bridge_folder()), kStorage);
}

TEST(BridgeDeviceId, TheMachineId) {
  auto id = local_action::device_id();
  std::string expected;
  {
    std::ifstream in("/etc/machine-id");
    // getline drops the line end, so the expected id is the bare text. If the file cannot be
    // opened the string stays empty, and the test is skipped.
    std::getline(in, expected);
  }
  if (expected.empty()) GTEST_SKIP() << "no /etc/machine-id here";
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, expected);
}

}  // namespace
}  // namespace native_auth
