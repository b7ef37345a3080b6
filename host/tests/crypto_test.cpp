/*
 * Checks the SHA-256, Base64 and Ed25519 calls of host::crypto against known answers and against
 * input that must be refused. Expected values are written as hex or text and compared with what
 * the calls return; a refusal shows as an empty optional or as false. The Ed25519 cases start from
 * fixed vectors, then use libsodium's scalar and point arithmetic directly to build signatures
 * that satisfy the verification equation and must still be turned down. The tests share constant
 * data only, so their order does not matter.
 */
#include "host/crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

namespace {

using host::crypto::Base64;

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 2);
  // The first vector's message is empty and ends here: an empty vector's data pointer may be null,
  // so it is not handed to the decoder.
  if (out.empty()) {
    return out;
  }
  std::size_t size = 0;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
  // compile in a function that returns a vector.
  EXPECT_EQ(sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr), 0);
  out.resize(size);
  return out;
}

// A failed hash becomes the word "failed", which no 64-digit digest can equal, so the comparison
// fails with a readable message and no empty optional is dereferenced.
std::string digest_hex(std::string_view data) {
  auto d = host::crypto::sha256(host::bytes_of(data));
  return d ? host::crypto::to_hex(*d) : "failed";
}

// ---- SHA-256 ----

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(digest_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This message is 56 bytes long. Padding adds at least 9 more (one marker byte and an 8-byte
  // length), and 65 is over the 64-byte block, so the padding spills into a second block.
  EXPECT_EQ(digest_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, StreamedInUnevenChunks) {
  // One million "a" fed in chunks of changing sizes, across block borders.
  const std::string chunk(9973, 'a');
  host::crypto::Sha256 hash;
  std::size_t left = 1000000;
  // The sizes run 1, 8, 57, 400, 2801, 9635 and so on. The remainder is at most 9972, so n stays
  // between 1 and 9973: the loop always advances and substr never asks for more than the chunk
  // holds. The min trims the last piece to what is left.
  for (std::size_t n = 1; left > 0; n = n * 7 % 9973 + 1) {
    const std::size_t take = std::min(n, left);
    ASSERT_TRUE(hash.update(std::string_view(chunk).substr(0, take)));
    left -= take;
  }
  const auto digest = hash.finish();
  ASSERT_TRUE(digest);
  EXPECT_EQ(host::crypto::to_hex(*digest), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Spent after finishing.
  EXPECT_FALSE(hash.update("x"));
  // A second finish must give no digest, not the earlier one again.
  EXPECT_FALSE(hash.finish());
}

TEST(Sha256, MovedHashKeepsItsState) {
  host::crypto::Sha256 first;
  ASSERT_TRUE(first.update("ab"));
  // The move must carry over the bytes already hashed: "ab" went into the first object, so adding
  // "c" to the second has to give the digest of "abc".
  host::crypto::Sha256 second = std::move(first);
  ASSERT_TRUE(second.update("c"));
  EXPECT_EQ(host::crypto::to_hex(*second.finish()), digest_hex("abc"));
  EXPECT_FALSE(first.finish());  // NOLINT(bugprone-use-after-move): a moved-from hash is spent
}

// ---- Base64 ----

TEST(Base64, RoundTripsOfTheStandardVectors) {
  // The first seven rows have 0 to 6 bytes, covering each remainder modulo 3: one byte over gives
  // two characters and "==", two give three and "=", none gives no padding. The last row's bits
  // split into 62, 63, 63, 62, the two values whose characters differ between the alphabets.
  struct Case {
    std::string bytes;
    std::string standard;
    std::string url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xfe", "+//+", "-__-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    const auto bytes = host::bytes_of(c.bytes);
    EXPECT_EQ(host::crypto::base64_encode(bytes, Base64::Standard), c.standard);
    EXPECT_EQ(host::crypto::base64_encode(bytes, Base64::UrlSafeUnpadded), c.url);
    EXPECT_EQ(host::view(host::crypto::base64_encode_secret(bytes, Base64::UrlSafeUnpadded)), c.url);
    const std::vector<std::uint8_t> expected(bytes.begin(), bytes.end());
    // In the first row the expected vector is empty, so decoding must return a value that holds no
    // bytes. An empty optional would mean a refusal.
    EXPECT_EQ(host::crypto::base64_decode(c.standard, Base64::Standard), expected);
    EXPECT_EQ(host::crypto::base64_decode(c.url, Base64::UrlSafeUnpadded), expected);
    const auto secret = host::crypto::base64_decode_secret(c.url, Base64::UrlSafeUnpadded);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(secret);
    EXPECT_TRUE(std::equal(secret->begin(), secret->end(), expected.begin(), expected.end()));
  }
}

// A given byte string has one accepted spelling per variant. "Zg" carries 12 bits for one byte, so
// the low four bits of "g" (32, binary 100000) must be zero; "h" is 33, and a lenient decoder
// would read "Zh" as the same byte 0x66.
TEST(Base64, StrictDecodingRefuses) {
  const struct {
    const char* text;
    Base64 variant;
  } refused[] = {
      {"Zg", Base64::Standard},          // padding missing
      {"Zg=", Base64::Standard},         // padding short
      {"Zg===", Base64::Standard},       // padding long
      {"Zm9v=", Base64::Standard},       // padding where none belongs
      {"Zh==", Base64::Standard},        // unused bits set
      {"Zm9=", Base64::Standard},        // unused bits set
      {"Zg==Zg==", Base64::Standard},    // data after padding
      {"Zm9v\n", Base64::Standard},      // white space
      {" Zm9v", Base64::Standard},
      {"Zm 9v", Base64::Standard},
      {"-__-", Base64::Standard},        // the other alphabet
      {"Zm9v!", Base64::Standard},
      {"Z", Base64::Standard},
      {"Zg==", Base64::UrlSafeUnpadded},  // padding in the unpadded variant
      {"+//+", Base64::UrlSafeUnpadded},
      {"Zh", Base64::UrlSafeUnpadded},    // unused bits set
      {"Z", Base64::UrlSafeUnpadded},     // no whole byte
      {"Zm9v\r\n", Base64::UrlSafeUnpadded},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(host::crypto::base64_decode(c.text, c.variant));
  }
  // The length is passed explicitly: a view made from the bare literal would stop at the zero byte
  // and see only the valid "Zm9v".
  EXPECT_FALSE(host::crypto::base64_decode(std::string_view("Zm9v\0", 5), Base64::Standard));
}

TEST(Base64, LargePayloadRoundTrip) {
  // 262145 is 3 * 87381 + 2, so the text ends in a partial group: one "=" in the standard variant,
  // three characters in the unpadded one.
  std::vector<std::uint8_t> bytes(262144 + 1);
  ASSERT_TRUE(host::random_bytes(bytes));
  for (Base64 variant : {Base64::Standard, Base64::UrlSafeUnpadded}) {
    const std::string text = host::crypto::base64_encode(bytes, variant);
    EXPECT_EQ(host::crypto::base64_decode(text, variant), bytes);
  }
}

// ---- Ed25519 ----

struct Vector {
  // The fields are hex, and an empty message string stands for a message of no bytes. The seed is
  // read only by the small-order test, which derives the secret scalar from it.
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
};

// The order of the group, little-endian.
const std::array<std::uint8_t, 32> kL = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// The neutral element's encoding (x = 0, y = 1): a point of small order.
std::vector<std::uint8_t> identity_point() {
  // The encoding is y in little-endian order, with the sign of x in the top bit of the last byte,
  // so y = 1 sets just the first byte.
  std::vector<std::uint8_t> p(32, 0);
  p[0] = 1;
  return p;
}

TEST(Ed25519, RfcVectorsVerify) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.public_key);
    const auto key = hex(v.public_key);
    const auto message = hex(v.message);
    const auto signature = hex(v.signature);
    EXPECT_TRUE(host::crypto::ed25519_key_decodes(key));
    EXPECT_TRUE(host::crypto::ed25519_verify(signature, message, key));

    // Appending a byte also alters the empty message, which has no first byte to flip; hence the
    // guard around the next change.
    auto tampered = message;
    tampered.push_back(0);
    EXPECT_FALSE(host::crypto::ed25519_verify(signature, tampered, key));
    if (!message.empty()) {
      tampered = message;
      tampered[0] ^= 1;
      EXPECT_FALSE(host::crypto::ed25519_verify(signature, tampered, key));
    }
    auto bad_signature = signature;
    // Byte 10 lies in R, the first 32 bytes; S stays as it was.
    bad_signature[10] ^= 0x40;
    EXPECT_FALSE(host::crypto::ed25519_verify(bad_signature, message, key));
    // Wrong sizes are refused before anything else.
    EXPECT_FALSE(host::crypto::ed25519_verify(std::span(signature).first(63), message, key));
    EXPECT_FALSE(host::crypto::ed25519_verify(signature, message, std::span(key).first(31)));
  }
  // Another vector's key does not verify this vector's signature.
  EXPECT_FALSE(host::crypto::ed25519_verify(hex(kVectors[0].signature), {}, hex(kVectors[1].public_key)));
}

TEST(Ed25519, NonCanonicalSIsRefused) {
  const Vector& v = kVectors[1];
  auto signature = hex(v.signature);
  // S + L: the same scalar modulo L, so a verifier that reduces S would accept.
  unsigned carry = 0;
  // Adds byte by byte from the lowest, as both numbers are little-endian. At i = 1, 0x5a + 0xd3 is
  // 0x12d: 0x2d is stored and 1 carried into the next byte.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + kL[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // S is below L and L is just above 2^252, so the sum stays under 2^254 and fits in 32 bytes.
  ASSERT_EQ(carry, 0u);
  // The reduction takes 64 bytes, so the sum goes in the low half with zeros above. Getting the
  // original S back shows that the altered one differs in its range alone.
  std::array<std::uint8_t, 64> wide{};
  std::copy(signature.begin() + 32, signature.end(), wide.begin());
  std::array<std::uint8_t, 32> reduced{};
  crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
  ASSERT_TRUE(std::equal(reduced.begin(), reduced.end(), hex(v.signature).begin() + 32));

  EXPECT_FALSE(host::crypto::ed25519_verify(signature, hex(v.message), hex(v.public_key)));
}

TEST(Ed25519, SmallOrderRIsRefusedThoughTheEquationHolds) {
  // Build R = identity and S = k·a, with k = H(R || A || M): then [S]B = R + [k]A,
  // which a verifier checking only the equation accepts.
  ASSERT_TRUE(host::sodium_ready());
  const Vector& v = kVectors[0];
  const auto seed = hex(v.seed);
  const auto key = hex(v.public_key);
  const std::vector<std::uint8_t> message = {'h', 'i'};

  std::array<std::uint8_t, 64> h{};
  crypto_hash_sha512(h.data(), seed.data(), seed.size());
  // Standard Ed25519 clamping of the low half of the hash: the lowest three bits are cleared, bit
  // 255 is cleared and bit 254 is set.
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  // The clamped scalar is at least 2^254 and thus above L. Reducing it leaves [a]B unchanged,
  // since B has order L.
  std::array<std::uint8_t, 64> a_wide{};
  std::copy(h.begin(), h.begin() + 32, a_wide.begin());
  std::array<std::uint8_t, 32> a{};
  crypto_core_ed25519_scalar_reduce(a.data(), a_wide.data());

  const auto r = identity_point();
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  // The order R, A, M is fixed by the signature scheme; another order gives a different k and the
  // equation below fails.
  crypto_hash_sha512_update(&state, r.data(), r.size());
  crypto_hash_sha512_update(&state, key.data(), key.size());
  crypto_hash_sha512_update(&state, message.data(), message.size());
  std::array<std::uint8_t, 64> k_wide{};
  crypto_hash_sha512_final(&state, k_wide.data());
  std::array<std::uint8_t, 32> k{};
  crypto_core_ed25519_scalar_reduce(k.data(), k_wide.data());

  std::array<std::uint8_t, 32> s{};
  // The product is already reduced modulo L, so S passes a range check and cannot be the cause of
  // the refusal.
  crypto_core_ed25519_scalar_mul(s.data(), a.data(), k.data());

  std::array<std::uint8_t, 32> sb{};
  std::array<std::uint8_t, 32> ka{};
  // The noclamp calls are needed because clamping would change S and k. Both sides are the same
  // point, as [k·a]B = [k]([a]B) = [k]A.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb.data(), s.data()), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), key.data()), 0);
  ASSERT_EQ(sb, ka);  // the equation holds

  std::vector<std::uint8_t> signature(r);
  signature.insert(signature.end(), s.begin(), s.end());
  EXPECT_FALSE(host::crypto::ed25519_verify(signature, message, key));
}

// This key does decode, as the KeyDecoding test shows, so the refusal has to come from
// verification itself.
TEST(Ed25519, IdentityKeyIsRefused) {
  const auto key = identity_point();
  const std::vector<std::uint8_t> message = {'x'};
  // All-zero signature.
  EXPECT_FALSE(host::crypto::ed25519_verify(std::vector<std::uint8_t>(64, 0), message, key));
  // R = identity, S = 0: [0]B = R + [k]A holds for every message.
  std::vector<std::uint8_t> signature = identity_point();
  // The appended 32 zero bytes are S. Both sides of the equation are then the neutral element,
  // whatever k is.
  signature.resize(64, 0);
  EXPECT_FALSE(host::crypto::ed25519_verify(signature, message, key));
  EXPECT_FALSE(host::crypto::ed25519_verify(signature, {}, key));
}

TEST(Ed25519, KeyDecoding) {
  // Builds a key from a small y in the lowest byte, with the sign of x in the top bit of the last
  // byte.
  auto with_y = [](std::uint8_t y, bool sign) {
    std::vector<std::uint8_t> key(32, 0);
    key[0] = y;
    if (sign) {
      key[31] |= 0x80;
    }
    return key;
  };
  EXPECT_TRUE(host::crypto::ed25519_key_decodes(with_y(0, false)));   // x^2 = -1, a square
  EXPECT_TRUE(host::crypto::ed25519_key_decodes(with_y(1, false)));   // the identity
  EXPECT_FALSE(host::crypto::ed25519_key_decodes(with_y(1, true)));   // x = 0 with a sign
  EXPECT_FALSE(host::crypto::ed25519_key_decodes(with_y(2, false)));  // no x for y = 2
  EXPECT_FALSE(host::crypto::ed25519_key_decodes(with_y(2, true)));
  // x is not zero for y = 3, so the sign bit merely picks the other root.
  EXPECT_TRUE(host::crypto::ed25519_key_decodes(with_y(3, true)));

  // y = p - 1 (that is -1): x = 0 again.
  std::vector<std::uint8_t> minus_one(32, 0xff);
  // The field prime is 2^255 - 19, in little-endian bytes ed, ff up to the last, then 7f; one less
  // changes the first byte to ec.
  minus_one[0] = 0xec;
  minus_one[31] = 0x7f;
  EXPECT_TRUE(host::crypto::ed25519_key_decodes(minus_one));
  minus_one[31] |= 0x80;
  EXPECT_FALSE(host::crypto::ed25519_key_decodes(minus_one));
  // y = p: not below the field prime.
  std::vector<std::uint8_t> p(32, 0xff);
  p[0] = 0xed;
  p[31] = 0x7f;
  // Taken modulo the prime this would be y = 0, which is accepted above, so the refusal depends on
  // the range check.
  EXPECT_FALSE(host::crypto::ed25519_key_decodes(p));

  // Thirty-two zero bytes are the accepted y = 0, so these two fail by their length alone.
  EXPECT_FALSE(host::crypto::ed25519_key_decodes(std::vector<std::uint8_t>(31, 0)));
  EXPECT_FALSE(host::crypto::ed25519_key_decodes(std::vector<std::uint8_t>(33, 0)));
}

}  // namespace
