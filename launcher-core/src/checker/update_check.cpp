/*
 * Runs the verification half of an update check over documents already fetched per channel. For
 * each target it reads the installed release, verifies the fetched manifest and sidecar against
 * the chosen trust anchor, turns the verified candidate into a rollout verdict and a new snapshot,
 * and emits an event when a candidate becomes newly eligible. A failing channel is backed off
 * without stopping the others, and a target with no fetched entry keeps its previous snapshot. The
 * state is loaded once at the start and saved once at the end, only when it changed or the file
 * was absent.
 */
#include "checker/update_check.hpp"

#include <fmt/format.h>

#include <string>

#include "checker/checker_backoff.hpp"
#include "checker/checker_state.hpp"
#include "checker/update_summaries.hpp"
#include "crypto/sha256.hpp"
#include "install/launch_attempts.hpp"
#include "install/manifest_cache.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "platform/host.hpp"
#include "trust/dev_keys.hpp"
#include "trust/manifest_trust.hpp"
#include "trust/trust_anchor.hpp"
#include "trust/trust_store.hpp"
#include "trust/trust_store_file.hpp"

namespace launcher_core::checker {

namespace {

using protocol::CoreError;
using protocol::RolloutVerdict;

// digest is the manifest's own SHA-256 for one-off anchors, or the manifest cache's digest for the
// persisted trust store.
struct Candidate {
  std::string digest;
  std::uint64_t release_sequence = 0;
  double rollout = 0.0;
};

// Why one channel's check failed; logged, never returned.
using ChannelResult = std::expected<Candidate, std::string>;

std::unexpected<std::string> trust_failed(const trust::TrustError& error) {
  return std::unexpected(fmt::format("trusted verification failed: {}", trust::trust_error_display(error)));
}

trust::ManifestTarget manifest_target(const GameChannel& target) {
  trust::ManifestTarget expected{std::nullopt, target.game, target.channel, "public", std::nullopt};
  // A host OS or architecture word the catalog does not know falls back to windows and x86_64.
  const auto os = json::from_word<catalog::OsName>(platform::host_os());
  const auto arch = json::from_word<catalog::ArchName>(platform::host_arch());
  // The manifest must carry a bundle for the platform this build runs on.
  expected.platform =
      trust::TargetPlatform{os.value_or(catalog::OsName::windows), arch.value_or(catalog::ArchName::x86_64)};
  return expected;
}

// The trusted verification of one channel's documents.
ChannelResult trust_step(const CheckerContext& context, const CheckerAnchorSource& anchor, const GameChannel& target,
                         const FetchedDocuments& pair, std::uint64_t now) {
  const trust::ManifestTarget expected = manifest_target(target);
  // Fixture and dev-test anchors build a throwaway store: nothing is persisted or cached, and the
  // candidate digest is hashed directly.
  if (anchor.kind != CheckerAnchorSource::Kind::persisted) {
    auto root = anchor.kind == CheckerAnchorSource::Kind::fixture
                    ? trust::trust_anchor_new(anchor.key_id, anchor.public_key_hex, 1)
                    : trust::TrustResult<trust::TrustAnchor>(trust::dev_test_root_anchor());
    // The message says "fixture" for the dev test root as well.
    if (!root)
      return std::unexpected(
          fmt::format("fixture trust anchor unusable: {}", trust::trust_error_display(root.error())));
    auto store = trust::trust_store_new(std::move(*root));
    auto verified = trust::trust_verify_manifest(store, pair.manifest, pair.sidecar, expected, now);
    if (!verified) return trust_failed(verified.error());
    return Candidate{crypto::sha256_hex(pair.manifest), verified->manifest.release_sequence,
                     verified->manifest.rollout};
  }
  platform::FileSystem& files = context.store.files();
  auto loaded = trust::trust_store_load(files, context.state_dir);
  if (!loaded)
    return std::unexpected(fmt::format("trust store unavailable: {}", trust::trust_error_display(loaded.error())));
  auto verified = trust::trust_verify_manifest(loaded->store, pair.manifest, pair.sidecar, expected, now);
  if (!verified) return trust_failed(verified.error());
  // Cancellation is checked between verification and the writes, so a cancelled check neither
  // persists the trust store nor caches the manifest.
  if (context.cancelled()) return std::unexpected(std::string("cancelled after verification"));
  if (auto persisted = trust::trust_store_persist(files, loaded->store, loaded->path, context.store.clock());
      !persisted) {
    return std::unexpected(fmt::format("trust store write failed: {}", trust::trust_error_display(persisted.error())));
  }
  // Caching happens only after the trust store was persisted, and its digest becomes the candidate
  // digest.
  auto digest = install::manifest_cache_store(context.store, target.game, target.channel, pair.manifest, pair.sidecar,
                                              verified->receipt);
  if (!digest) return std::unexpected(fmt::format("manifest cache refused: {}", digest.error().display()));
  return Candidate{std::move(*digest), verified->manifest.release_sequence, verified->manifest.rollout};
}

// The snapshot a verified candidate gives, or none when its rollout is
// outside [0, 1].
std::optional<ChannelSnapshot> verdict_step(const CheckerContext& context, const GameChannel& target,
                                            const install::InstalledRelease& installed, const Candidate& candidate,
                                            double machine_roll, std::uint64_t now) {
  // A rollout outside [0, 1] gives no verdict, and the caller turns that into a channel failure.
  auto verdict = rollout_verdict_of(candidate.rollout, machine_roll, context.enrollment);
  if (!verdict) return std::nullopt;
  std::optional<std::string> digest = candidate.digest;
  std::optional<std::uint64_t> sequence = candidate.release_sequence;
  const auto quarantined = [&](const std::string& d) {
    return install::install_digest_quarantined(context.store, target.game, target.channel, d, now);
  };
  // Example: candidate D2 is quarantined and known-good D1 is not, so the snapshot offers D1 with
  // D1's sequence while the verdict stays quarantined. With no usable known-good, the snapshot
  // carries no candidate.
  if (quarantined(candidate.digest)) {
    verdict = RolloutVerdict::quarantined;
    digest.reset();
    sequence.reset();
    // The channel's known-good release, the last one a launch proved, is
    // offered in its place.
    const auto& good = installed.known_good;
    if (good && good->digest != candidate.digest && !quarantined(good->digest)) {
      digest = good->digest;
      sequence = good->release_sequence;
    }
  }
  ChannelSnapshot snapshot;
  if (installed.active) snapshot.installed_digest = installed.active->digest;
  snapshot.candidate_digest = std::move(digest);
  snapshot.candidate_release_sequence = sequence;
  snapshot.last_successful_check = now;
  snapshot.last_attempt = now;
  // A success clears the backoff, so the channel is due again one poll interval after now.
  snapshot.backoff_until = 0;
  snapshot.rollout_verdict = std::string(json::word_of(*verdict));
  return snapshot;
}

// An announcement of a candidate newly eligible: none when the previous
// snapshot already offered this very candidate as eligible.
std::optional<protocol::CoreEvent> update_event(const GameChannel& target, const protocol::UpdateSummary& summary,
                                                const ChannelSnapshot& previous, const ChannelSnapshot& next) {
  // Both candidate fields are needed, so a quarantined channel without a known-good release never
  // announces.
  if (!summary.has_update || !next.candidate_digest || !next.candidate_release_sequence) return std::nullopt;
  // Only an eligible-to-eligible repeat with the same digest is silenced. Paused to eligible with
  // the same digest still announces.
  if (rollout_verdict_parse(previous.rollout_verdict) == RolloutVerdict::eligible &&
      previous.candidate_digest == next.candidate_digest) {
    return std::nullopt;
  }
  return protocol::CoreEvent(protocol::CoreEvent::UpdateAvailable{target.game, target.channel, *next.candidate_digest,
                                                                  *next.candidate_release_sequence});
}

bool state_file_present(platform::FileSystem& files, const std::string& dir) {
  auto directory = files.open_directory(dir);
  // A missing directory or a failing stat both count as absent.
  return directory && (*directory)->stat(kCheckerStateFile).has_value();
}

struct FailedChannel {
  GameChannel target;
  std::string reason;
};

// Warnings are logged only when every channel failed. With three targets and one success, nothing
// is logged.
void warn_if_all_failed(const std::vector<FailedChannel>& failed, std::size_t succeeded) {
  if (succeeded != 0) return;
  for (const auto& [target, reason] : failed) {
    log::warn(kCheckerLogTarget, "update check of a channel failed",
              {{"game", target.game}, {"channel", target.channel}, {"reason", reason}});
  }
}

}  // namespace

std::optional<RolloutVerdict> rollout_verdict_of(double rollout, double machine_roll,
                                                 protocol::RolloutEnrollment enrollment) {
  // The negated form also rejects NaN.
  if (!(rollout >= 0.0 && rollout <= 1.0)) return std::nullopt;
  // Early enrollment halves the bar. With roll 0.6 and rollout 0.4, stable is not_enrolled (0.4 ≤
  // 0.6), but early is eligible (0.4 > 0.3).
  const double threshold = enrollment == protocol::RolloutEnrollment::early ? machine_roll * 0.5 : machine_roll;
  // Zero is tested before the comparison, so a rollout of 0 is paused even when the roll is 0.
  if (rollout == 0.0) return RolloutVerdict::paused;
  return rollout > threshold ? RolloutVerdict::eligible : RolloutVerdict::not_enrolled;
}

std::expected<CheckOutcome, CoreError> update_check_verify(const CheckerContext& context,
                                                           const std::vector<GameChannel>& targets,
                                                           const CheckerAnchorSource& anchor, std::uint64_t now,
                                                           const ChannelDocuments& documents) {
  platform::FileSystem& files = context.store.files();
  // Presence is recorded before loading, because loading returns a fresh state without writing
  // one, and the end of the check needs to know which case it was.
  const bool file_was_present = state_file_present(files, context.state_dir);
  auto loaded = checker_state_load(files, context.random, context.state_dir);
  if (!loaded) return std::unexpected(loaded.error());
  // The untouched copy lets the end of the check skip a save when nothing changed.
  const CheckerState original = *loaded;
  CheckerState state = std::move(*loaded);
  const CoreError cancelled = CoreError::Cancelled{std::string(kCheckOperationId)};

  CheckOutcome outcome;
  std::vector<FailedChannel> failed;
  std::size_t succeeded = 0;
  for (const auto& target : targets) {
    // Cancellation discards the whole outcome, and nothing is saved.
    if (context.cancelled()) return std::unexpected(cancelled);
    const std::string key = fmt::format("{}/{}", target.game, target.channel);
    const auto stored = state.channels.find(key);
    const ChannelSnapshot previous = stored == state.channels.end() ? ChannelSnapshot{} : stored->second;
    // back_off records the reason and stores the backed-off snapshot, returning a reference to the
    // map entry.
    const auto back_off = [&](std::string reason) {
      failed.push_back({target, std::move(reason)});
      return state.channels[key] = checker_backoff_snapshot(previous, context.poll_minutes, now);
    };

    auto installed = install::install_installed_release(context.store, target.game, target.channel);
    if (!installed) {
      // No installed release is known here, so the summary has no active release. Its last check
      // is the attempt just made, unless now is 0.
      const ChannelSnapshot& next = back_off(fmt::format("install state unreadable: {}", installed.error().display()));
      std::optional<std::uint64_t> last_checked;
      if (next.last_attempt != 0) last_checked = next.last_attempt;
      outcome.summaries.push_back(update_summary_build(target, std::nullopt, next, last_checked));
      continue;
    }
    const auto entry = documents.find({target.game, target.channel});
    // A target without an entry was not due: its summary comes from the previous snapshot, and the
    // state is left as it was.
    if (entry == documents.end()) {
      std::optional<std::uint64_t> last_checked;
      if (previous.last_attempt != 0) last_checked = previous.last_attempt;
      outcome.summaries.push_back(update_summary_build(target, installed->active, previous, last_checked));
      continue;
    }
    // A failed fetch becomes an ordinary channel failure and is backed off like a verification
    // failure.
    ChannelResult candidate =
        entry->second
            ? trust_step(context, anchor, target, *entry->second, now)
            : ChannelResult(std::unexpected(fmt::format("fetch failed: {}", entry->second.error().display())));
    std::optional<ChannelSnapshot> next;
    if (candidate) {
      next = verdict_step(context, target, *installed, *candidate, state.machine_roll, now);
      // The same candidate value is overwritten with the failure reason, so the branch below backs
      // it off.
      if (!next) candidate = std::unexpected(fmt::format("rollout {} is outside 0 to 1", candidate->rollout));
    }
    if (!next) {
      const ChannelSnapshot& backed_off = back_off(candidate.error());
      outcome.summaries.push_back(update_summary_build(target, installed->active, backed_off, now));
      continue;
    }
    ++succeeded;
    state.channels[key] = *next;
    auto summary = update_summary_build(target, installed->active, *next, now);
    // The event compares against the snapshot from before this check, taken before the map entry
    // was replaced.
    if (auto event = update_event(target, summary, previous, *next)) outcome.events.push_back(std::move(*event));
    outcome.summaries.push_back(std::move(summary));
  }
  if (context.cancelled()) return std::unexpected(cancelled);
  warn_if_all_failed(failed, succeeded);

  // The file was absent at the start but exists now. Its machine roll is adopted while this
  // check's channel snapshots are kept.
  if (!file_was_present && state_file_present(files, context.state_dir)) {
    // Written since this check looked (the self-update check creates it):
    // its roll is the installation's, never to be replaced by ours.
    auto appeared = checker_state_load(files, context.random, context.state_dir);
    if (!appeared) return std::unexpected(appeared.error());
    state.machine_roll = appeared->machine_roll;
  } else if (file_was_present && state == original) {
    return outcome;
  }
  // A failed save returns the error, and the per-channel summaries and events are lost with it.
  if (auto saved = checker_state_save(context.state_dir, context.store, state); !saved) {
    return std::unexpected(saved.error());
  }
  return outcome;
}

}  // namespace launcher_core::checker
