/*
 * Provides the runtime descriptor's readers, its field lookup and its inventory writer as forwards
 * to the shared JSON code, plus two value rules: the version grammar and positional inventory
 * equality. The version check splits off an optional +BUILD, then walks the core dot by dot,
 * counting fields. The two compile lines at the end name the inventory entry before the descriptor
 * that holds it.
 */
#include "catalog/runtime_descriptor.hpp"

#include "catalog/internal/record_readers.hpp"

namespace launcher_core::catalog {

namespace {

constexpr std::string_view kVersionGrammar = "runtime version must match MAJOR.MINOR.PATCH[+BUILD] with numeric fields";

// Empty text fails, so empty fields as in "1..2" or "1.2.3+" are refused.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

json::Result<RuntimeDescriptor> runtime_descriptor_read_json_dev(json::TextReader& reader) {
  return records::read_text<RuntimeDescriptor>(reader);
}

json::Result<RuntimeDescriptor> runtime_descriptor_read_value(json::Value value) {
  return records::read_value<RuntimeDescriptor>(std::move(value));
}

json::Result<std::size_t> runtime_descriptor_field_id(std::string_view key) {
  return records::field_id<RuntimeDescriptor>(key);
}

void runtime_file_list_write_json(json::TextWriter& out, const std::vector<RuntimeFile>& files) {
  json::Codec<std::vector<RuntimeFile>>::write(out, files);
}

// Example: in "17.0.9+7" the plus is at 6 and the build "7" passes; the core "17.0.9" splits into
// three digit pieces and is returned. "17.0" ends with two fields and fails.
CatalogResult<std::string_view> validate_runtime_version(std::string_view version) {
  if (version.empty() || version.size() > 64) {
    return refuse(CatalogError::Malformed{"runtime version must be 1..64 characters"});
  }
  const std::size_t plus = version.find('+');
  // With npos as the length, substr takes the whole string, so a version without "+" is all core.
  const std::string_view core = version.substr(0, plus);
  if (plus != std::string_view::npos && !all_digits(version.substr(plus + 1))) {
    // A second "+" is no digit, so it fails here too.
    return refuse(CatalogError::Malformed{std::string(kVersionGrammar)});
  }
  std::size_t fields = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = core.find('.', start);
    // For the last piece dot is npos, which as a length takes the rest of the core.
    const std::string_view piece = core.substr(start, dot == std::string_view::npos ? dot : dot - start);
    ++fields;
    // A fourth piece fails at once, before the rest of the core is read.
    if (!all_digits(piece) || fields > 3) return refuse(CatalogError::Malformed{std::string(kVersionGrammar)});
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (fields != 3) return refuse(CatalogError::Malformed{std::string(kVersionGrammar)});
  return core;
}

// Stops at the first position where any of the three fields differs.
bool runtime_files_equal(const std::vector<RuntimeFile>& a, const std::vector<RuntimeFile>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size != b[i].size || a[i].name != b[i].name || a[i].sha256 != b[i].sha256) return false;
  }
  return true;
}

}  // namespace launcher_core::catalog

LAUNCHER_JSON_COMPILE(launcher_core::catalog::RuntimeFile);
LAUNCHER_JSON_COMPILE(launcher_core::catalog::RuntimeDescriptor);
