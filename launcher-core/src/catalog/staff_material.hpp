#pragma once
#include <string>
#include <string_view>

#include "catalog/catalog_error.hpp"
#include "json/value.hpp"

// Staff-only material must never reach public distribution. It is
// recognised by the staff canary (a marker of this build) and by staff
// tokens ("staff-" followed by at least eight hexadecimal digits, which
// begin the release tooling's staff object keys), raw or hidden behind
// percent-encoding.
namespace launcher_core::catalog {

// The 23-byte canary, assembled from its scrambled form on first use (any
// thread; later calls take no lock). A build whose assembled canary is not
// printable ASCII stops there with "the canary is ASCII".
[[nodiscard]] std::string_view staff_canary();

// Percent-decodes up to four times: passes repeat while a pass decodes
// something, and a fourth pass that decodes is the last. So text encoded
// up to four times over is restored; the result may be any bytes.
[[nodiscard]] std::string percent_decode_repeated(std::string_view text);

// The canary in the bytes of `text` or of its repeated percent-decoding.
[[nodiscard]] bool contains_staff_canary(std::string_view text);

// "staff-" (lowercase) followed by eight or more hexadecimal digits of
// either case; "launcher-staff-" is covered by the same rule.
[[nodiscard]] bool contains_staff_token(std::string_view text);

// Walks a parsed document depth-first in document order and refuses the
// first string or member name (the name before its value) that holds the
// canary, a staff token, or a staff token once percent-decoded:
// `staff-material-forbidden`. Nothing waives it.
[[nodiscard]] CatalogStatus scan_staff_material(const json::Value& value);

}  // namespace launcher_core::catalog
