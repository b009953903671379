#pragma once
#include <string>
#include <string_view>

#include "json/json.hpp"

// The receipt `build-identity.json` that ships inside each launcher
// generation. The reader judges no values; the verification checks them
// afterwards (launcher_generation_verify.hpp).
namespace launcher_core::launcher_generations {

// What build a generation holds. Arrives with the generation's files; the
// system never writes one.
struct GenerationReceipt {
  std::string version;
  std::string target;
  std::string os;
  std::string arch;
  std::string build_identity;
  friend bool operator==(const GenerationReceipt&, const GenerationReceipt&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<GenerationReceipt>) {
  namespace j = json;
  using R = GenerationReceipt;
  return j::record<R>("GenerationReceipt", j::field("version", &R::version), j::field("target", &R::target),
                      j::field("os", &R::os), j::field("arch", &R::arch),
                      j::field("build_identity", &R::build_identity));
}
// clang-format on

[[nodiscard]] json::Result<GenerationReceipt> generation_receipt_read_json(std::string_view text);

}  // namespace launcher_core::launcher_generations
