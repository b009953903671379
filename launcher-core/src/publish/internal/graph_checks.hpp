#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "publish/publication_plan.hpp"

// The flavor-specific half of building a plan: each verifies the catalog,
// the manifests and the news feeds of its flavor and gives the targets and
// feeds it found (not yet sorted). The shared steps follow in
// publication_plan.cpp.
namespace launcher_core::publish::internal {

struct GraphBinding {
  std::vector<GameChannel> targets;
  std::vector<std::string> feeds;
};

[[nodiscard]] PublishResult<GraphBinding> check_staff_graph(const PublicationInputs& inputs,
                                                            const PublisherTrust& publisher, std::uint64_t now);

[[nodiscard]] PublishResult<GraphBinding> check_public_graph(const PublicationInputs& inputs,
                                                             const PublisherTrust& publisher, std::uint64_t now);

// The sidecar check of one document under its role's context, the
// signature record kept by the caller's staging.
[[nodiscard]] PublishStatus check_sidecar(const SignedDocumentInput& document, const PublisherTrust& publisher,
                                          std::string_view context);

}  // namespace launcher_core::publish::internal
