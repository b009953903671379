/*
 * Maps each `TrustError` case to a text for people and to a stable reason code, each by visiting
 * the variant with one lambda per case. A case added to the variant without a matching lambda
 * leaves `std::visit` with no viable call, so both functions must be extended together.
 */
#include "trust/trust_error.hpp"

#include <fmt/format.h>

#include "text/overloaded.hpp"

namespace launcher_core::trust {

using text::Overloaded;

std::string trust_error_display(const TrustError& error) {
  using E = TrustError;
  // Only `Catalog` and `TrustStoreUnavailable` carry text of their own; every other case shows a
  // fixed sentence.
  return std::visit(
      Overloaded{
          [](const E::Catalog& c) { return c.error.message(); },
          [](const E::WrongTarget&) { return std::string("document identity does not match the expected target"); },
          [](const E::UntrustedKey&) { return std::string("payload is not signed by the current trust anchor"); },
          [](const E::UntrustedTransition&) {
            return std::string("root transition is not a valid successor of the current anchor");
          },
          [](const E::NoTrustAnchor&) { return std::string("no trust anchor is provisioned; refusing to verify"); },
          [](const E::TrustStoreUnavailable& u) { return fmt::format("trust store unavailable: {}", u.message); },
      },
      error.variant());
}

std::string_view trust_error_reason_code(const TrustError& error) {
  using E = TrustError;
  return std::visit(Overloaded{
                        [](const E::Catalog& c) -> std::string_view {
                          const std::string_view code = c.error.code();
                          // These catalog codes all mean the document targets something else, so
                          // they share the code of the trust layer's own `WrongTarget` and callers
                          // see one code whichever layer caught the mismatch. Any other catalog
                          // code, such as "bad-sidecar", passes through unchanged.
                          if (code == "wrong-purpose" || code == "identity-mismatch" || code == "non-public-flavor")
                            return "wrong-target";
                          return code;
                        },
                        [](const E::WrongTarget&) -> std::string_view { return "wrong-target"; },
                        [](const E::UntrustedKey&) -> std::string_view { return "untrusted-key"; },
                        [](const E::UntrustedTransition&) -> std::string_view { return "untrusted-transition"; },
                        [](const E::NoTrustAnchor&) -> std::string_view { return "no-trust-anchor"; },
                        [](const E::TrustStoreUnavailable&) -> std::string_view { return "trust-store-unavailable"; },
                    },
                    error.variant());
}

}  // namespace launcher_core::trust
