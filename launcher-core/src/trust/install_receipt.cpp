/*
 * Converts install receipts to and from JSON text through the generic record codec, using the
 * field list declared beside the receipt.
 */
#include "trust/install_receipt.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::trust {

std::string serialize_install_receipt(const InstallReceipt& receipt) { return json::to_text(receipt); }

json::Result<InstallReceipt> deserialize_install_receipt(std::string_view text) {
  return json::from_text<InstallReceipt>(text);
}

}  // namespace launcher_core::trust

LAUNCHER_JSON_COMPILE(launcher_core::trust::InstallReceipt);
