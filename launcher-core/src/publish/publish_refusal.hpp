#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "catalog/catalog_error.hpp"
#include "text/error_variant.hpp"

// The one error of a production publication, from the plan to the last
// upload: a closed set of refusals, each with a short machine code and an
// operator text. Plain data: nothing here fails.
namespace launcher_core::publish {

// What a publication that stopped after it had started writing leaves
// behind; the operator re-plans and publishes again to converge.
struct PartialPublication {
  std::vector<std::string> live;            // production keys live, in the order they became so
  std::string failed_at;                    // "verify <key>", "put <key>", "create-invalidation" (keys redacted)
  std::string detail;                       // already redacted
  std::optional<std::string> invalidation;  // absent in every partial publication built here
  bool uncertain_outcome = false;           // the failed step may have taken effect
  bool invalidated = false;
  friend bool operator==(const PartialPublication&, const PartialPublication&) = default;
};

// The cases of `PublishRefusal`, each saying when it is used.
struct PublishRefusalCases {
  // Staff material found on the public road.
  struct StaffLeakBlocked {
    friend bool operator==(const StaffLeakBlocked&, const StaffLeakBlocked&) = default;
  };
  // A rehearsal endpoint or write outside what the dry run admits.
  struct ForbiddenEndpoint {
    friend bool operator==(const ForbiddenEndpoint&, const ForbiddenEndpoint&) = default;
  };
  struct UnknownFlavor {
    std::string flavor;
    friend bool operator==(const UnknownFlavor&, const UnknownFlavor&) = default;
  };
  // A staff prefix given for a public publication, or missing for a staff one.
  struct FlavorMismatch {
    friend bool operator==(const FlavorMismatch&, const FlavorMismatch&) = default;
  };
  struct BadPublisherKey {
    friend bool operator==(const BadPublisherKey&, const BadPublisherKey&) = default;
  };
  // Every refusal that names its own code: the document error codes and
  // the publication's own ("malformed", "bad-rollout", ...).
  struct Other {
    std::string code;
    std::string detail;
    friend bool operator==(const Other&, const Other&) = default;
  };
  // The cloud client failed; the message never holds its output.
  struct UplinkFailed {
    std::string message;
    friend bool operator==(const UplinkFailed&, const UplinkFailed&) = default;
  };

  using Variant = std::variant<StaffLeakBlocked, ForbiddenEndpoint, UnknownFlavor, FlavorMismatch, BadPublisherKey,
                               Other, UplinkFailed, PartialPublication>;
};

class PublishRefusal : public text::ErrorVariant<PublishRefusalCases> {
 public:
  using ErrorVariant::ErrorVariant;

  friend bool operator==(const PublishRefusal&, const PublishRefusal&) = default;
};

template <class T>
using PublishResult = std::expected<T, PublishRefusal>;
using PublishStatus = std::expected<void, PublishRefusal>;

// "staff-leak-blocked", ...; `Other` gives its own code.
[[nodiscard]] std::string publish_refusal_code(const PublishRefusal& refusal);
// The operator text; for a partial publication the four-line report.
[[nodiscard]] std::string publish_refusal_text(const PublishRefusal& refusal);

// `Other` with a document error's code and its message (without the
// "CatalogError[...]" prefix).
[[nodiscard]] PublishRefusal refusal_from_catalog_error(const catalog::CatalogError& error);

// `Other` {code, detail}.
[[nodiscard]] PublishRefusal other_refusal(std::string_view code, std::string detail);
// `Other` {"malformed", detail}.
[[nodiscard]] PublishRefusal malformed_refusal(std::string detail);

// A partial publication; the message is redacted into its detail and
// `invalidated` is false.
[[nodiscard]] PublishRefusal partial_publication(std::vector<std::string> live, std::string failed_at,
                                                 bool uncertain_outcome, std::optional<std::string> invalidation,
                                                 std::string_view message);

inline std::unexpected<PublishRefusal> refuse(PublishRefusal refusal) { return std::unexpected(std::move(refusal)); }

}  // namespace launcher_core::publish
