/*
 * Reports whether bytes carry staff material, returning true at the first hit: the canary in the
 * raw bytes, then the canary or a staff token in lossy UTF-8 text, then a token after repeated
 * percent-decoding.
 */
#include "publish/staff_leak_scan.hpp"

#include <string>

#include "catalog/staff_material.hpp"
#include "text/utf8.hpp"

namespace launcher_core::publish {

bool carries_staff_material(std::string_view bytes) {
  if (bytes.find(catalog::staff_canary()) != std::string_view::npos) return true;
  const std::string text = text::utf8_lossy(bytes);
  if (catalog::contains_staff_canary(text) || catalog::contains_staff_token(text)) return true;
  return catalog::contains_staff_token(catalog::percent_decode_repeated(text));
}

}  // namespace launcher_core::publish
