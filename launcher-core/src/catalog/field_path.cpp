/*
 * Joins path pieces with fmt: an empty parent yields the bare member name, and an index always
 * appends "[n]" to the parent as given.
 */
#include "catalog/field_path.hpp"

#include <fmt/format.h>

namespace launcher_core::catalog {

std::string member_path(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  return fmt::format("{}.{}", parent, name);
}

std::string index_path(std::string_view parent, std::size_t index) { return fmt::format("{}[{}]", parent, index); }

}  // namespace launcher_core::catalog
