#pragma once
// The words the document tables are written in: where a case edits the
// fixture and what it must give.
#include <optional>
#include <string>
#include <string_view>

#include "document_cases.hpp"
#include "json/json.hpp"

namespace catalog_test::cases {

// Sets the place to the JSON value written as `json`.
inline document_edit::Edit set(std::string path, std::string json) { return {std::move(path), std::move(json)}; }

// Sets the place to the JSON string holding `text`.
inline document_edit::Edit set_text(std::string path, std::string_view text) {
  return {std::move(path), launcher_core::json::to_text(launcher_core::json::Value(std::string(text)))};
}

inline document_edit::Edit removed(std::string path) { return {std::move(path), std::nullopt}; }

// The fixture file `name` of tests/data/documents.
std::string fixture_text(std::string_view name);

// A JSON array of `count` copies of the JSON value `element`.
std::string repeated(std::string_view element, std::size_t count);

}  // namespace catalog_test::cases
