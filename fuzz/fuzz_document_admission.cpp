// The front door of every release document, fed arbitrary bytes as each
// kind: the first byte picks the kind ('a' catalog, 'b' manifest, 'c' news,
// 'd' launcher), the rest is the document. Besides not crashing:
//   - an admitted document passes each step on its own, and its value,
//     written back as text, parses and passes the scans again as the same
//     value (written numbers may be longer, so the bound is not retested);
//   - every string of it goes through the URL rules, the public
//     destinations and the artifact name grammar, and the whole value
//     through the document-wide URL scan, as the document checks do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalog/admission.hpp"
#include "catalog/artifact_name.hpp"
#include "catalog/grammar.hpp"
#include "catalog/staff_material.hpp"
#include "catalog/url_rules.hpp"
#include "seed_report.hpp"

namespace c = launcher_core::catalog;
namespace j = launcher_core::json;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check_strings(const j::Value& value) {
  if (const std::string* s = value.if_string()) {
    auto url = c::check_url_rules(*s, "f");
    if (url) {
      require(url->scheme() == "https" && !url->port() && !url->hostname().empty());
      (void)c::require_public_destination(*url, "f");
    }
    (void)c::validate_artifact_name(*s);
    (void)c::is_safe_id(*s);
    (void)c::validate_key_id(*s);
    return;
  }
  if (const j::Array* a = value.if_array()) {
    for (const auto& e : *a) check_strings(e);
  } else if (const j::Object* o = value.if_object()) {
    for (const auto& m : *o) check_strings(m.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr c::DocumentKind kKinds[] = {c::DocumentKind::catalog, c::DocumentKind::manifest,
                                               c::DocumentKind::news, c::DocumentKind::launcher};
  const unsigned selector = static_cast<unsigned char>(data[0] - 'a');
  if (selector >= std::size(kKinds)) return 0;
  const c::DocumentKind kind = kKinds[selector];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto admitted = c::admit_document(kind, bytes);
  if (!admitted) {
    require(!admitted.error().message().empty());
    return 0;
  }
  fuzz_seed::accepted(c::kind_name(kind));

  require(c::check_size_bound(kind, bytes).has_value());
  require(c::check_raw_canary(bytes).has_value());
  require(c::scan_staff_material(*admitted).has_value());
  require(c::reject_unknown_fields(kind, *admitted).has_value());
  auto again = c::parse_document_json(kind, j::to_text(*admitted));
  require(again.has_value() && *again == *admitted);

  check_strings(*admitted);
  (void)c::scan_document_urls(*admitted);
  return 0;
}
