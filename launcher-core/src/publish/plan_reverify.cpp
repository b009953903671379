/*
 * Re-checks a signed publication plan before upload. Once the expiry cutoff has been checked, each
 * object key (a sidecar's with ".sig" stripped) is classified and tied back to the plan's targets,
 * feeds or launcher channels. Its bytes are then matched to the recorded digest and size, and a
 * signed document's sidecar is matched to its record and verified again. Each verified object adds
 * a log line with staff tokens redacted. The first failure stops the walk and is returned, and
 * earlier log lines stay in `log`.
 */
#include "publish/plan_reverify.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "catalog/detached_signature.hpp"
#include "crypto/sha256.hpp"
#include "publish/internal/key_segments.hpp"
#include "publish/production_keys.hpp"
#include "publish/staff_checks.hpp"
#include "publish/staff_redaction.hpp"
#include "text/overloaded.hpp"

namespace launcher_core::publish {

namespace {

using internal::kSidecarSuffix;
using text::Overloaded;

// Targets are (game, channel) pairs, so `first` is compared with the game.
bool is_target(const PublicationPlan& plan, std::string_view game, std::string_view channel) {
  return std::any_of(plan.targets.begin(), plan.targets.end(),
                     [&](const GameChannel& t) { return t.first == game && t.second == channel; });
}

bool contains(const std::vector<std::string>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

PublishRefusal not_catalog_bound() {
  return other_refusal("identity-mismatch", "plan object identity not catalog-bound");
}

// The path still carries any staff segment, which binds only in a staff-flavored plan. For
// example, "live/g/v1/a.bin" binds only when (g, live) is a target, and "beta/launcher/x" binds
// only when "beta" is among the target channels.
PublishStatus check_payload_binding(const PublicationPlan& plan, const std::vector<std::string>& channels,
                                    std::string_view path) {
  const PublishRefusal unbound = other_refusal("identity-mismatch", "payload identity not catalog-bound");
  if (const std::size_t slash = path.find('/');
      slash != std::string_view::npos && is_staff_prefix(path.substr(0, slash))) {
    if (plan.flavor != "staff") return refuse(unbound);
    path.remove_prefix(slash + 1);
  }
  const std::vector<std::string_view> s = internal::split_at_slashes(path);
  if (s.size() == 4 && is_target(plan, s[1], s[0])) return {};
  if (s.size() == 3 && s[1] == "launcher" && contains(channels, s[0])) return {};
  return refuse(unbound);
}

PublishStatus check_binding(const PublicationPlan& plan, const std::vector<std::string>& channels,
                            const PlanObjectKind& kind) {
  // The catalog is always bound, and every other kind must name something the plan itself lists.
  return std::visit(Overloaded{
                        [&](const CatalogKind&) -> PublishStatus { return {}; },
                        [&](const ManifestKind& k) -> PublishStatus {
                          if (!is_target(plan, k.game, k.channel)) return refuse(not_catalog_bound());
                          return {};
                        },
                        [&](const NewsKind& k) -> PublishStatus {
                          if (!contains(plan.feeds, k.game)) return refuse(not_catalog_bound());
                          return {};
                        },
                        [&](const LauncherManifestKind& k) -> PublishStatus {
                          if (!contains(channels, k.channel)) {
                            return refuse(other_refusal("identity-mismatch", "launcher channel not catalog-bound"));
                          }
                          return {};
                        },
                        [&](const PayloadKind& k) { return check_payload_binding(plan, channels, k.path); },
                    },
                    kind);
}

// Step 4.6: a signed document's sidecar is the recorded one and verifies.
PublishStatus check_signed_document(const PublicationPlan& plan, const PlanObject& object,
                                    const PlanObjectSignature& record, const std::string& bytes) {
  // The sidecar bytes are looked up under the document's own key, not under its ".sig" key.
  const auto sidecar_bytes = plan.object_sidecars.find(object.key);
  if (sidecar_bytes == plan.object_sidecars.end()) return refuse(malformed_refusal("plan payload has no sidecar"));
  // The digest is compared before parsing, so a swapped sidecar is refused without being read.
  if (crypto::sha256_hex(sidecar_bytes->second) != record.sidecar_digest) {
    return refuse(malformed_refusal("plan sidecar diverged from the declared inventory"));
  }
  auto sidecar = catalog::parse_detached_signature(sidecar_bytes->second);
  if (!sidecar) return refuse(refusal_from_catalog_error(sidecar.error()));
  // All four must agree: the sidecar's key id equals both the plan's publisher and the record, and
  // its signature and context equal the record's.
  if (sidecar->key_id != plan.publisher.key_id || sidecar->key_id != record.key_id ||
      sidecar->signature != record.signature || sidecar->context != record.context) {
    return refuse(other_refusal("bad-signature", "plan signature metadata diverged"));
  }
  // Verification uses the recorded context and the plan's publisher key over the object's current
  // bytes.
  if (auto ok = catalog::verify_detached_signature(plan.publisher.public_key_hex, record.context, plan.publisher.key_id,
                                                   bytes, *sidecar);
      !ok) {
    return refuse(refusal_from_catalog_error(ok.error()));
  }
  return {};
}

}  // namespace

PublishStatus reverify_plan(const PublicationPlan& plan, std::uint64_t now, std::vector<std::string>& log) {
  // The cutoff is exclusive. With expires_at 1000, a `now` of 1000 is already expired.
  if (now >= plan.expires_at) return refuse(other_refusal("expired", "plan is past its upload cutoff; re-plan"));
  log.push_back(fmt::format("plan flavor={} targets={} feeds={} signed_at={} expires_at={} cutoff={}", plan.flavor,
                            plan.targets.size(), plan.feeds.size(), plan.signed_at, plan.expires_at, now));
  const std::string root = staging_root(plan.flavor);
  const std::vector<std::string> channels = target_channels(plan.targets);
  for (const PlanObject& object : plan.objects) {
    std::string_view key = object.key;
    // ".sig" is stripped only for classification and binding, so a sidecar object is judged as its
    // document's kind. Its bytes are still looked up under the full key.
    if (key.ends_with(kSidecarSuffix)) key.remove_suffix(kSidecarSuffix.size());
    auto kind = classify_plan_key(root, key);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (auto ok = check_binding(plan, channels, *kind); !ok) return ok;
    const auto bytes = plan.object_bytes.find(object.key);
    if (bytes == plan.object_bytes.end()) return refuse(malformed_refusal("plan object has no bytes"));
    // Both the digest and the byte count must match, so a change to either one is refused.
    if (crypto::sha256_hex(bytes->second) != object.digest || bytes->second.size() != object.size) {
      return refuse(malformed_refusal("plan bytes diverged from the declared inventory"));
    }
    const std::string kind_text = plan_object_kind_debug(*kind);
    // Objects without a record, such as the ".sig" objects that staging creates, are logged
    // without signature fields.
    if (!object.signature_record) {
      log.push_back(
          redact_staff_tokens(fmt::format("verified {} id={} digest={}", object.key, kind_text, object.digest)));
      continue;
    }
    const PlanObjectSignature& record = *object.signature_record;
    if (auto ok = check_signed_document(plan, object, record, bytes->second); !ok) return ok;
    log.push_back(redact_staff_tokens(fmt::format("verified {} id={} digest={} sig={}/{}", object.key, kind_text,
                                                  object.digest, record.key_id, record.context)));
  }
  return {};
}

}  // namespace launcher_core::publish
