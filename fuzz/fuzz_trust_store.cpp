// The trust store's reader and the install receipt's reader, fed arbitrary
// bytes. A store that reads is written back and reads as the same store
// (unless its compact form outgrows the bound, which the array form near
// the bound can do); a refusal is always one of the store's own texts. A
// receipt that reads is written back and reads as the same receipt.
// Readers: "store", "receipt".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "seed_report.hpp"
#include "trust/install_receipt.hpp"
#include "trust/trust_store_file.hpp"

namespace t = launcher_core::trust;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool is_store_refusal(const t::TrustError& error) {
  const auto* unavailable = error.get_if<t::TrustError::TrustStoreUnavailable>();
  if (unavailable == nullptr) return false;
  const std::string& m = unavailable->message;
  return m == "trust store is corrupt or has an unknown schema" || m == "trust store has an unknown schema version" ||
         m == "trust store anchor is invalid" || m.starts_with("trust store of ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto store = t::trust_store_parse(bytes);
  if (store) {
    fuzz_seed::accepted("store");
    const std::string written = t::serialize_persisted_trust_store(*store);
    auto again = t::trust_store_parse(written);
    if (written.size() <= t::kTrustStoreByteLimit) {
      require(again.has_value() && *again == *store);
      require(t::serialize_persisted_trust_store(*again) == written);
    } else {
      require(!again.has_value());
    }
  } else {
    require(is_store_refusal(store.error()));
  }

  auto receipt = t::deserialize_install_receipt(bytes);
  if (receipt) {
    fuzz_seed::accepted("receipt");
    auto again = t::deserialize_install_receipt(t::serialize_install_receipt(*receipt));
    require(again.has_value() && *again == *receipt);
  }
  return 0;
}
