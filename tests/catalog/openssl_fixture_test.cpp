// A document signed by an independent signer: the `openssl` command makes
// an Ed25519 key and signs the signed message with it at test time; our
// reader and verifier must accept the result, and refuse it after one byte
// of the document or of the sidecar changed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "catalog/detached_signature.hpp"
#include "catalog_outcome.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"
#include "text/lower_hex.hpp"

namespace {

namespace c = launcher_core::catalog;
using tamctl_test::read_text;
using tamctl_test::run_for_output;

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct OpensslSigned {
  std::string public_key_hex;
  std::string document;
  std::string sidecar;
};

// Signs `document` for the role with a fresh key, all by the openssl tool.
OpensslSigned sign_with_openssl(const tamctl_test::TempDir& dir, c::SigningRole role, std::string document) {
  const std::string key = dir / "key.pem";
  run_for_output({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key});
  run_for_output({"openssl", "pkey", "-in", key, "-pubout", "-outform", "DER", "-out", dir / "public.der"});
  const std::string der = read_text(dir / "public.der");
  // The SubjectPublicKeyInfo of an Ed25519 key ends with the 32 key bytes.
  EXPECT_EQ(der.size(), 44u);
  const std::string raw_key = der.substr(der.size() - 32);

  write_file(dir / "message.bin", c::signed_message(c::signing_context(role), document));
  run_for_output({"openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", dir / "message.bin", "-out",
                  dir / "signature.bin"});
  const std::string signature = read_text(dir / "signature.bin");
  EXPECT_EQ(signature.size(), 64u);

  auto as_bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const c::DetachedSignature sidecar{"ed25519-sha256", "fixture-key-01", std::string(c::signing_context(role)),
                                     launcher_core::text::lower_hex(as_bytes(signature))};
  return {launcher_core::text::lower_hex(as_bytes(raw_key)), std::move(document), c::write_detached_signature(sidecar)};
}

std::string verify_outcome(const OpensslSigned& s, c::SigningRole role) {
  auto sidecar = c::parse_detached_signature(s.sidecar);
  if (!sidecar) return catalog_test::shown(sidecar);
  return catalog_test::shown(
      c::verify_detached_signature(s.public_key_hex, c::signing_context(role), "fixture-key-01", s.document, *sidecar));
}

TEST(OpensslSignedFixture, VerifiesAndRefusesEveryFlippedByte) {
  tamctl_test::TempDir dir;
  const OpensslSigned good = sign_with_openssl(dir, c::SigningRole::manifest,
                                               R"({"schema":1,"game":"tamsel","channel":"live","release_sequence":7})");
  ASSERT_EQ(verify_outcome(good, c::SigningRole::manifest), "ok");

  // Under another role's context the same signature does not hold.
  EXPECT_EQ(verify_outcome(good, c::SigningRole::launcher),
            "CatalogError[bad-sidecar]: bad sidecar: sidecar context does not match the expected role "
            "'tamsel-launcher-v1'");

  for (std::size_t at = 0; at < good.document.size(); ++at) {
    OpensslSigned changed = good;
    changed.document[at] ^= 0x01;
    EXPECT_EQ(verify_outcome(changed, c::SigningRole::manifest),
              "CatalogError[bad-signature]: signature verification failed")
        << "document byte " << at;
  }
  // Every hex digit of the signature in the sidecar, changed to another
  // lowercase hex digit.
  const std::size_t start = good.sidecar.find("\"signature\":\"") + 13;
  for (std::size_t at = start; at < start + 128; ++at) {
    OpensslSigned changed = good;
    changed.sidecar[at] = changed.sidecar[at] == '0' ? '1' : '0';
    EXPECT_EQ(verify_outcome(changed, c::SigningRole::manifest),
              "CatalogError[bad-signature]: signature verification failed")
        << "sidecar byte " << at;
  }
}

TEST(OpensslSignedFixture, EachRoleVerifiesUnderItsOwnContext) {
  for (c::SigningRole role :
       {c::SigningRole::catalog, c::SigningRole::manifest, c::SigningRole::news, c::SigningRole::launcher}) {
    tamctl_test::TempDir dir;
    const OpensslSigned s = sign_with_openssl(dir, role, R"({"schema":1})");
    EXPECT_EQ(verify_outcome(s, role), "ok") << c::signing_context(role);
  }
}

}  // namespace
