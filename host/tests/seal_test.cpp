/*
 * Exercises Ed25519 seals, from the signed message up to sealed programs and bundles on disk. The
 * early tests work in memory: a signer built from a seed signs a kind, a team and a digest, and
 * the result is verified, written as text and parsed back. The later ones seal files in a scratch
 * folder, then alter one thing at a time and expect a specific SealCheck result. Where a local
 * world is configured, its seed file is also checked against the key compiled into the program.
 */
#include "host/seal.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "host/files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using host::Digest;
using host::SealCheck;
using host::SealKind;
using host_test::Scratch;

// RFC 8032, Ed25519 test 1.
constexpr std::array<std::uint8_t, 32> kRfcSeed = {
    0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
    0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
// Public half of kRfcSeed. The signer tests compare against it, whether the seed comes from the
// array or from a hex file.
constexpr host::SealPublicKey kRfcPublic = {
    0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
    0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};

// Stands in for a real hash: every byte is c, so digest_of('a') and digest_of('b') differ at each
// position.
Digest digest_of(char c) {
  Digest d{};
  d.fill(static_cast<std::uint8_t>(c));
  return d;
}

// Gives a new key on each call, so a test that needs the same key for signing and verifying must
// keep the returned signer.
host::SealSigner random_signer() {
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  return host::SealSigner::from_seed(seed);
}

TEST(Seal, SignerFromSeedDerivesTheStandardKey) {
  const host::SealSigner signer = host::SealSigner::from_seed(kRfcSeed);
  ASSERT_TRUE(signer);
  EXPECT_EQ(signer.public_key(), kRfcPublic);
}

TEST(Seal, MessageIsDomainSeparated) {
  // The expected bytes are built by hand, so a change to the layout fails here even if signing and
  // verifying still agree with each other. The zero byte after each text field fixes where it
  // ends; without it, "ab" then "c" would give the same bytes as "a" then "bc".
  const Digest digest = digest_of('\x01');
  std::vector<std::uint8_t> expected;
  for (char c : std::string("tovana-seal-v1")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0);
  for (char c : std::string("bundle")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0);
  for (char c : std::string("TEAM123456")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0);
  expected.insert(expected.end(), digest.begin(), digest.end());
  EXPECT_EQ(host::seal_message(SealKind::bundle, "TEAM123456", digest), expected);
  // Only the kind differs here, which shows that it is part of the signed bytes.
  EXPECT_NE(host::seal_message(SealKind::program, "TEAM123456", digest), expected);
}

TEST(Seal, VerifiesOnlyTheExactKindTeamDigestAndKey) {
  const host::SealSigner signer = random_signer();
  const host::SealSigner stranger = random_signer();
  const Digest digest = digest_of('a');
  const host::Seal seal = signer.sign(SealKind::bundle, "TEAM123456", digest);
  EXPECT_TRUE(host::verify_seal(seal, SealKind::bundle, "TEAM123456", digest, signer.public_key()));

  host::Seal flipped = seal;
  // Flips the lowest bit of one byte, the smallest possible damage to a signature.
  flipped.signature[10] ^= 0x01;
  host::Seal relabelled = seal;  // the same signature presented as a program seal
  relabelled.kind = SealKind::program;
  struct Case {
    const char* what;
    host::Seal seal;
    SealKind kind;
    std::string team;
    Digest digest;
    host::SealPublicKey key;
  };
  // The first check above passes with the unmodified values, so a refusal below comes from the
  // change its row names. In the relabelled row the seal's own kind agrees with the expected one,
  // which leaves the signature as the only thing that can give it away.
  const Case cases[] = {
      {"other kind expected", seal, SealKind::program, "TEAM123456", digest, signer.public_key()},
      {"relabelled kind", relabelled, SealKind::program, "TEAM123456", digest, signer.public_key()},
      {"other team", seal, SealKind::bundle, "TEAM654321", digest, signer.public_key()},
      {"other digest", seal, SealKind::bundle, "TEAM123456", digest_of('b'), signer.public_key()},
      {"other key", seal, SealKind::bundle, "TEAM123456", digest, stranger.public_key()},
      {"all-zero key", seal, SealKind::bundle, "TEAM123456", digest, host::SealPublicKey{}},
      {"flipped bit", flipped, SealKind::bundle, "TEAM123456", digest, signer.public_key()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(host::verify_seal(c.seal, c.kind, c.team, c.digest, c.key)) << c.what;
  }
}

TEST(Seal, FileTextRoundTripsAndOnlyTheExactFormIsRead) {
  const host::SealSigner signer = host::SealSigner::from_seed(kRfcSeed);
  const host::Seal seal = signer.sign(SealKind::program, "ABCDEFGHJK", digest_of('z'));
  const std::string text = host::format_seal(seal);
  // A search with rfind limited to position 0 is a prefix test. The fixed text is followed by the
  // signature, whose 64 bytes take 88 base64 characters: 22 groups of four, the last ending in two
  // padding signs.
  ASSERT_EQ(text.rfind("tovana-seal 1\nkind program\nteam ABCDEFGHJK\nsignature ", 0), 0u) << text;
  ASSERT_EQ(text.size(), std::string("tovana-seal 1\nkind program\nteam ABCDEFGHJK\nsignature \n").size() + 88);
  const std::optional<host::Seal> parsed = host::parse_seal(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, SealKind::program);
  EXPECT_EQ(parsed->team_id, "ABCDEFGHJK");
  EXPECT_EQ(parsed->signature, seal.signature);

  // The label "signature " is 10 characters long, so the slice starts at the first base64
  // character and leaves out the final line feed.
  const std::string signature = text.substr(text.find("signature ") + 10, 88);
  std::string stray_padding_bits = signature;
  {
    // 64 bytes end in one byte over two characters: the low four bits of the
    // second one are padding. Setting one of them keeps the bytes but makes
    // the text non-canonical.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Index 85 is the last character before the two padding signs. For example, 'Q' has value 16
    // and becomes 'R' with value 17; both carry the same top two bits, so a lenient decoder would
    // return the same byte for either.
    const std::size_t value = alphabet.find(stray_padding_bits[85]);
    ASSERT_EQ(value & 0x0f, 0u);
    stray_padding_bits[85] = alphabet[value | 0x01];
  }
  // Near misses of the one accepted text. The header line with its line feed is 14 characters,
  // hence substr(14). The rows with a spelled-out header mostly reuse the good signature, so that
  // only the form is at fault: letter case, a character the team may not hold, an empty or
  // 65-character team, a carriage return, swapped lines, a doubled space, or base64 without its
  // padding.
  const std::string bad[] = {
      "",
      text.substr(0, text.size() - 1),                                  // no final line feed
      text + "\n",                                                      // trailing bytes
      "Tovana-seal 1\n" + text.substr(14),                              // header
      "tovana-seal 2\n" + text.substr(14),                              // version
      "tovana-seal 1\nkind Program\nteam ABCDEFGHJK\nsignature " + signature + "\n",
      "tovana-seal 1\nkind program\nteam ABC-EFGHJK\nsignature " + signature + "\n",
      "tovana-seal 1\nkind program\nteam \nsignature " + signature + "\n",
      "tovana-seal 1\nkind program\nteam ABCDEFGHJK\nsignature " + signature + "\r\n",
      "tovana-seal 1\nteam ABCDEFGHJK\nkind program\nsignature " + signature + "\n",
      "tovana-seal 1\nkind program\nteam ABCDEFGHJK\nsignature " + signature.substr(0, 86) + "\n",
      "tovana-seal 1\nkind program\nteam ABCDEFGHJK\nsignature " + stray_padding_bits + "\n",
      "tovana-seal 1\nkind  program\nteam ABCDEFGHJK\nsignature " + signature + "\n",
      "tovana-seal 1\nkind program\nteam " + std::string(65, 'A') + "\nsignature " + signature + "\n",
  };
  for (std::size_t i = 0; i < std::size(bad); ++i) EXPECT_FALSE(host::parse_seal(bad[i])) << i << ": " << bad[i];
}

TEST(Seal, ProgramSealBesideTheProgram) {
  Scratch s;
  const fs::path program = s / "tovana-desktop";
  // The literal is split because a hex escape takes as many hex digits as follow, and the E of ELF
  // would be read as one of them.
  host_test::write_file(program, std::string("\x7f" "ELF program bytes"));
  const host::SealSigner signer = random_signer();
  ASSERT_FALSE(host::seal_program(program, signer, "TEAM123456"));
  EXPECT_EQ(host::program_seal_path(program), s / "tovana-desktop.seal");
  EXPECT_EQ(host::verify_program(program, signer.public_key(), "TEAM123456"), SealCheck::valid);
  // The team gets its own result although it is also signed, so a seal made for another team can
  // be told apart from a damaged one.
  EXPECT_EQ(host::verify_program(program, signer.public_key(), "TEAM654321"), SealCheck::wrong_team);
  EXPECT_EQ(host::verify_program(program, random_signer().public_key(), "TEAM123456"), SealCheck::bad_signature);

  // One changed byte of the program breaks its seal.
  host_test::write_file(program, std::string("\x7f" "ELF program bytez"));
  EXPECT_EQ(host::verify_program(program, signer.public_key(), "TEAM123456"), SealCheck::bad_signature);
}

TEST(Seal, ProgramChecksRefuseMissingLinkedOrForeignSeals) {
  Scratch s;
  const fs::path program = s / "tool";
  host_test::write_file(program, "tool bytes");
  const host::SealSigner signer = random_signer();
  // The two failures differ: missing means the program is there without a seal, while an absent
  // program is unreadable.
  EXPECT_EQ(host::verify_program(program, signer.public_key(), "TEAM123456"), SealCheck::missing);
  EXPECT_EQ(host::verify_program(s / "absent", signer.public_key(), "TEAM123456"), SealCheck::unreadable);

  // A bundle seal over the program's digest is not a program seal.
  Digest digest{};
  ASSERT_FALSE(host::program_digest(program, digest));
  // Key, team and digest are all right here, so the kind alone decides the result.
  ASSERT_FALSE(host::write_seal(host::program_seal_path(program), signer.sign(SealKind::bundle, "TEAM123456", digest)));
  EXPECT_EQ(host::verify_program(program, signer.public_key(), "TEAM123456"), SealCheck::wrong_kind);

  // A valid seal reached through a link is not read.
  const fs::path other = s / "other";
  // Same bytes as the first program, so a refusal further down is due to the link and not to
  // different contents.
  host_test::write_file(other, "tool bytes");
  ASSERT_FALSE(host::seal_program(other, signer, "TEAM123456"));
  // The bundle seal written above has to go first, because create_symlink fails when its target
  // name is taken.
  fs::remove(host::program_seal_path(program));
  fs::create_symlink(host::program_seal_path(other), host::program_seal_path(program));
  EXPECT_EQ(host::verify_program(program, signer.public_key(), "TEAM123456"), SealCheck::unreadable);
  // Nor is a program reached through a link.
  fs::create_symlink(other, s / "linked-tool");
  // The seal is copied as a regular file, which leaves the program's own path as the only link.
  fs::copy_file(host::program_seal_path(other), s / "linked-tool.seal");
  EXPECT_EQ(host::verify_program(s / "linked-tool", signer.public_key(), "TEAM123456"), SealCheck::unreadable);

  host_test::write_file(host::program_seal_path(other), "tovana-seal 1\ngarbage\n");
  EXPECT_EQ(host::verify_program(other, signer.public_key(), "TEAM123456"), SealCheck::malformed);
}

TEST(Seal, BundleSealInsideTheBundle) {
  Scratch s;
  const fs::path bundle = s / "Tovana Photo.app";
  fs::create_directories(bundle / "Contents" / "MacOS");
  const host::SealSigner signer = random_signer();
  // A made-up digest is enough, because sealing and verifying a bundle take the tree digest from
  // the caller and do not compute it from the folder.
  const Digest tree = digest_of('t');
  EXPECT_EQ(host::verify_bundle(bundle, tree, signer.public_key(), "TEAM123456"), SealCheck::missing);
  ASSERT_FALSE(host::seal_bundle(bundle, tree, signer, "TEAM123456"));
  // The test creates only Contents/MacOS, so seal_bundle has to make the _CodeSignature folder
  // itself.
  EXPECT_TRUE(fs::is_regular_file(bundle / "Contents" / "_CodeSignature" / "seal"));
  EXPECT_EQ(host::verify_bundle(bundle, tree, signer.public_key(), "TEAM123456"), SealCheck::valid);
  // The seal text holds no digest, only kind, team and signature, so a changed tree can show up
  // only as a bad signature.
  EXPECT_EQ(host::verify_bundle(bundle, digest_of('u'), signer.public_key(), "TEAM123456"), SealCheck::bad_signature);
  // Sealing again replaces the seal.
  ASSERT_FALSE(host::seal_bundle(bundle, digest_of('u'), signer, "TEAM123456"));
  EXPECT_EQ(host::verify_bundle(bundle, digest_of('u'), signer.public_key(), "TEAM123456"), SealCheck::valid);
  // Both the space in the team and a signer without a key are refused with an error code instead
  // of producing a seal.
  EXPECT_EQ(host::seal_bundle(bundle, tree, signer, "bad team"), std::errc::invalid_argument);
  EXPECT_EQ(host::seal_bundle(bundle, tree, host::SealSigner(), "TEAM123456"), std::errc::invalid_argument);
}

TEST(Seal, SignerFromSeedFile) {
  Scratch s;
  // The bytes of kRfcSeed as 64 hex digits; the one line feed after them is accepted.
  host_test::write_file(s / "seal.seed.hex", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60\n");
  std::error_code ec;
  host::SealSigner signer = host::SealSigner::from_seed_file(s / "seal.seed.hex", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(signer.public_key(), kRfcPublic);

  // In order: too short, 64 characters but not all hex, one byte too long, and a full seed
  // followed by stray text.
  for (const std::string& bad : {std::string("9d61"), std::string("zz") + std::string(62, '0'),
                                 std::string(64, '0') + "00", std::string(64, '0') + " x"}) {
    host_test::write_file(s / "bad.hex", bad);
    EXPECT_FALSE(host::SealSigner::from_seed_file(s / "bad.hex", ec)) << bad;
    EXPECT_EQ(ec, std::errc::invalid_argument) << bad;
  }
  // The link leads to the good seed file, so it is refused for being a link and reports its own
  // error, not invalid_argument.
  fs::create_symlink(s / "seal.seed.hex", s / "link.hex");
  EXPECT_FALSE(host::SealSigner::from_seed_file(s / "link.hex", ec));
  EXPECT_EQ(ec, host::FileErrc::symlink);
}

#ifdef TOVANA_WORLD_DIR
// The local world's seed (made at configure time) and the key compiled into
// the program belong together: what the build seals, the program accepts.
TEST(Seal, TheLocalWorldsSeedMatchesItsCompiledKey) {
  const fs::path seed = fs::path(TOVANA_WORLD_DIR) / "seal.seed.hex";
  if (!fs::exists(seed)) GTEST_SKIP() << "this world has no seal seed";
  std::error_code ec;
  const host::SealSigner signer = host::SealSigner::from_seed_file(seed, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(signer.public_key(), host::world().seal_key);

  Scratch s;
  // The scratch folder itself plays the bundle below, so it needs a Contents folder to receive the
  // seal.
  fs::create_directory(s / "Contents");
  host_test::write_file(s / "program", "bytes");
  ASSERT_FALSE(host::seal_program(s / "program", signer, host::world().team_id));
  EXPECT_EQ(host::verify_program(s / "program", host::world()), SealCheck::valid);
  ASSERT_FALSE(host::seal_bundle(s.root(), digest_of('w'), signer, host::world().team_id));
  EXPECT_EQ(host::verify_bundle(s.root(), digest_of('w'), host::world()), SealCheck::valid);
}

// The build sealed this test program as it seals the hub.
TEST(Seal, TheBuildSealedThisProgram) {
  if (!fs::exists(fs::path(TOVANA_WORLD_DIR) / "seal.seed.hex")) GTEST_SKIP() << "this world has no seal seed";
  // On Linux this entry is a link to the running executable. It is resolved first because
  // verify_program does not accept a program reached through a link.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(host::verify_program(self, host::world()), SealCheck::valid) << self;
}
#endif

}  // namespace
