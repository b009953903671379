/*
 * Builds and renders build-flavor errors. Three factories fill a kind plus expected and found
 * strings. message() gives the human text, and debug_form() gives a structural form with each
 * string quoted and escaped.
 */
#include "staff/flavor_error.hpp"

#include <fmt/format.h>

#include <utility>

namespace launcher_core::staff {

namespace {

// Quotes a field value the way every structural (debug) form in this system
// does: control characters and the quote-sensitive ones escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Iterating as unsigned char keeps bytes at 0x80 and above out of the control-character branch,
  // so UTF-8 text passes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

// expected is left empty here, and neither message nor debug_form reads it for this kind.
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
  // Reached only when kind holds a value outside the enumerators; it yields an empty string.
  return {};
}

std::string FlavorError::debug_form() const {
  switch (kind) {
    case Kind::unknown_flavor:
      return fmt::format("UnknownFlavor {{ found: {} }}", quoted(found));
    case Kind::flavor_mismatch:
      return fmt::format("FlavorMismatch {{ expected: {}, found: {} }}", quoted(expected), quoted(found));
    case Kind::staff_endpoint_absent:
      return "StaffEndpointAbsent";
  }
  return {};
}

}  // namespace launcher_core::staff
