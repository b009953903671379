/*
 * Turns the operator's documents and payloads into one verified plan, or into the first refusal
 * any check gives. `build_publication_plan` runs the checks in a fixed order: the flavor, the
 * document graph, the launcher releases against the channel set, then each payload file against
 * the references collected from manifests and launcher releases. Only after every check passes are
 * objects staged and assembled, so a plan is never built from inputs that failed a check. The
 * staging root from `staging_root` prefixes keys in both the payload check and staging, so both
 * see the same keys.
 */
#include "publish/publication_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "catalog/detached_signature.hpp"
#include "catalog/launcher_release.hpp"
#include "crypto/sha256.hpp"
#include "publish/document_staging.hpp"
#include "publish/internal/graph_checks.hpp"

namespace launcher_core::publish {

namespace internal {

// Reduces the sidecar verification to a status: its success value is dropped and only its error is
// passed on, so it chains with the other status checks.
PublishStatus check_sidecar(const SignedDocumentInput& document, const PublisherTrust& publisher,
                            std::string_view context) {
  auto sidecar = verify_publisher_sidecar(document, publisher, context);
  if (!sidecar) return std::unexpected(std::move(sidecar.error()));
  return {};
}

}  // namespace internal

namespace {

using catalog::signing_context;
using catalog::SigningRole;

// C2: every launcher release, by ascending channel.
PublishStatus check_launchers(const PublicationInputs& inputs, const std::vector<std::string>& channels,
                              const PublisherTrust& publisher, std::uint64_t now) {
  // `binary_search` needs `channels` sorted; both `catalog_channels` and `target_channels` sort
  // and deduplicate. A release for a channel no target uses is refused before any signature is
  // checked.
  for (const auto& [channel, input] : inputs.launchers) {
    if (!std::binary_search(channels.begin(), channels.end(), channel)) {
      return refuse(other_refusal("identity-mismatch", "launcher channel not catalog-bound"));
    }
    // Staff releases get the sidecar check and then the staff field checks (purpose, flavor,
    // channel, key id, expiry). Public releases go through catalog verification with the channel
    // and `now` as expectations, and the catalog error's code is kept in the refusal.
    if (inputs.flavor == "staff") {
      if (auto ok = internal::check_sidecar(input, publisher, signing_context(SigningRole::launcher)); !ok) return ok;
      if (auto ok = check_staff_launcher_release(input.bytes, channel, publisher.key_id, now); !ok) return ok;
    } else {
      catalog::VerifyExpectation expected;
      expected.channel = channel;
      expected.now = now;
      auto release = catalog::verify_signed_launcher_release(input.bytes, input.sidecar, publisher.public_key_hex,
                                                             expected, publisher.key_id);
      if (!release) return refuse(refusal_from_catalog_error(release.error()));
    }
  }
  return {};
}

// C4: every payload file, by ascending sub-path, is a payload the verified
// documents reference with exactly these bytes.
PublishStatus check_payloads(const PublicationInputs& inputs, const std::string& root,
                             const PayloadReferences& references) {
  for (const auto& [path, bytes] : inputs.payloads) {
    // The full key is the root plus the sub-path, and it must classify as a payload key. Otherwise
    // a payload file could be placed where a document key belongs.
    auto kind = classify_plan_key(root, root + path);
    if (!kind || !std::holds_alternative<PayloadKind>(*kind)) {
      return refuse(malformed_refusal("payload path outside the bound inventory shape"));
    }
    // References are looked up by the same sub-path the input map uses. Only input payloads are
    // checked here, so a reference with no matching file is not refused by this loop.
    const auto reference = references.find(path);
    if (reference == references.end()) return refuse(malformed_refusal("payload has no verified manifest reference"));
    // Both the SHA-256 digest and the byte count must match the reference, so a file with the
    // right digest but a different size is still refused.
    if (crypto::sha256_hex(bytes) != reference->second.sha256 || bytes.size() != reference->second.size) {
      return refuse(malformed_refusal("payload bytes diverge from the verified manifest reference"));
    }
  }
  return {};
}

// C5: documents with their sidecars, then payloads.
PublishResult<std::vector<StagedObject>> stage_objects(const PublicationInputs& inputs, const std::string& root,
                                                       const PublisherTrust& publisher) {
  std::vector<StagedObject> staged;
  // Each signed document is appended to `staged` with the publisher key id and its role's signing
  // context. The first error stops staging and is returned.
  auto stage = [&](std::string key, const SignedDocumentInput& input, SigningRole role) {
    return stage_signed_document(publisher.key_id, staged, std::move(key), input, signing_context(role));
  };
  // Staging runs catalog, manifests, news, launchers, then payloads. `assemble` re-sorts the list,
  // so this order only decides which document's error is reported first.
  if (auto ok = stage(fmt::format("{}catalog.json", root), inputs.catalog, SigningRole::catalog); !ok) {
    return std::unexpected(ok.error());
  }
  for (const auto& [pair, input] : inputs.manifests) {
    auto key = fmt::format("{}{}/{}/manifest.json", root, pair.first, pair.second);
    if (auto ok = stage(std::move(key), input, SigningRole::manifest); !ok) return std::unexpected(ok.error());
  }
  for (const auto& [game, input] : inputs.news) {
    if (auto ok = stage(fmt::format("{}news/{}.json", root, game), input, SigningRole::news); !ok) {
      return std::unexpected(ok.error());
    }
  }
  for (const auto& [channel, input] : inputs.launchers) {
    auto key = fmt::format("{}{}/launcher/manifest.json", root, channel);
    if (auto ok = stage(std::move(key), input, SigningRole::launcher); !ok) return std::unexpected(ok.error());
  }
  for (const auto& [path, bytes] : inputs.payloads) {
    // Payloads carry no signature record and no sidecar; they are staged as raw octet-stream
    // bytes.
    staged.push_back(StagedObject{root + path, bytes, "application/octet-stream", std::nullopt, std::nullopt});
  }
  return staged;
}

// C6: sorted by key bytes; digests and sizes taken from the bytes.
void assemble(std::vector<StagedObject> staged, PublicationPlan& plan) {
  // `std::string` comparison orders by byte value, and `stable_sort` keeps the staging order for
  // equal keys.
  std::stable_sort(staged.begin(), staged.end(),
                   [](const StagedObject& a, const StagedObject& b) { return a.key < b.key; });
  plan.objects.reserve(staged.size());
  for (StagedObject& object : staged) {
    // The digest and size are taken from the bytes before those bytes are moved into
    // `object_bytes` on the line below.
    plan.objects.push_back(PlanObject{object.key, std::move(object.content_type), crypto::sha256_hex(object.bytes),
                                      std::move(object.signature_record), object.bytes.size()});
    if (object.sidecar) plan.object_sidecars.insert_or_assign(object.key, std::move(*object.sidecar));
    // The key is moved last because the sidecar insert just above still reads it.
    plan.object_bytes.insert_or_assign(std::move(object.key), std::move(object.bytes));
  }
}

// Sorts and then drops adjacent duplicates, so `{b,a,b}` becomes `{a,b}`.
template <class T>
void sort_unique(std::vector<T>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace

PublishResult<PublicationPlan> build_publication_plan(const PublicationInputs& inputs, const PublisherTrust& publisher,
                                                      std::uint64_t now) {
  // The flavor is checked before anything else, so an unknown flavor never reaches the graph
  // checks.
  if (inputs.flavor != "public" && inputs.flavor != "staff") {
    return refuse(PublishRefusal::UnknownFlavor{inputs.flavor});
  }
  const bool staff = inputs.flavor == "staff";
  const std::string root = staging_root(inputs.flavor);
  auto graph = staff ? internal::check_staff_graph(inputs, publisher, now)
                     : internal::check_public_graph(inputs, publisher, now);
  if (!graph) return std::unexpected(std::move(graph.error()));

  // The channel set comes from the graph's targets for staff and from the catalog's `games`
  // entries for public.
  std::vector<std::string> channels;
  if (staff) {
    channels = target_channels(graph->targets);
  } else {
    auto catalog = catalog_channels(inputs.catalog.bytes);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    channels = std::move(*catalog);
  }
  if (auto ok = check_launchers(inputs, channels, publisher, now); !ok) return std::unexpected(ok.error());

  // The bytes are copied into plain maps keyed by pair and channel, because collecting references
  // needs only the bytes, not the sidecars.
  std::map<GameChannel, std::string> manifest_bytes;
  for (const auto& [pair, input] : inputs.manifests) manifest_bytes.emplace(pair, input.bytes);
  std::map<std::string, std::string> launcher_bytes;
  for (const auto& [channel, input] : inputs.launchers) launcher_bytes.emplace(channel, input.bytes);
  auto references = collect_payload_references(manifest_bytes, launcher_bytes);
  if (!references) return std::unexpected(std::move(references.error()));
  if (auto ok = check_payloads(inputs, root, *references); !ok) return std::unexpected(ok.error());

  auto staged = stage_objects(inputs, root, publisher);
  if (!staged) return std::unexpected(std::move(staged.error()));

  PublicationPlan plan;
  plan.flavor = inputs.flavor;
  assemble(std::move(*staged), plan);
  // Targets and feeds are moved out of the graph result, then sorted and deduplicated to keep the
  // plan's "sorted, unique" rule.
  plan.targets = std::move(graph->targets);
  plan.feeds = std::move(graph->feeds);
  sort_unique(plan.targets);
  sort_unique(plan.feeds);
  plan.publisher = publisher;
  plan.payload_references = std::move(*references);
  plan.signed_at = now;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Adds the window without overflowing. With `now` = 1000 the result is 4600. With `now` = max −
  // 100, `now` is greater than max − 3600, so the result saturates at max.
  plan.expires_at = now > kMax - kPlanUploadWindowSeconds ? kMax : now + kPlanUploadWindowSeconds;
  return plan;
}

}  // namespace launcher_core::publish
