#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "catalog/catalog_error.hpp"
#include "catalog/document_kind.hpp"
#include "json/json.hpp"

// The front door of every release document: nothing in a document is
// looked at before it has passed, in this order, the size bound, the search
// for the staff canary in the raw bytes, the JSON parse, the staff-material
// scan and the check of every member name against the kind's name set.
// Signed documents verify their signature between the canary search and
// the parse (see detached_signature.hpp), so they run the steps in two
// parts: `check_size_bound` and `check_raw_canary` first, then
// `parse_document_json`.
namespace launcher_core::catalog {

// The whole pipeline; for documents that carry no signature of their own
// at that point (catalogs, news feeds before publication, the manifests of
// a release graph). Always bounded by 262144 bytes.
[[nodiscard]] CatalogResult<json::Value> admit_document(DocumentKind kind, std::string_view bytes);

// The JSON parse, the staff-material scan and the member-name check.
[[nodiscard]] CatalogResult<json::Value> parse_document_json(DocumentKind kind, std::string_view bytes);

// `oversize-payload` for more bytes than the kind's bound.
[[nodiscard]] CatalogStatus check_size_bound(DocumentKind kind, std::string_view bytes);
// `staff-material-forbidden` when the canary occurs anywhere in the bytes.
[[nodiscard]] CatalogStatus check_raw_canary(std::string_view bytes);

// The first member name, depth-first in document order, outside the kind's
// name set: `unknown-field` with the path of the object holding it.
[[nodiscard]] CatalogStatus reject_unknown_fields(DocumentKind kind, const json::Value& value);

// One JSON value and nothing but whitespace after it, at most 127 levels
// deep; the failure is the reader's place in the words the documents use:
// "truncated at line 1 column 0", "syntax at line 3 column 7".
[[nodiscard]] std::expected<json::Value, std::string> parse_json_document(std::string_view bytes);

// The refusal of a document that does not fit its record:
// "malformed document: <kind> shape invalid (type at line 0 column 0)".
// A parsed value has no text positions, hence line 0, column 0.
[[nodiscard]] CatalogError shape_error(DocumentKind kind);
inline constexpr std::string_view kShapeDetail = "type at line 0 column 0";

// Typed reading of an admitted document into its record T (compiled in its
// family's .cpp); any failure is the kind's shape error.
template <class T>
[[nodiscard]] CatalogResult<T> read_document(DocumentKind kind, const json::Value& value) {
  auto record = json::from_value<T>(value);
  if (!record) return refuse(shape_error(kind));
  return std::move(*record);
}

}  // namespace launcher_core::catalog
