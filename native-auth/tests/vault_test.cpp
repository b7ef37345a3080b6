// The token vault on the credential store (the in-memory store with every
// failure it can give), the service name of a sealed program in its bundle,
// and the vault lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <plist/plist.h>

#include "host/seal.h"
#include "native_auth/vault.h"
#include "host/credential_store.h"
#include "host/temp_dir.h"
#include "lone_fork.h"

namespace native_auth {
namespace {

// The stored token pair: both written and accepted forms.
TEST(StoredCredentials, AcceptedForms) {
  // Twenty letters after the prefix make a token that passes as well formed, so the cases below
  // differ only in how the text wraps the two.
  const std::string a = std::string(kAccessTokenPrefix) + std::string(20, 'a');
  const std::string r = std::string(kRefreshTokenPrefix) + std::string(20, 'r');
  struct Case {
    std::string text;
    bool ok;
  };
  // The object form takes its members in either order and white space around it. The array form
  // depends on position, access token first, so the same two tokens swapped are refused. A third
  // element, an unknown, repeated or missing member, a token that is too short and bytes after the
  // closing brace are each refused too.
  const Case cases[] = {
      {R"({"access":")" + a + R"(","refresh":")" + r + R"("})", true},
      {R"( {"refresh":")" + r + R"(","access":")" + a + R"("} )", true},
      {R"([")" + a + R"(",")" + r + R"("])", true},
      {R"([")" + r + R"(",")" + a + R"("])", false},
      {R"([")" + a + R"(",")" + r + R"(","x"])", false},
      {R"({"access":")" + a + R"(","refresh":")" + r + R"(","x":"y"})", false},
      {R"({"access":")" + a + R"(","access":")" + a + R"(","refresh":")" + r + R"("})", false},
      {R"({"access":")" + a + R"("})", false},
      {R"({"access":")" + a + R"(","refresh":"short"})", false},
      {R"({"access":")" + a + R"(","refresh":")" + r + R"("}x)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_stored(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text;
    // Every refusal gives the same error, so a caller cannot tell an empty text from a malformed
    // one.
    if (!parsed) {
      EXPECT_EQ(parsed.error(), Error::StorageUnavailable);
    }
  }
  Credentials pair{Secret(a), Secret(r)};
  // The writer has one form only: the object, access first, no white space. The first case above
  // shows that the parser takes this form back.
  EXPECT_EQ(host::view(write_stored(pair)), R"({"access":")" + a + R"(","refresh":")" + r + R"("})");
}

TEST(StoredCredentials, SizeLimit) {
  // Padding with white space to exactly 16,384 bytes is accepted; one more is not.
  const std::string a = std::string(kAccessTokenPrefix) + std::string(20, 'a');
  const std::string r = std::string(kRefreshTokenPrefix) + std::string(20, 'r');
  std::string text = R"({"access":")" + a + R"(","refresh":")" + r + R"("})";
  // The padding fills whatever the JSON leaves of 16,384 bytes. White space after the object is
  // legal, so the length alone decides both results.
  text += std::string(16384 - text.size(), ' ');
  EXPECT_TRUE(parse_stored(text));
  text += ' ';
  EXPECT_EQ(parse_stored(text).error(), Error::StorageUnavailable);
}

// The stored pending refresh: written and accepted forms.
TEST(StoredPendingRefresh, AcceptedForms) {
  // Both values are 43 characters long, the length of 32 bytes in URL-safe base64 without padding.
  // The underscore and the hyphen are the two characters in which that alphabet differs from the
  // ordinary one, so each is tried once, at an end of a value.
  const std::string d = std::string(42, 'd') + "_";
  const std::string i = "-" + std::string(42, 'i');
  struct Case {
    std::string text;
    bool ok;
  };
  // The cases with '=' and '+' drop one character before adding one, so the length stays 43 and
  // only the alphabet can refuse them. The long case is valid JSON of 115 bytes followed by 1,024
  // spaces, 1,139 in all, so its size refuses it. Unlike the token pair, this entry has no array
  // form.
  const Case cases[] = {
      {R"({"digest":")" + d + R"(","request_id":")" + i + R"("})", true},
      {" {\"request_id\":\"" + i + "\",\n\"digest\":\"" + d + "\"} ", true},
      {R"({"digest":")" + d + R"("})", false},
      {R"({"digest":")" + d + R"(","request_id":")" + i + R"(","x":"y"})", false},
      {R"({"digest":")" + d + R"(","digest":")" + d + R"(","request_id":")" + i + R"("})", false},
      {R"({"digest":")" + d + R"(","request_id":")" + i + R"(x"})", false},   // 44 characters
      {R"({"digest":")" + d.substr(1) + R"(","request_id":")" + i + R"("})", false},  // 42
      {R"({"digest":")" + d + R"(","request_id":")" + i.substr(1) + R"(="})", false},  // padding
      {R"({"digest":")" + d + R"(","request_id":")" + i.substr(1) + R"(+"})", false},  // not URL-safe
      {R"({"digest":")" + d + R"(","request_id":1})", false},
      {R"([")" + d + R"(",")" + i + R"("])", false},
      {"{\"digest\":\"" + d + "\",\"request_id\":\"" + i + "\"}" + std::string(1024, ' '), false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_pending(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text;
    if (parsed) {
      // Whichever order the members came in, each value must land in its own field unchanged.
      EXPECT_EQ(host::view(parsed->token_digest), d);
      EXPECT_EQ(host::view(parsed->request_id), i);
    } else {
      EXPECT_EQ(parsed.error(), Error::StorageUnavailable);
    }
  }
  PendingRefresh pending{SecureString(d), SecureString(i)};
  EXPECT_EQ(host::view(write_pending(pending)), R"({"digest":")" + d + R"(","request_id":")" + i + R"("})");
}

TEST(ServiceName, AcceptedIdentifiers) {
  // The last part of the identifier is carried over to the end of the service name, so each
  // application gets a vault entry of its own.
  EXPECT_EQ(*macos_vault::service_for_identifier("com.tovana.desktop"), "com.tovana.native-auth.v2.desktop");
  EXPECT_EQ(*macos_vault::service_for_identifier("com.tovana.photo"), "com.tovana.native-auth.v2.photo");
  EXPECT_EQ(*macos_vault::service_for_identifier("com.tovana.anything"), "com.tovana.native-auth.v2.anything");
  // The match is exact: a capital letter, one more letter after an accepted name, an empty or
  // missing last part, another first part and a trailing space are all refused. The error is
  // Untrusted, not a storage error.
  for (std::string_view bad : {"com.tovana.Desktop", "com.tovana.photos", "com.tovana.", "com.tovana",
                               "org.tovana.desktop", "com.tovana.desktop ", ""}) {
    auto name = macos_vault::service_for_identifier(bad);
    ASSERT_FALSE(name) << bad;
    EXPECT_EQ(name.error(), Error::Untrusted);
  }
}


using Op = host::MemoryCredentialStore::Operation;
using host::CredentialError;
namespace fs = std::filesystem;

// World's settings answer with this name. Tests that go to the store directly must use it too, or
// they would look at a different entry from the vault's.
constexpr std::string_view kService = "com.tovana.native-auth.v2.desktop";

fs::path temp_root() {
  std::error_code ec;
  // Links in the temporary path are resolved here, so that tests about refused links meet only the
  // links they make themselves.
  return fs::canonical(fs::temp_directory_path(), ec);
}

// An in-memory credential store and a private home folder; no threads, so a
// test may fork.
struct World {
  World() : store(std::make_shared<host::MemoryCredentialStore>()) {
    std::error_code ec;
    home = host::TempDir::create(temp_root(), "tovana-vault-test-", ec);
    // The settings are filled in through a mutable pointer and then kept as const. A test that
    // needs other settings copies them and changes the copy, which still shares this store.
    auto s = std::make_shared<Settings>();
    s->store = store;
    // This stands in for the bundle lookup, which refuses the test program because it does not run
    // from a bundle.
    s->service_name = [] { return Result<std::string>(std::string(kService)); };
    s->home = home.path().string();
    settings = std::move(s);
  }
  // This must be the folder that the library derives from home. Some tests take the lock by folder
  // and then wait for it by settings, and the two exclude each other only when they reach the same
  // file.
  std::string lock_folder() const { return (home.path() / "Library/Application Support/Tovana/NativeAuth").string(); }
  std::optional<std::string> stored() const {
    host::SecretText text;
    // This goes past the vault to the raw text of the pair's entry. Any store error reads as
    // nothing stored, so a failure set on load has to be lifted before calling this.
    if (store->load(kService, "tovana-suite-app", text) != host::CredentialError::none) return std::nullopt;
    return std::string(text.data(), text.size());
  }
  std::shared_ptr<host::MemoryCredentialStore> store;
  host::TempDir home;
  std::shared_ptr<const Settings> settings;
};

const std::string kA = std::string(kAccessTokenPrefix) + std::string(20, 'a');
const std::string kR = std::string(kRefreshTokenPrefix) + std::string(20, 'r');

Credentials pair() { return Credentials{Secret(kA), Secret(kR)}; }

TEST(OsVaultMemory, RoundTripAndClear) {
  World world;
  OsVault vault(world.settings);
  auto empty = vault.load();
  ASSERT_TRUE(empty);
  // A store without an entry is a success with no value inside, not an error, so the outer and the
  // inner result are checked separately.
  EXPECT_FALSE(empty->has_value());
  ASSERT_TRUE(vault.save(pair()));
  EXPECT_EQ(*world.stored(), R"({"access":")" + kA + R"(","refresh":")" + kR + R"("})");
  auto loaded = vault.load();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->access.view(), kA);
  EXPECT_EQ((*loaded)->refresh.view(), kR);
  EXPECT_TRUE(vault.clear());
  // The second clear finds nothing to remove and still succeeds, so callers need not check first
  // whether a pair is stored.
  EXPECT_TRUE(vault.clear());
  EXPECT_FALSE(world.stored());
  // The store's own user-interaction switch is back on after each operation.
  EXPECT_TRUE(host::user_interaction_allowed());
}

TEST(OsVaultMemory, EveryStoreFailure) {
  struct Case {
    Op op;
    CredentialError failure;
    Error expected;
  };
  // Only access_denied keeps an error of its own; the other failures become StorageUnavailable.
  // The failure not_found is tried on store alone, since for load and remove a missing entry is an
  // ordinary outcome.
  const Case cases[] = {
      {Op::load, CredentialError::access_denied, Error::VaultAccessDenied},
      {Op::load, CredentialError::unusable, Error::StorageUnavailable},
      {Op::load, CredentialError::other, Error::StorageUnavailable},
      {Op::store, CredentialError::access_denied, Error::VaultAccessDenied},
      {Op::store, CredentialError::unusable, Error::StorageUnavailable},
      {Op::store, CredentialError::other, Error::StorageUnavailable},
      {Op::store, CredentialError::not_found, Error::StorageUnavailable},
      {Op::remove, CredentialError::access_denied, Error::VaultAccessDenied},
      {Op::remove, CredentialError::unusable, Error::StorageUnavailable},
      {Op::remove, CredentialError::other, Error::StorageUnavailable},
  };
  for (const auto& c : cases) {
    World world;
    OsVault vault(world.settings);
    // The pair is saved before the failure is switched on, so that there is an entry which the
    // failing operation could wrongly remove.
    ASSERT_TRUE(vault.save(pair()));
    world.store->fail(c.op, c.failure);
    // Cancelled is not expected by any case, so a result that was left unset cannot pass by
    // chance.
    Error got = Error::Cancelled;
    switch (c.op) {
      case Op::load: got = vault.load().error(); break;
      case Op::store: got = vault.save(pair()).error(); break;
      case Op::remove: got = vault.clear().error(); break;
    }
    EXPECT_EQ(got, c.expected) << static_cast<int>(c.op) << " " << host::credential_error_name(c.failure);
    // The failure is lifted first because stored() itself loads from the store and would otherwise
    // report nothing in the load cases.
    world.store->fail(c.op, CredentialError::none);
    EXPECT_TRUE(world.stored());  // nothing removed by a failure
  }
}

TEST(OsVaultMemory, LockedStoreIsAccessDenied) {
  World world;
  OsVault vault(world.settings);
  ASSERT_TRUE(vault.save(pair()));
  // Locking affects all three operations at once, whereas fail() sets one operation at a time.
  world.store->set_locked(true);
  EXPECT_EQ(vault.load().error(), Error::VaultAccessDenied);
  EXPECT_EQ(vault.save(pair()).error(), Error::VaultAccessDenied);
  EXPECT_EQ(vault.clear().error(), Error::VaultAccessDenied);
  world.store->set_locked(false);
  // After unlocking, the same vault object works again, so a refusal leaves no lasting state in
  // it.
  EXPECT_TRUE(vault.load());
}

TEST(OsVaultMemory, UnreadableStoredValueIsStorageUnavailableAndKept) {
  World world;
  OsVault vault(world.settings);
  // The values are written straight into the store, because save() would refuse such a pair. The
  // last one is 16,385 bytes, one over the limit that SizeLimit checks.
  for (const std::string& bad : {std::string("not json"), R"({"access":")" + kA + R"("})",
                                 R"({"access":"at.short","refresh":")" + kR + R"("})", std::string(16385, ' ')}) {
    ASSERT_EQ(world.store->store(kService, "tovana-suite-app", bad), CredentialError::none);
    EXPECT_EQ(vault.load().error(), Error::StorageUnavailable);
    // A failed load must neither delete nor rewrite the entry.
    EXPECT_EQ(*world.stored(), bad);
  }
}

// The pending refresh lives in an entry of its own beside the pair, whose
// entry keeps the form every build reads.
TEST(OsVaultMemory, PendingRefreshBesideThePair) {
  World world;
  OsVault vault(world.settings);
  ASSERT_TRUE(vault.save(pair()));
  const std::string d(43, 'd');
  const std::string i(43, 'i');
  auto none = vault.load_pending();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(vault.save_pending(PendingRefresh{SecureString(d), SecureString(i)}));
  // The pair's text is compared byte for byte, to show that saving a pending refresh adds nothing
  // to it.
  EXPECT_EQ(*world.stored(), R"({"access":")" + kA + R"(","refresh":")" + kR + R"("})");
  host::SecretText text;
  ASSERT_EQ(world.store->load(kService, kPendingRefreshAccount, text), CredentialError::none);
  EXPECT_EQ(host::view(text), R"({"digest":")" + d + R"(","request_id":")" + i + R"("})");
  auto loaded = vault.load_pending();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ(host::view((*loaded)->token_digest), d);
  EXPECT_EQ(host::view((*loaded)->request_id), i);

  // Something else in its place counts as no pending refresh.
  ASSERT_EQ(world.store->store(kService, kPendingRefreshAccount, "not json"), CredentialError::none);
  // This differs on purpose from the pair: an unreadable pair is an error, while an unreadable
  // pending refresh is a success with no value.
  auto unreadable = vault.load_pending();
  ASSERT_TRUE(unreadable);
  EXPECT_FALSE(unreadable->has_value());

  // Only well-formed values are stored.
  EXPECT_EQ(vault.save_pending(PendingRefresh{SecureString(d), SecureString("short")}).error(),
            Error::InvalidRequest);
  // The three calls are the pair, the good pending refresh and the direct write of "not json". The
  // refused save is not among them, so it was stopped before it reached the store.
  EXPECT_EQ(world.store->calls(Op::store), 3u);

  // Removing it leaves the pair; removing the pair leaves it.
  ASSERT_TRUE(vault.save_pending(PendingRefresh{SecureString(d), SecureString(i)}));
  ASSERT_TRUE(vault.clear_pending());
  // As with the pair, clearing twice succeeds.
  EXPECT_TRUE(vault.clear_pending());
  EXPECT_FALSE(vault.load_pending()->has_value());
  EXPECT_TRUE(world.stored());
  ASSERT_TRUE(vault.save_pending(PendingRefresh{SecureString(d), SecureString(i)}));
  ASSERT_TRUE(vault.clear());
  // The two entries have separate lifetimes: clear() does not end a pending refresh, so a caller
  // that wants both gone must call both.
  EXPECT_TRUE(vault.load_pending()->has_value());

  // Store failures map as for the pair.
  world.store->fail(Op::load, CredentialError::access_denied);
  EXPECT_EQ(vault.load_pending().error(), Error::VaultAccessDenied);
  world.store->fail(Op::store, CredentialError::other);
  // The values are well formed here; otherwise the answer would be InvalidRequest and the store's
  // failure would not be reached.
  EXPECT_EQ(vault.save_pending(PendingRefresh{SecureString(d), SecureString(i)}).error(),
            Error::StorageUnavailable);
  world.store->fail(Op::remove, CredentialError::unusable);
  EXPECT_EQ(vault.clear_pending().error(), Error::StorageUnavailable);
}

TEST(OsVaultMemory, InvalidPairIsNotSaved) {
  World world;
  OsVault vault(world.settings);
  // A bad pair gives InvalidReply, while a bad pending refresh gives InvalidRequest. The count of
  // zero below shows that the pair is checked before the store is touched.
  EXPECT_EQ(vault.save(Credentials{Secret(kA), Secret("rt.short")}).error(), Error::InvalidReply);
  EXPECT_EQ(world.store->calls(Op::store), 0u);
}

TEST(OsVaultMemory, ServiceNameAndStoreFailures) {
  World world;
  // The copy keeps the same store, so the call counter of world.store also covers the vault built
  // from it.
  auto untrusted = std::make_shared<Settings>(*world.settings);
  untrusted->service_name = [] { return Result<std::string>(Error::Untrusted); };
  OsVault a(untrusted);
  // An error from the service name lookup comes out of each operation unchanged.
  EXPECT_EQ(a.load().error(), Error::Untrusted);
  EXPECT_EQ(a.save(pair()).error(), Error::Untrusted);
  EXPECT_EQ(a.clear().error(), Error::Untrusted);

  auto no_store = std::make_shared<Settings>(*world.settings);
  // A missing store is reported as an ordinary error by the vault, so settings without one do not
  // crash it.
  no_store->store = nullptr;
  OsVault b(no_store);
  EXPECT_EQ(b.load().error(), Error::StorageUnavailable);
  // No load was counted for the vault with the untrusted name either: the name is settled before
  // the store is asked.
  EXPECT_EQ(world.store->calls(Op::load), 0u);
}

// A program outside a bundle cannot use the vault: the test program itself.
TEST(OsVaultMemory, RunningProgramOutsideABundleIsUntrusted) {
  EXPECT_EQ(macos_vault::service().error(), Error::Untrusted);
  World world;
  auto own = std::make_shared<Settings>(*world.settings);
  // The real lookup is put in place of World's fixed answer, so the refusal runs the whole way
  // from the running program through the vault.
  own->service_name = [] { return macos_vault::service(); };
  OsVault vault(own);
  EXPECT_EQ(vault.load().error(), Error::Untrusted);
  EXPECT_EQ(vault.save(pair()).error(), Error::Untrusted);
  EXPECT_EQ(vault.clear().error(), Error::Untrusted);
  EXPECT_EQ(world.store->calls(Op::load), 0u);
}

// A bundle-shaped tree with a sealed program, built in a private folder.
struct Bundle {
  Bundle() {
    std::error_code ec;
    root = host::TempDir::create(temp_root(), "tovana-bundle-test-", ec);
    std::array<std::uint8_t, 32> seed{};
    // The seed is fixed, so each run signs with the same key. The bytes run 1, 8, 15 and so on up
    // to 31 * 7 + 1 = 218, which still fits in one byte.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    signer = host::SealSigner::from_seed(seed);
    // This is host::World, not the World of these tests. It carries the key and the team that a
    // seal must match for the program to be accepted.
    world.seal_key = signer.public_key();
    world.team_id = "TEAM123456";
    contents = root.path() / "Tovana Desktop.app" / "Contents";
    fs::create_directories(contents / "MacOS");
    program = contents / "MacOS" / "tovana-desktop";
    write(program, "program bytes");
    // The constructor leaves a complete bundle that is not yet sealed; each test calls seal()
    // itself, or leaves it out to test exactly that.
    info("com.tovana.desktop");
  }
  static void write(const fs::path& p, const std::string& text) {
    // The old content is cut off first, so a shorter text leaves no tail of the longer one behind.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The seal is made over the program file, so a test may call this before or after seal() and
  // change the identifier without sealing again.
  void info(const std::string& identifier) {
    write(contents / "Info.plist",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
              identifier + "</string></dict></plist>\n");
  }
  // The seal call gives back an error value that is false on success, hence ASSERT_FALSE.
  void seal() { ASSERT_FALSE(host::seal_program(program, signer, world.team_id)); }
  // The lookup runs afresh on each call with the current path, key and team, so changes made to
  // the fields after construction take effect.
  Result<std::string> service() const { return macos_vault::service_for_program(program.string(), world); }

  host::TempDir root;
  host::SealSigner signer;
  host::World world;
  fs::path contents;
  fs::path program;
};

TEST(ServiceForProgram, SealedProgramInItsBundle) {
  Bundle b;
  b.seal();
  auto name = b.service();
  ASSERT_TRUE(name) << error_name(name.error());
  EXPECT_EQ(*name, "com.tovana.native-auth.v2.desktop");
  // Nothing is remembered from the first lookup: the new identifier gives the new name on the next
  // call.
  b.info("com.tovana.film");
  EXPECT_EQ(*b.service(), "com.tovana.native-auth.v2.film");
}

TEST(ServiceForProgram, RefusesEveryBrokenBundle) {
  struct Case {
    const char* name;
    std::function<void(Bundle&)> spoil;
  };
  // Each case starts from a good bundle and breaks one thing, so the refusal can be traced to it.
  // "No seal" does nothing because the constructor does not seal. "Other team" signs with the
  // right key, and "seal by another key" names the right team.
  const Case cases[] = {
      {"no seal", [](Bundle&) {}},
      {"changed program", [](Bundle& b) { b.seal(); Bundle::write(b.program, "other bytes"); }},
      {"seal by another key", [](Bundle& b) {
         std::array<std::uint8_t, 32> seed{};
         seed.fill(9);
         ASSERT_FALSE(host::seal_program(b.program, host::SealSigner::from_seed(seed), b.world.team_id));
       }},
      {"other team", [](Bundle& b) { ASSERT_FALSE(host::seal_program(b.program, b.signer, "OTHERTEAM1")); }},
      {"identifier letter case", [](Bundle& b) { b.seal(); b.info("com.tovana.Desktop"); }},
      {"identifier extra letter", [](Bundle& b) { b.seal(); b.info("com.tovana.photos"); }},
      {"identifier empty suffix", [](Bundle& b) { b.seal(); b.info("com.tovana."); }},
      {"no Info.plist", [](Bundle& b) { b.seal(); fs::remove(b.contents / "Info.plist"); }},
      {"not a dictionary", [](Bundle& b) {
         b.seal();
         Bundle::write(b.contents / "Info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
       }},
      {"identifier not a string", [](Bundle& b) {
         b.seal();
         Bundle::write(b.contents / "Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><integer>1</integer></dict></plist>");
       }},
      {"garbage", [](Bundle& b) { b.seal(); Bundle::write(b.contents / "Info.plist", "garbage"); }},
      {"too large", [](Bundle& b) {
         b.seal();
         // This is 1,048,577 bytes, one more than 1 MiB.
         Bundle::write(b.contents / "Info.plist", std::string(1048577, ' '));
       }},
      {"Info.plist a link", [](Bundle& b) {
         b.seal();
         // The real file keeps its valid content and only moves out of the way, so the link is the
         // one thing left to refuse.
         fs::rename(b.contents / "Info.plist", b.root.path() / "real.plist");
         fs::create_symlink(b.root.path() / "real.plist", b.contents / "Info.plist");
       }},
      {"Contents a link", [](Bundle& b) {
         b.seal();
         // The whole folder is moved and a link takes its place. The program and Info.plist can
         // still be reached by the same paths, so only the link itself can cause the refusal.
         const fs::path moved = b.root.path() / "elsewhere";
         fs::rename(b.contents, moved);
         fs::create_symlink(moved, b.contents);
         b.program = b.contents / "MacOS" / "tovana-desktop";
       }},
  };
  for (const auto& c : cases) {
    // A new bundle for each case keeps one case's damage out of the next.
    Bundle b;
    c.spoil(b);
    auto name = b.service();
    ASSERT_FALSE(name) << c.name;
    EXPECT_EQ(name.error(), Error::Untrusted) << c.name;
  }
}

TEST(ServiceForProgram, AcceptsABinaryPropertyList) {
  Bundle b;
  b.seal();
  // bplist00 with one dictionary {CFBundleIdentifier: com.tovana.deck}, written by libplist.
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.tovana.deck"));
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &data, &length);
  // The length is passed because a binary property list can hold zero bytes, at which a plain C
  // string would end.
  Bundle::write(b.contents / "Info.plist", std::string(data, length));
  // The buffer was allocated by libplist and belongs to the caller. Freeing the dictionary below
  // also frees the string node, which the dictionary took over.
  free(data);
  plist_free(dict);
  EXPECT_EQ(*b.service(), "com.tovana.native-auth.v2.deck");
}

// --- The vault lock.

TEST(VaultLock, FolderFromHome) {
  Settings s;
  s.home = "/home/someone";
  EXPECT_EQ(*vault::lock_directory(s), "/home/someone/Library/Application Support/Tovana/NativeAuth");
  s.home = "";
  EXPECT_EQ(vault::lock_directory(s).error(), Error::StorageUnavailable);
  // lock_directory refuses only an empty home and otherwise joins the paths. A relative folder
  // gets through it and is refused when the lock is taken.
  s.home = "relative/home";
  auto folder = vault::lock_directory(s);
  ASSERT_TRUE(folder);
  EXPECT_EQ(VaultLock::at(*folder).error(), Error::StorageUnavailable);
  EXPECT_EQ(VaultLock::open_at("").error(), Error::StorageUnavailable);
}

TEST(VaultLock, CreatesPrivateFolderAndFile) {
  World world;
  ::umask(022);
  auto lock = VaultLock::at(world.lock_folder());
  ASSERT_TRUE(lock);
  struct stat st {};
  ASSERT_EQ(::stat(world.lock_folder().c_str(), &st), 0);
  // With the umask of 022 set above, a folder made with the usual 0777 would come out as 0755.
  // Getting 0700 shows that the library asks for the private mode itself.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((world.lock_folder() + "/session.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two holders in one process exclude each other.
  EXPECT_EQ(VaultLock::at(world.lock_folder()).error(), Error::StorageUnavailable);
  // The two calls report a busy lock differently: at() returns an error, while try_at() succeeds
  // with no lock inside, so a caller can tell busy from broken.
  auto attempt = VaultLock::try_at(world.lock_folder());
  ASSERT_TRUE(attempt);
  EXPECT_FALSE(attempt->has_value());
}

TEST(VaultLock, RefusesLinksAndNonFiles) {
  World world;
  const fs::path home = world.home.path();
  const fs::path target = home / "target";
  fs::create_directories(target);

  // A link at each level of the folder path.
  const fs::path levels[] = {home / "Library", home / "Library/Application Support",
                             home / "Library/Application Support/Tovana",
                             home / "Library/Application Support/Tovana/NativeAuth"};
  for (const fs::path& level : levels) {
    // The link of the previous round goes with the tree. Removing a link does not touch what it
    // points to, so target survives and can be checked again.
    fs::remove_all(home / "Library");
    // The levels above the link are real folders, so each round tests the link at one depth only.
    fs::create_directories(level.parent_path());
    fs::create_symlink(target, level);
    EXPECT_EQ(VaultLock::at(world.lock_folder()).error(), Error::StorageUnavailable) << level;
    EXPECT_TRUE(fs::is_empty(target)) << level;  // nothing created behind the link
  }

  fs::remove_all(home / "Library");
  fs::create_directories(world.lock_folder());
  // A folder in the place of the lock file must be refused, although the path exists and could be
  // opened.
  fs::create_directory(world.lock_folder() + "/session.lock");
  EXPECT_EQ(VaultLock::at(world.lock_folder()).error(), Error::StorageUnavailable);
  fs::remove(world.lock_folder() + "/session.lock");
  // The link points to a file that does not exist. An open that followed it with permission to
  // create would make that file, which the last check rules out.
  fs::create_symlink(target / "file", world.lock_folder() + "/session.lock");
  EXPECT_EQ(VaultLock::at(world.lock_folder()).error(), Error::StorageUnavailable);
  EXPECT_FALSE(fs::exists(target / "file"));
}

// A child process holds the lock until the parent tells it to let go. It
// takes the lock through the library, so it is forked only while no other
// thread runs.
class ChildHolder {
 public:
  explicit ChildHolder(const std::string& folder) {
    // Two pipes, one for each direction: through up the child reports whether it got the lock,
    // through down the parent tells it to let go.
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) std::abort();
    pid_ = host_test::lone_fork("a vault lock holder");
    // Without a child there is nothing to wait for: holding() stays false and the test's own
    // assertion reports it.
    if (pid_ < 0) {
      for (const int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);
      return;
    }
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      // The lock lives in this local variable, so the child holds it for as long as it stays
      // blocked in the read below.
      auto lock = VaultLock::at(folder);
      char ok = lock ? 'y' : 'n';
      (void)!::write(up[1], &ok, 1);
      // The read ends on a byte or when the last write end closes. The child closed its own copy
      // of that end above, so it also goes away if the parent dies without a word.
      char go;
      (void)!::read(down[0], &go, 1);
      ::_exit(0);  // the lock is released with the process's descriptors
    }
    ::close(up[1]);
    ::close(down[0]);
    release_fd_ = down[1];
    // If the child ends before it reports, the read returns without a byte and this zero stays,
    // which counts as not holding.
    char ok = 0;
    (void)!::read(up[0], &ok, 1);
    ::close(up[0]);
    holding_ = ok == 'y';
  }
  ~ChildHolder() {
    // The release must come before waitpid: the child exits only after it is told to, so waiting
    // first would block for good.
    release();
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  bool holding() const { return holding_; }
  void release() {
    // Setting the descriptor to -1 makes a second call do nothing, so the test can release early
    // and the destructor can call this again.
    if (release_fd_ >= 0) {
      (void)!::write(release_fd_, "x", 1);
      ::close(release_fd_);
      release_fd_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool holding_ = false;
};

TEST(VaultLock, ForkedHolderExcludesAndWaitFollowsRelease) {
  World world;
  ASSERT_TRUE(VaultLock::open_at(world.lock_folder()));
  // The child is forked before the first std::async below, because lone_fork needs a process
  // without other threads.
  ChildHolder child(world.lock_folder());
  ASSERT_TRUE(child.holding());

  // The child holds the lock until it is told to let go, so a refusal that
  // arrives while it still holds is one that did not wait for the holder.
  // The limit only keeps a call that waits from hanging the test: the
  // child is let go then, which ends such a wait.
  auto refused = std::async(std::launch::async, [&] { return VaultLock::at(world.lock_folder()).error(); });
  if (refused.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the attempt waited for the holder";
    child.release();
  }
  EXPECT_EQ(refused.get(), Error::StorageUnavailable);

  std::atomic<bool> cancel{false};
  auto waiting = std::async(std::launch::async, [&] {
    auto lock = VaultLock::acquire_wait(*world.settings, cancel);
    // The time is taken in the waiting thread right after the lock is there, so a late wake-up of
    // the main thread does not count towards it.
    return std::make_pair(lock.ok(), std::chrono::steady_clock::now());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // By now 200 ms have passed, about eight tries of 25 ms, and the waiter must still be trying.
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The clock is read before the release, so the measured span covers all of it and cannot come
  // out negative.
  const auto released = std::chrono::steady_clock::now();
  child.release();
  auto [ok, acquired] = waiting.get();
  EXPECT_TRUE(ok);
  // The wait tries again every 25 ms; one that tried only at its end would
  // have the lock 10 s after it started. Half of that is a margin that a
  // loaded machine does not eat.
  EXPECT_LT(acquired - released, std::chrono::seconds(5));
}

TEST(VaultLock, WaitHonoursCancel) {
  World world;
  // This lock is held to the end of the test, so the flag is the only thing that can end the wait
  // early.
  auto held = VaultLock::at(world.lock_folder());
  ASSERT_TRUE(held);
  std::atomic<bool> cancel{false};
  auto waiting = std::async(std::launch::async, [&] {
    auto lock = VaultLock::acquire_wait(*world.settings, cancel);
    // Success is turned into an empty optional, which equals no error, so a wrongly acquired lock
    // fails the comparison below.
    return std::make_pair(lock.ok() ? std::optional<Error>{} : lock.error(), std::chrono::steady_clock::now());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto cancelled = std::chrono::steady_clock::now();
  cancel = true;
  auto [error, ended] = waiting.get();
  // Cancelled, not given up: the flag was seen before the wait's 10 s
  // passed. Seen within one 25 ms step; 5 s leaves a loaded machine room.
  EXPECT_EQ(error, Error::Cancelled);
  EXPECT_LT(ended - cancelled, std::chrono::seconds(5));
  // A flag set before the wait ends it at once.
  EXPECT_EQ(VaultLock::acquire_wait(*world.settings, cancel).error(), Error::Cancelled);
}

TEST(VaultLock, WaitGivesUpAfterTenSeconds) {
  World world;
  auto held = VaultLock::at(world.lock_folder());
  ASSERT_TRUE(held);
  std::atomic<bool> cancel{false};
  const auto started = std::chrono::steady_clock::now();
  // The flag stays false and the lock is not given up, so only the time limit can end this call.
  // The error is StorageUnavailable, which sets it apart from a cancelled wait.
  EXPECT_EQ(VaultLock::acquire_wait(*world.settings, cancel).error(), Error::StorageUnavailable);
  const auto took = std::chrono::steady_clock::now() - started;
  // Ten seconds of waiting at least; the last try comes at most one 25 ms
  // step late, and a loaded machine may wake the waiter later still.
  EXPECT_GE(took, std::chrono::milliseconds(9900));
  // The upper bound is loose on purpose; it only has to catch a wait that goes on far beyond its
  // limit.
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
}  // namespace native_auth
