/*
 * Makes a throwaway certificate authority and server certificates signed by it, using OpenSSL. The
 * constructor creates a P-256 key and a self-signed CA certificate, and issue() makes a fresh key
 * and certificate for a list of names. Both go through new_certificate, then add_extension, then
 * X509_sign, because the signature must cover the finished contents. Results leave as PEM text,
 * and a failed step throws through fail().
 */
#include "standin/pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>

#include <stdexcept>

namespace standin {
namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test PKI: ") + what); }

// The free function is part of the type, so the unique_ptr aliases need no deleter argument when
// they are built.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

// The data pointer belongs to the BIO, so the bytes are copied out before the caller frees it.
// Empty output counts as a failure.
std::string drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0) fail("PEM output");
  return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("certificate PEM");
  return drain(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // With no cipher and no passphrase the key is written unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("key PEM");
  }
  return drain(bio.get());
}

// Parses `value` in OpenSSL's configuration syntax. The context lets values such as "hash" and
// "keyid" read the subject's and issuer's keys, so the public key must be set first. For a
// self-signed certificate, pass the same pointer twice.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // Position -1 appends. X509_add_ext stores its own copy, so `ext` is still freed here.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail("certificate extension");
}

// A certificate for `subject_key` named `common_name`, not yet signed or
// extended; `issuer` is null for a self-signed one.
Cert new_certificate(EVP_PKEY* subject_key, std::string_view common_name, X509* issuer) {
  Cert cert(X509_new());
  // Version numbers count from zero: 2 means X.509 v3, which extensions require.
  if (!cert || X509_set_version(cert.get(), 2) != 1) fail("certificate");
  // A random positive 64-bit serial number.
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
  if (!serial || BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    fail("serial number");
  }
  // Validity starts an hour in the past, so a slightly slow clock still accepts the certificate,
  // and ends two days ahead.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600) == nullptr) {
    fail("validity");
  }
  // This pointer refers to the name inside the certificate, so adding the entry changes the
  // certificate itself. It must be filled before it is reused below as the issuer of a self-signed
  // certificate.
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn(common_name);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) != 1) {
    fail("subject");
  }
  if (X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) != 1 ||
      X509_set_pubkey(cert.get(), subject_key) != 1) {
    fail("issuer");
  }
  return cert;
}

bool is_ip_literal(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

struct CertificateAuthority::Keys {
  Key key;
  Cert cert;
};

// The subject key identifier added here is what issue() later refers to through "keyid", so it has
// to be part of the CA certificate.
CertificateAuthority::CertificateAuthority(std::string_view common_name) : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->cert = new_certificate(keys_->key.get(), common_name, nullptr);
  X509* cert = keys_->cert.get();
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's size, so zero or less means failure.
  if (X509_sign(cert, keys_->key.get(), EVP_sha256()) <= 0) fail("CA signature");
  certificate_pem_ = cert_pem(cert);
}

// Defaulted here, after Keys is defined, because destroying the unique_ptr needs the complete
// type.
CertificateAuthority::~CertificateAuthority() = default;
CertificateAuthority::CertificateAuthority(CertificateAuthority&&) noexcept = default;
CertificateAuthority& CertificateAuthority::operator=(CertificateAuthority&&) noexcept = default;

// The first name becomes the common name, and all names, the first included, go into the subject
// alternative names. An empty list throws before a key is made.
ServerIdentity CertificateAuthority::issue(const std::vector<std::string>& names) const {
  if (names.empty()) fail("a server certificate needs at least one name");
  Key key = new_key();
  Cert cert = new_certificate(key.get(), names.front(), keys_->cert.get());
  std::string alt_names;
  for (const std::string& name : names) {
    if (!alt_names.empty()) alt_names += ",";
    alt_names += (is_ip_literal(name) ? "IP:" : "DNS:") + name;
  }
  X509* issuer = keys_->cert.get();
  add_extension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), issuer, NID_subject_alt_name, alt_names);
  add_extension(cert.get(), issuer, NID_authority_key_identifier, "keyid");
  if (X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) <= 0) fail("server signature");
  // The identity holds the server certificate alone, so a client needs the CA certificate from
  // elsewhere to verify it.
  return ServerIdentity{cert_pem(cert.get()), key_pem(key.get())};
}

// The list is built on the first call and lives until the program ends, so the reference stays
// valid.
const std::vector<std::string>& default_server_names() {
  static const std::vector<std::string> names{
      "localhost",    "127.0.0.1",     "signin.test", "account.test",
      "updates.test", "services.test", "fonts.test",  "www.test",
  };
  return names;
}

}  // namespace standin
