#pragma once
#include <string>

namespace launcher_core::build_info {

// A build or a document whose flavor does not fit. Closed set; the variant
// names and field names are those that `debug_form` prints.
struct FlavorError {
  enum class Kind {
    unknown_flavor,         // a flavor word other than "public" or "staff"
    flavor_mismatch,        // a document of the other flavor than this build
    staff_endpoint_absent,  // a staff build made without its catalog URL
  };

  Kind kind;
  std::string expected;  // flavor_mismatch: the build's flavor
  std::string found;     // unknown_flavor, flavor_mismatch

  [[nodiscard]] static FlavorError unknown_flavor(std::string found);
  [[nodiscard]] static FlavorError flavor_mismatch(std::string expected, std::string found);
  [[nodiscard]] static FlavorError staff_endpoint_absent();

  // The user-facing message.
  [[nodiscard]] std::string message() const;
  // The structural form, e.g. `FlavorMismatch { expected: "public", found: "staff" }`.
  [[nodiscard]] std::string debug_form() const;

  bool operator==(const FlavorError&) const = default;
};

}  // namespace launcher_core::build_info
