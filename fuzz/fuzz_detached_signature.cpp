// The signature sidecar reader, fed arbitrary bytes, and the verifier on
// what it reads. A sidecar that reads is written back and reads as the same
// record (unless writing it named its members past the bound). It is then verified over a fixed document with a fixed
// key (RFC 8032's first test key) for every role, and once more with its own key id taken as the public key when that
// is 64 lowercase hex characters, so that arbitrary points reach the key decoding. Readers: "sidecar" (it reads),
// "verified" (it verifies as the manifest role's signature of the fixed document).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalog/detached_signature.hpp"
#include "catalog/document_kind.hpp"
#include "seed_report.hpp"

namespace c = launcher_core::catalog;

namespace {

constexpr std::string_view kPublicKeyHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kKeyId = "fuzz-key-01";
constexpr std::string_view kDocument = "{\"schema\":1,\"game\":\"tamsel\"}";

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto sidecar = c::parse_detached_signature(bytes);
  if (!sidecar) {
    const auto code = sidecar.error().code();
    require(code == "oversize-payload" || code == "staff-material-forbidden" || code == "bad-sidecar");
    return 0;
  }
  fuzz_seed::accepted("sidecar");
  // The object form names its members, so a sidecar read from the array
  // form near the bound may be written longer than the bound.
  const std::string written = c::write_detached_signature(*sidecar);
  auto again = c::parse_detached_signature(written);
  if (written.size() <= c::kSidecarSizeBound) {
    require(again.has_value() && *again == *sidecar);
  } else {
    require(!again.has_value() && again.error().code() == "oversize-payload");
  }

  for (c::SigningRole role :
       {c::SigningRole::catalog, c::SigningRole::manifest, c::SigningRole::news, c::SigningRole::launcher}) {
    auto verified = c::verify_detached_signature(kPublicKeyHex, c::signing_context(role), kKeyId, kDocument, *sidecar);
    if (verified) {
      require(sidecar->algorithm == c::kSidecarAlgorithm && sidecar->context == c::signing_context(role) &&
              sidecar->key_id == kKeyId);
      if (role == c::SigningRole::manifest) fuzz_seed::accepted("verified");
    } else {
      const auto code = verified.error().code();
      require(code == "bad-sidecar" || code == "bad-signature");
    }
  }
  (void)c::verify_detached_signature(sidecar->key_id, sidecar->context, sidecar->key_id, kDocument, *sidecar);
  return 0;
}
