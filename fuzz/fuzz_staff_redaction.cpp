// The redaction of every operator-visible text of the release tools fed
// arbitrary bytes. Whatever comes in, no raw staff token leaves, text that
// was UTF-8 stays UTF-8, and the canary leaves only where a URL's host was
// lowercased into it (URLs are reduced after the canary pass).
// Readers: "changed" (something was redacted), "kept" (nothing was).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalog/staff_material.hpp"
#include "publish/staff_redaction.hpp"
#include "seed_report.hpp"
#include "text/utf8.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = launcher_core::publish::redact_staff_tokens(text);
  fuzz_seed::accepted(out == text ? "kept" : "changed");
  require(!launcher_core::catalog::contains_staff_token(out));
  if (launcher_core::text::is_valid_utf8(text)) require(launcher_core::text::is_valid_utf8(out));
  if (text.find("://") == std::string_view::npos) {
    require(out.find(launcher_core::catalog::staff_canary()) == std::string::npos);
  }
  (void)launcher_core::publish::endpoint_label(text);
  return 0;
}
