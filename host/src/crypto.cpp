/*
 * Wraps OpenSSL for SHA-256 and big-number arithmetic, and libsodium for Base64 and Ed25519
 * signatures. Hashing is a one-way sequence of updates and one finish, with a flag that remembers
 * any failure so that callers may check only the end result. The Base64 functions share two
 * templates, whose container type decides whether the memory is wiped on release. Failures come
 * back as an empty optional or false.
 */
#include "host/crypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <memory>
#include <utility>

namespace host::crypto {

// ---- SHA-256 ----

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // A failed allocation or initialisation is not thrown; it shows as false from update and nothing
  // from finish.
  ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

// The source is left with no context and ok_ false, so using it afterwards fails cleanly and its
// destructor frees nothing.
Sha256::Sha256(Sha256&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), ok_(std::exchange(other.ok_, false)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
    ok_ = std::exchange(other.ok_, false);
  }
  return *this;
}

bool Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!ok_) {
    return false;
  }
  // An empty span may carry a null pointer, so it skips the library call and leaves the state as
  // it was. A failed update clears ok_ for good, because the digest would no longer cover all the
  // input.
  if (!bytes.empty() && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
    ok_ = false;
  }
  return ok_;
}

std::optional<Sha256Digest> Sha256::finish() {
  if (!ok_) {
    return std::nullopt;
  }
  // Cleared before finalising, so the object is spent whatever the outcome: a second finish gives
  // nothing and further updates return false.
  ok_ = false;
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx_, digest.data(), &size) != 1 || size != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  // The result can be ignored because a failure is remembered and makes finish return nothing.
  hash.update(bytes);
  return hash.finish();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first, in lower case: 0x0A becomes "0a".
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// ---- Base64 ----

namespace {

int sodium_variant(Base64 variant) {
  return variant == Base64::Standard ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

template <class Text>
Text encode(std::span<const std::uint8_t> bytes, Base64 variant) {
  const int v = sodium_variant(variant);
  // One byte in the standard variant needs 4 characters plus the zero, so 5 are allocated and the
  // resize below leaves 4. Empty input allocates 1 and ends up empty.
  Text out(sodium_base64_ENCODED_LEN(bytes.size(), v), '\0');  // includes the terminating zero
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), v);
  out.resize(out.size() - 1);
  return out;
}

template <class Bytes>
std::optional<Bytes> decode(std::string_view text, Base64 variant) {
  // Always enough room: each full group of 4 characters gives at most 3 bytes and a remainder of
  // up to 3 gives at most 2. Six unpadded characters reserve 1 * 3 + 3 = 6 bytes and decode to 4.
  // Empty text gives an empty value, not a failure.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  // No characters to ignore, and no end pointer: libsodium then refuses
  // anything left after the encoded data. It also refuses non-zero unused
  // bits and, for the padded variant, missing or extra padding.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_variant(variant)) != 0) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64 variant) {
  return encode<std::string>(bytes, variant);
}

SecureString base64_encode_secret(std::span<const std::uint8_t> bytes, Base64 variant) {
  return encode<SecureString>(bytes, variant);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, Base64 variant) {
  return decode<std::vector<std::uint8_t>>(text, variant);
}

std::optional<SecureBuffer> base64_decode_secret(std::string_view text, Base64 variant) {
  return decode<SecureBuffer>(text, variant);
}

// ---- Ed25519 ----

namespace {

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

}  // namespace

// Tells whether the bytes are the canonical encoding of a point on the curve, by recovering x^2
// from y and testing whether it is a square. It never computes x itself, and a failing big-number
// call counts as not decoding.
bool ed25519_key_decodes(std::span<const std::uint8_t> key) {
  if (key.size() != kEd25519PublicKeyBytes) {
    return false;
  }
  // y is the little-endian number without the top bit, which is the sign of x.
  std::array<std::uint8_t, 32> big_endian{};
  // BN_bin2bn reads the most significant byte first, so the key is reversed; its last byte, which
  // holds the sign bit, lands at index 0.
  for (std::size_t i = 0; i < 32; ++i) {
    big_endian[i] = key[31 - i];
  }
  const bool x_sign = (big_endian[0] & 0x80) != 0;
  big_endian[0] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) {
    return false;
  }
  // Numbers taken from the context belong to it and stay usable until the matching BN_CTX_end, so
  // nothing may return between the two.
  BN_CTX_start(ctx.get());
  BIGNUM* p = BN_CTX_get(ctx.get());
  BIGNUM* d = BN_CTX_get(ctx.get());
  BIGNUM* y = BN_CTX_get(ctx.get());
  BIGNUM* y2 = BN_CTX_get(ctx.get());
  BIGNUM* u = BN_CTX_get(ctx.get());
  BIGNUM* v = BN_CTX_get(ctx.get());
  BIGNUM* t = BN_CTX_get(ctx.get());
  BIGNUM* e = BN_CTX_get(ctx.get());
  bool decodes = false;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  const bool computed =
      e != nullptr && BN_set_word(p, 1) == 1 && BN_lshift(p, p, 255) == 1 && BN_sub_word(p, 19) == 1 &&
      BN_set_word(t, 121666) == 1 && BN_mod_inverse(t, t, p, ctx.get()) != nullptr && BN_set_word(d, 121665) == 1 &&
      BN_mod_mul(d, d, t, p, ctx.get()) == 1 && BN_sub(d, p, d) == 1 &&
      BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), y) != nullptr;
  // Refuses a y of p or more, which would be a second spelling of a smaller value: y = p would
  // otherwise pass for 0.
  if (computed && BN_cmp(y, p) < 0) {
    // x^2 = (y^2 - 1) / (d y^2 + 1); a point exists when that is a square.
    // (d is not a square, so the denominator is never zero.)
    const bool ok = BN_mod_sqr(y2, y, p, ctx.get()) == 1 && BN_copy(u, y2) != nullptr && BN_sub_word(u, 1) == 1 &&
                    BN_nnmod(u, u, p, ctx.get()) == 1 && BN_mod_mul(v, d, y2, p, ctx.get()) == 1 &&
                    BN_add_word(v, 1) == 1 && BN_nnmod(v, v, p, ctx.get()) == 1 &&
                    BN_mod_inverse(v, v, p, ctx.get()) != nullptr && BN_mod_mul(t, u, v, p, ctx.get()) == 1;
    if (ok) {
      // For example, y = 1 makes the numerator 0 and so x = 0: the key 01 followed by 31 zero
      // bytes decodes, but the same key with its top bit set does not.
      if (BN_is_zero(t)) {
        decodes = !x_sign;  // x = 0 has no negative form
      } else if (BN_copy(e, p) != nullptr && BN_sub_word(e, 1) == 1 && BN_rshift1(e, e) == 1 &&
                 BN_mod_exp(t, t, e, p, ctx.get()) == 1) {
        // t now holds x^2 raised to (p - 1) / 2, which is 1 for a non-zero square and p - 1
        // otherwise.
        decodes = BN_is_one(t);  // Euler's criterion
      }
    }
  }
  BN_CTX_end(ctx.get());
  return decodes;
}

bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> public_key) {
  // The lengths must be checked here because libsodium gets bare pointers for the signature and
  // key and would read past shorter spans.
  if (signature.size() != kEd25519SignatureBytes || public_key.size() != kEd25519PublicKeyBytes ||
      !sodium_ready()) {
    return false;
  }
  static const std::uint8_t kNothing = 0;  // a valid pointer for an empty message
  const std::uint8_t* m = message.empty() ? &kNothing : message.data();
  return crypto_sign_verify_detached(signature.data(), m, message.size(), public_key.data()) == 0;
}

}  // namespace host::crypto
