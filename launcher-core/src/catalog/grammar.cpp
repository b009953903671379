/*
 * Each grammar is a byte-by-byte ASCII range test, paired with a require_ or validate_ form that
 * turns a false into its CatalogError refusal.
 */
#include "catalog/grammar.hpp"

#include <string>

namespace launcher_core::catalog {

namespace {

bool key_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '-';
}

}  // namespace

CatalogStatus require_safe_id(std::string_view field_name, std::string_view value) {
  if (!is_safe_id(value)) return refuse(CatalogError::BadSafeId{std::string(field_name), std::string(value)});
  return {};
}

// The length is tested first, so anything not exactly 64 bytes fails without a scan; uppercase hex
// is refused.
bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

CatalogStatus require_sha256_hex(std::string_view field_path, std::string_view value) {
  if (!is_sha256_hex(value)) return refuse(CatalogError::BadDigestSyntax{std::string(field_path)});
  return {};
}

CatalogStatus validate_key_id(std::string_view text) {
  // An empty or 129-byte id gets the length message even when its characters are bad too.
  if (text.empty() || text.size() > 128) return refuse(CatalogError::Malformed{"key_id must be 1..128 characters"});
  for (char c : text) {
    if (!key_id_char(c)) return refuse(CatalogError::Malformed{"key_id uses characters outside [A-Za-z0-9._+-]"});
  }
  return {};
}

}  // namespace launcher_core::catalog
