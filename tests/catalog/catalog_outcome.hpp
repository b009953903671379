#pragma once
// How the catalog tests show what a check gave: "ok", or the error as its
// diagnostic form, so a failing case prints the code and the message.
#include <ostream>
#include <string>

#include "catalog/catalog_error.hpp"

namespace launcher_core::catalog {

// gtest prints a CatalogError this way in every failed comparison.
inline void PrintTo(const CatalogError& e, std::ostream* os) { *os << e.diagnostic(); }

}  // namespace launcher_core::catalog

namespace catalog_test {

template <class T>
std::string shown(const std::expected<T, launcher_core::catalog::CatalogError>& result) {
  return result ? std::string("ok") : result.error().diagnostic();
}

}  // namespace catalog_test
