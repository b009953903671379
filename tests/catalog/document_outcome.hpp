#pragma once
// What a document check gave, as the three things its callers compare:
// the error's code, the field path it names (empty when it names none) and
// its message; "ok" with both empty when the document passed.
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "catalog/catalog_error.hpp"
#include "catalog/field_path.hpp"

namespace catalog_test {

struct Outcome {
  std::string code;
  std::string field;
  std::string message;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{" << o.code << ", '" << o.field << "', " << o.message << "}";
}

inline Outcome passed() { return {"ok", "", ""}; }

inline Outcome fails(std::string code, std::string field, std::string message) {
  return {std::move(code), std::move(field), std::move(message)};
}

// `malformed` with its message built from the detail.
inline Outcome malformed(std::string detail) { return {"malformed", "", "malformed document: " + detail}; }

// The field path a refusal names, as far as its variant carries one.
inline std::string field_of(const launcher_core::catalog::CatalogError& e) {
  namespace c = launcher_core::catalog;
  if (const auto* u = e.get_if<c::CatalogError::UnknownField>()) return c::member_path(u->path, u->member);
  if (const auto* d = e.get_if<c::CatalogError::BadDigestSyntax>()) return d->field_path;
  if (const auto* s = e.get_if<c::CatalogError::BadSafeId>()) return s->field;
  if (const auto* b = e.get_if<c::CatalogError::BadUrl>()) return b->field_path;
  if (const auto* n = e.get_if<c::CatalogError::NonAllowlistedUrl>()) return n->field_path;
  return "";
}

inline Outcome outcome_of(const launcher_core::catalog::CatalogError& e) {
  return {std::string(e.code()), field_of(e), e.message()};
}

template <class T>
Outcome outcome_of(const std::expected<T, launcher_core::catalog::CatalogError>& result) {
  return result ? passed() : outcome_of(result.error());
}

}  // namespace catalog_test
