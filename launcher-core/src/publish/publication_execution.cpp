/*
 * Carries a re-verified plan into production. execute_publication re-runs reverify_plan and builds
 * the upload plan. It then checks unbacked references against production, compares payloads
 * already present byte for byte, writes every upload in upload order and requests one invalidation
 * for the planned paths. Only head and get calls reach the uplink before the writes begin. Later
 * failures come back as partial publications that carry the keys made live so far and the failed
 * step. The receipt holds the re-verification lines, one redacted line per upload and one for the
 * invalidation.
 */
#include "publish/publication_execution.hpp"

#include <fmt/format.h>

#include <set>

#include "crypto/sha256.hpp"
#include "publish/plan_reverify.hpp"
#include "publish/staff_leak_scan.hpp"
#include "publish/staff_redaction.hpp"

namespace launcher_core::publish {

namespace {

bool matches(std::string_view bytes, std::string_view digest, std::uint64_t size) {
  // Size is compared first; the digest is computed only when the lengths match.
  return bytes.size() == size && crypto::sha256_hex(bytes) == digest;
}

std::string verify_step(std::string_view key) { return fmt::format("verify {}", redact_staff_tokens(key)); }

PublishRefusal verify_failure(std::string_view key, std::string_view detail) {
  // Used before any write, so the live list is empty and the flag false.
  return partial_publication({}, verify_step(key), false, std::nullopt, detail);
}

// Step 4: a payload the documents reference but the plan holds no bytes
// for must already be in production with exactly the referenced bytes.
PublishStatus check_unbacked_references(Uplink& uplink, const UploadPlan& uploads) {
  for (const auto& [key, reference] : uploads.references_by_key) {
    // Keys with planned bytes are handled in steps 5 and 6 instead.
    if (uploads.bytes_by_key.contains(key)) continue;
    auto head = uplink.head_object(key);
    if (!head) return std::unexpected(std::move(head.error()));
    // Uplink errors pass through unchanged; an absent object is a verify refusal.
    if (!*head) {
      return refuse(
          verify_failure(key, "manifest references a payload with no verified bytes and no matching remote object"));
    }
    auto bytes = uplink.get_object(key);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!matches(*bytes, reference.sha256, reference.size)) {
      return refuse(verify_failure(key, "remote object diverges from the manifest reference"));
    }
    // Fetched remote bytes are scanned for staff material only for the "public" flavor.
    if (uploads.flavor == "public" && carries_staff_material(*bytes)) return refuse(PublishRefusal::StaffLeakBlocked{});
  }
  return {};
}

// Step 5: payloads already in production must hold the planned bytes;
// those that do are not written again.
PublishResult<std::set<std::string>> find_present_payloads(Uplink& uplink, const UploadPlan& uploads) {
  std::set<std::string> present;
  for (const UploadObject& upload : uploads.uploads) {
    // Documents are skipped; only payloads are probed.
    if (is_document_key(upload.key)) continue;
    auto head = uplink.head_object(upload.key);
    if (!head) return std::unexpected(std::move(head.error()));
    if (!*head) continue;
    auto bytes = uplink.get_object(upload.key);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!matches(*bytes, upload.digest, upload.size)) {
      return refuse(verify_failure(upload.key, "immutable payload key already holds different bytes"));
    }
    present.insert(upload.key);
  }
  return present;
}

std::string upload_line(std::string_view verb, const UploadObject& upload, std::string_view via,
                        std::string_view suffix) {
  return redact_staff_tokens(fmt::format("{} {} ({} bytes) digest={} cache={} via {}{}", verb, upload.key, upload.size,
                                         upload.digest, upload.cache_control, via, suffix));
}

// Step 6: every upload in upload order; `live` grows by one key per upload.
PublishStatus write_uploads(Uplink& uplink, const UploadPlan& uploads, const std::set<std::string>& present,
                            std::string_view via, std::vector<std::string>& live, std::vector<std::string>& lines) {
  for (const UploadObject& upload : uploads.uploads) {
    const auto bytes = uploads.bytes_by_key.find(upload.key);
    // Both refusals carry the keys already live before this upload.
    if (bytes == uploads.bytes_by_key.end()) return refuse(partial_publication_missing_bytes(live, upload.key));
    // Bytes are checked again against digest and size just before each write.
    if (!matches(bytes->second, upload.digest, upload.size)) {
      return refuse(partial_publication(live, verify_step(upload.key), false, std::nullopt,
                                        "production bytes diverged from the declared inventory"));
    }
    const std::string put_step = fmt::format("put {}", redact_staff_tokens(upload.key));
    // A verified present payload counts as live without any write.
    if (present.contains(upload.key)) {
      live.push_back(upload.key);
      lines.push_back(upload_line("present", upload, via, " (verified identical, no put)"));
    } else if (!is_document_key(upload.key)) {
      // Payloads are written only if absent; an outcome other than created is logged as present.
      auto outcome = uplink.put_object_if_absent(upload.key, bytes->second, upload.content_type, upload.cache_control);
      if (!outcome) {
        // The flag passed on is false only for an "immutable-diverged" refusal, and true for every
        // other put failure.
        const bool certain = publish_refusal_code(outcome.error()) == "immutable-diverged";
        return refuse(
            partial_publication(live, put_step, !certain, std::nullopt, publish_refusal_text(outcome.error())));
      }
      live.push_back(upload.key);
      lines.push_back(*outcome == PutOutcome::created
                          ? upload_line("published", upload, via, "")
                          : upload_line("present", upload, via, " (concurrent create converged identical, no put)"));
    } else {
      // Documents are overwritten with a plain put; any failure sets the flag.
      auto ok = uplink.put_object(upload.key, bytes->second, upload.content_type, upload.cache_control);
      if (!ok) return refuse(partial_publication(live, put_step, true, std::nullopt, publish_refusal_text(ok.error())));
      live.push_back(upload.key);
      lines.push_back(upload_line("published", upload, via, ""));
    }
  }
  return {};
}

}  // namespace

PublishRefusal partial_publication_missing_bytes(const std::vector<std::string>& live, std::string_view key) {
  return partial_publication(live, verify_step(key), false, std::nullopt, "production object has no bytes");
}

PublishResult<PublicationReceipt> execute_publication(ProductionDestination destination, const PublicationPlan& plan,
                                                      const std::optional<std::string>& staff_prefix,
                                                      std::uint64_t now) {
  PublicationReceipt receipt;
  if (auto ok = reverify_plan(plan, now, receipt.preflight_evidence); !ok)
    return std::unexpected(std::move(ok.error()));
  auto uploads = build_upload_plan(plan, staff_prefix);
  if (!uploads) return std::unexpected(std::move(uploads.error()));
  const ProductionTarget& target = destination.target;
  const std::string via =
      fmt::format("s3://{}/{} + distribution {}", target.bucket, target.region, target.distribution_id);
  Uplink& uplink = *destination.uplink;

  if (auto ok = check_unbacked_references(uplink, *uploads); !ok) return std::unexpected(std::move(ok.error()));
  auto present = find_present_payloads(uplink, *uploads);
  if (!present) return std::unexpected(std::move(present.error()));

  std::vector<std::string> live;
  if (auto ok = write_uploads(uplink, *uploads, *present, via, live, receipt.log_lines); !ok) {
    return std::unexpected(std::move(ok.error()));
  }

  // One invalidation follows all uploads; its failure keeps the full live list and sets the flag.
  auto invalidation = uplink.create_invalidation(uploads->invalidation_paths);
  if (!invalidation) {
    return refuse(partial_publication(std::move(live), "create-invalidation", true, std::nullopt,
                                      publish_refusal_text(invalidation.error())));
  }
  receipt.log_lines.push_back(redact_staff_tokens(
      fmt::format("invalidated {} paths id={} via {}", uploads->invalidation_paths.size(), *invalidation, via)));
  // The receipt lists every upload, including those already present.
  receipt.objects = std::move(uploads->uploads);
  receipt.invalidation_id = std::move(*invalidation);
  return receipt;
}

// UplinkFailed becomes an Io error; every other refusal becomes InvalidArgument with its code and
// text.
protocol::CoreError publish_refusal_message(PublishRefusal refusal) {
  if (const auto* failed = refusal.get_if<PublishRefusal::UplinkFailed>()) {
    return protocol::CoreError::Io{fmt::format("production uplink failed: {}", failed->message)};
  }
  return protocol::CoreError::InvalidArgument{
      "dev.publish_production",
      fmt::format("publish refused ({}): {}", publish_refusal_code(refusal), publish_refusal_text(refusal))};
}

}  // namespace launcher_core::publish
