// A throw-away public-key infrastructure made at run time, so that tests
// never depend on the configured world: a certificate authority with its key,
// and server certificates it issues for given host names and addresses.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// A server's certificate and private key, both PEM.
struct ServerIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

// A self-signed CA (EC P-256, valid from an hour ago for two days).
// Failures of OpenSSL throw std::runtime_error: this is test-side code.
class CertificateAuthority {
 public:
  explicit CertificateAuthority(std::string_view common_name = "Tovana Stand-in Test CA");
  ~CertificateAuthority();
  CertificateAuthority(CertificateAuthority&&) noexcept;
  CertificateAuthority& operator=(CertificateAuthority&&) noexcept;

  // The CA certificate, to be passed to a client as its trust roots.
  const std::string& certificate_pem() const { return certificate_pem_; }

  // A server certificate for these names; each is an IPv4/IPv6 literal (an
  // IP entry) or a DNS name.
  ServerIdentity issue(const std::vector<std::string>& names) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
};

// The names every test server answers for: localhost, 127.0.0.1, and the
// test hosts used with CONNECT_TO.
const std::vector<std::string>& default_server_names();

}  // namespace standin
