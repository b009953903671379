/*
 * Admits a catalog document in a fixed order. It checks the byte size against the document bound,
 * searches the raw bytes for the staff canary, parses the JSON, scans the parsed value for staff
 * material, and checks that every member name is declared for the document kind. Each step refuses
 * with its own CatalogError before the next one runs.
 */
#include "catalog/admission.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "catalog/field_path.hpp"
#include "catalog/staff_material.hpp"

namespace launcher_core::catalog {

namespace {

using NameSet = std::unordered_set<std::string_view>;

// The first undeclared member name under `value`, as the error it makes.
// Recursion is bounded by the parser's nesting limit of 127 levels.
CatalogStatus find_unknown_member(const NameSet& names, const json::Value& value, const std::string& path) {
  if (const json::Array* a = value.if_array()) {
    for (std::size_t i = 0; i < a->size(); ++i) {
      // Elements take the path with their index appended, and the first failure in element order
      // is returned.
      if (auto ok = find_unknown_member(names, (*a)[i], index_path(path, i)); !ok) return ok;
    }
    return {};
  }
  if (const json::Object* o = value.if_object()) {
    for (const auto& member : *o) {
      // The set holds every member name of the kind with no regard to nesting, so a name declared
      // at one level passes at any level.
      if (!names.contains(member.key)) return refuse(CatalogError::UnknownField{path, member.key});
      if (auto ok = find_unknown_member(names, member.value, member_path(path, member.key)); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

CatalogStatus check_size_bound(DocumentKind kind, std::string_view bytes) {
  const std::size_t limit = size_bound(kind);
  if (bytes.size() > limit)
    return refuse(CatalogError::OversizePayload{std::string(kind_name(kind)), bytes.size(), limit});
  return {};
}

CatalogStatus check_raw_canary(std::string_view bytes) {
  // The search runs over the raw bytes, so the canary is refused wherever it appears, not only in
  // parsed values.
  if (bytes.find(staff_canary()) != std::string_view::npos) return refuse(CatalogError::StaffMaterialForbidden{});
  return {};
}

std::expected<json::Value, std::string> parse_json_document(std::string_view bytes) {
  auto value = json::from_text<json::Value>(bytes);
  if (value) return std::move(*value);
  const json::Error& e = value.error();
  const json::Position at = e.position.value_or(json::Position{0, 0});
  return std::unexpected(
      fmt::format("{} at line {} column {}", json::is_truncation(e) ? "truncated" : "syntax", at.line, at.column));
}

CatalogStatus reject_unknown_fields(DocumentKind kind, const json::Value& value) {
  const auto names = member_names(kind);
  // The set holds views into names, which stays alive until the search returns.
  const NameSet set(names.begin(), names.end());
  return find_unknown_member(set, value, "");
}

CatalogResult<json::Value> parse_document_json(DocumentKind kind, std::string_view bytes) {
  auto value = parse_json_document(bytes);
  if (!value) {
    return refuse(CatalogError::Malformed{fmt::format("{} is not valid JSON ({})", kind_name(kind), value.error())});
  }
  if (auto ok = scan_staff_material(*value); !ok) return std::unexpected(ok.error());
  if (auto ok = reject_unknown_fields(kind, *value); !ok) return std::unexpected(ok.error());
  return std::move(*value);
}

CatalogResult<json::Value> admit_document(DocumentKind kind, std::string_view bytes) {
  // A sidecar bound never applies here: every admitted document is
  // measured against the document bound.
  if (bytes.size() > kDocumentSizeBound) {
    // Refused before the canary search and the parse, so neither runs over oversized input.
    return refuse(CatalogError::OversizePayload{std::string(kind_name(kind)), bytes.size(), kDocumentSizeBound});
  }
  if (auto ok = check_raw_canary(bytes); !ok) return std::unexpected(ok.error());
  return parse_document_json(kind, bytes);
}

CatalogError shape_error(DocumentKind kind) {
  // Gives only the kind and the fixed detail text, with no path to the part that failed.
  return CatalogError::Malformed{fmt::format("{} shape invalid ({})", kind_name(kind), kShapeDetail)};
}

}  // namespace launcher_core::catalog
