#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "catalog/catalog_error.hpp"
#include "text/error_variant.hpp"

// The error of every operation against the trust store: loading and
// persisting it, building anchors, and verifying documents with it. Callers
// outside the trust layer report it by its reason code; the display text is
// for people (the release tooling prints it).
namespace launcher_core::trust {

// The cases of `TrustError`, each saying when it is used.
struct TrustErrorCases {
  // A document or sidecar check refused; the catalog error passes unchanged.
  struct Catalog {
    catalog::CatalogError error;
    friend bool operator==(const Catalog&, const Catalog&) = default;
  };
  // The document or sidecar is for another role, game, channel, flavor or
  // platform than the caller expects.
  struct WrongTarget {
    friend bool operator==(const WrongTarget&, const WrongTarget&) = default;
  };
  // Signed under a key the store does not trust here, or a public key that
  // cannot be trusted at all (not a point, or of small order).
  struct UntrustedKey {
    friend bool operator==(const UntrustedKey&, const UntrustedKey&) = default;
  };
  // Kept for callers that map every kind; nothing produces it, since root
  // transitions are carried but never applied.
  struct UntrustedTransition {
    friend bool operator==(const UntrustedTransition&, const UntrustedTransition&) = default;
  };
  // No `trust-store.json` (or no data root directory): nothing is trusted.
  struct NoTrustAnchor {
    friend bool operator==(const NoTrustAnchor&, const NoTrustAnchor&) = default;
  };
  // The store exists but cannot be read, parsed, validated or written.
  struct TrustStoreUnavailable {
    std::string message;
    friend bool operator==(const TrustStoreUnavailable&, const TrustStoreUnavailable&) = default;
  };

  using Variant =
      std::variant<Catalog, WrongTarget, UntrustedKey, UntrustedTransition, NoTrustAnchor, TrustStoreUnavailable>;
};

class TrustError : public text::ErrorVariant<TrustErrorCases> {
 public:
  using ErrorVariant::ErrorVariant;
  // A catalog error becomes the `Catalog` kind unchanged.
  TrustError(catalog::CatalogError error) : ErrorVariant(Catalog{std::move(error)}) {}

  friend bool operator==(const TrustError&, const TrustError&) = default;
};

template <class T>
using TrustResult = std::expected<T, TrustError>;
using TrustStatus = std::expected<void, TrustError>;

// The text for people: a wrapped catalog error shows its own message
// without the code prefix.
[[nodiscard]] std::string trust_error_display(const TrustError& error);

// A static text; a wrapped catalog error gives its own code, except that
// "wrong-purpose", "identity-mismatch" and "non-public-flavor" are all
// "wrong-target".
[[nodiscard]] std::string_view trust_error_reason_code(const TrustError& error);

inline std::unexpected<TrustError> trust_refuse(TrustError error) { return std::unexpected(std::move(error)); }

inline std::unexpected<TrustError> store_unavailable(std::string message) {
  return std::unexpected(TrustError(TrustError::TrustStoreUnavailable{std::move(message)}));
}

}  // namespace launcher_core::trust
