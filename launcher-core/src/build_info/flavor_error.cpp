/*
 * Builds FlavorError values and renders them in two forms. message gives the sentence shown to
 * users, with flavor words in plain single quotes. debug_form gives the structural form, passing
 * each field through the shared debug quoting. Each factory fills only the fields its kind uses
 * and leaves the others empty.
 */
#include "build_info/flavor_error.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "text/debug_quote.hpp"

namespace launcher_core::build_info {

namespace {

// A field value as every structural (debug) form in this system quotes it.
std::string quoted(std::string_view text) {
  std::string out;
  text::append_debug_quoted(out, text);
  return out;
}

}  // namespace

FlavorError FlavorError::unknown_flavor(std::string found) { return {Kind::unknown_flavor, {}, std::move(found)}; }

FlavorError FlavorError::flavor_mismatch(std::string expected, std::string found) {
  return {Kind::flavor_mismatch, std::move(expected), std::move(found)};
}

FlavorError FlavorError::staff_endpoint_absent() { return {Kind::staff_endpoint_absent, {}, {}}; }

std::string FlavorError::message() const {
  switch (kind) {
    case Kind::unknown_flavor:
      return fmt::format("unknown build flavor '{}': expected 'public' or 'staff'", found);
    case Kind::flavor_mismatch:
      return fmt::format("document flavor '{}' does not match this {} build", found, expected);
    case Kind::staff_endpoint_absent:
      return "staff build has no catalog endpoint: rebuild with TAMSEL_STAFF_CATALOG_URL in the "
             "protected operator environment";
  }
  // Reached only for a Kind value outside the enumerators, and then both renderers return an empty
  // string.
  return {};
}

std::string FlavorError::debug_form() const {
  switch (kind) {
    case Kind::unknown_flavor:
      // The doubled braces print literal braces around the fields.
      return fmt::format("UnknownFlavor {{ found: {} }}", quoted(found));
    case Kind::flavor_mismatch:
      return fmt::format("FlavorMismatch {{ expected: {}, found: {} }}", quoted(expected), quoted(found));
    case Kind::staff_endpoint_absent:
      return "StaffEndpointAbsent";
  }
  return {};
}

}  // namespace launcher_core::build_info
