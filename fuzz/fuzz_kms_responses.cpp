// The answers of the cloud client's key service calls fed arbitrary bytes:
// each reader accepts only what it can hand on, and what it hands on has
// the exact shape its caller relies on.
// Readers: "signature" (a sign answer), "public_key" (a get-public-key
// answer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "release_signing/kms_signer.hpp"
#include "seed_report.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rs = launcher_core::release_signing;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  if (auto signature = rs::parse_kms_signature(output)) {
    fuzz_seed::accepted("signature");
    require(is_lower_hex(*signature, 128));
  } else {
    require(!rs::kms_error_message(signature.error()).empty());
  }
  if (auto key = rs::parse_kms_public_key(output)) {
    fuzz_seed::accepted("public_key");
    require(is_lower_hex(*key, 64));
  }
  return 0;
}
