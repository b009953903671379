#pragma once
#include <string>
#include <vector>

// Certificates made at test time: a fresh certificate authority and a
// server certificate it signed, so a TLS test trusts exactly what it made
// and nothing any machine has installed.
namespace test_support {

struct TestCertificates {
  std::string ca_pem;           // the authority: what a client is told to trust
  std::string server_cert_pem;  // the server's certificate, signed by the authority
  std::string server_key_pem;   // the server's private key
};

// A new authority (P-256, valid from an hour ago for 30 days) and a server
// certificate for `dns_names`, "localhost" and 127.0.0.1. Aborts the test
// program if OpenSSL fails.
[[nodiscard]] TestCertificates make_test_certificates(const std::vector<std::string>& dns_names);

}  // namespace test_support
