/*
 * Wraps the openssl command-line tool as a test signer. Each constructor leaves an Ed25519 private
 * key as PEM at key_path_ inside the signer's own temporary directory, then calls read_public_key
 * to export the public half as hex for the verifier under test. sidecar writes the role's signed
 * message to a file, has openssl sign it, and packs the 64 signature bytes into detached-signature
 * sidecar text. The message and signature files are reused by name, so each sidecar call
 * overwrites the previous ones.
 */
#include "openssl_signer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "support/spawned_child.hpp"
#include "text/lower_hex.hpp"

namespace catalog_test {

namespace c = launcher_core::catalog;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

// key_path_ is built from dir_, which works because dir_ is declared before key_path_ in the class
// and so is constructed first.
OpensslSigner::OpensslSigner() : key_path_(dir_ / "key.pem") {
  tamctl_test::run_for_output({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key_path_});
  read_public_key();
}

OpensslSigner::OpensslSigner(std::string_view seed_hex) : key_path_(dir_ / "key.pem") {
  // PKCS#8 of an Ed25519 key: a fixed prefix, then the seed.
  std::string der("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
  // Each pair of hex characters becomes one byte after the prefix, e.g. "0a1f" appends 0x0a then
  // 0x1f; a lone trailing character is dropped because the loop needs i + 1 < size.
  for (std::size_t i = 0; i + 1 < seed_hex.size(); i += 2) {
    der.push_back(static_cast<char>(std::stoi(std::string(seed_hex.substr(i, 2)), nullptr, 16)));
  }
  std::ofstream(dir_ / "key.der", std::ios::binary) << der;
  // Converting the DER key into the PEM file at key_path_ lets both constructors end in the same
  // state for read_public_key and sidecar.
  tamctl_test::run_for_output({"openssl", "pkey", "-inform", "DER", "-in", dir_ / "key.der", "-out", key_path_});
  read_public_key();
}

void OpensslSigner::read_public_key() {
  tamctl_test::run_for_output(
      {"openssl", "pkey", "-in", key_path_, "-pubout", "-outform", "DER", "-out", dir_ / "public.der"});
  const std::string der = tamctl_test::read_text(dir_ / "public.der");
  // The SubjectPublicKeyInfo of an Ed25519 key ends with the 32 key bytes.
  EXPECT_EQ(der.size(), 44u);
  // Of the 44 DER bytes the last 32 start at offset 12, and they become 64 hex characters.
  public_key_hex_ = launcher_core::text::lower_hex(bytes_of(der.substr(der.size() - 32)));
}

std::string OpensslSigner::sidecar(c::SigningRole role, std::string_view document, std::string_view key_id) const {
  const std::string message = dir_ / "message.bin";
  const std::string signature = dir_ / "signature.bin";
  {
    // The inner scope closes the stream so the message is on disk before openssl reads it.
    std::ofstream out(message, std::ios::binary | std::ios::trunc);
    const std::string bytes = c::signed_message(c::signing_context(role), document);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  tamctl_test::run_for_output(
      {"openssl", "pkeyutl", "-sign", "-inkey", key_path_, "-rawin", "-in", message, "-out", signature});
  const std::string raw = tamctl_test::read_text(signature);
  EXPECT_EQ(raw.size(), 64u);
  // The sidecar carries the same context the message was built from, so verifying under another
  // role is refused on the context.
  return c::write_detached_signature(c::DetachedSignature{"ed25519-sha256", std::string(key_id),
                                                          std::string(c::signing_context(role)),
                                                          launcher_core::text::lower_hex(bytes_of(raw))});
}

}  // namespace catalog_test
