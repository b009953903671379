/*
 * Reads and rewrites a channel's activation record for the launch path. Lock-free reads use
 * read_activation_record_lock_free; locked reads use read_activation_record under a caller's
 * channel lock or lock_activation_record; every change is made in memory and persisted through
 * commit_activation, labelled with the step's name. A launch binds the instance in owner state,
 * begins an attempt carrying a fresh nonce, then either confirms it with mark_good, which sets
 * known_good, or drops it by instance. record_crash keeps time-windowed crash stamps per digest,
 * and at the threshold quarantines the digest and moves the channel back to a re-verified
 * previous_good.
 */
#include "install/launch_attempts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "command_table/install_commands.hpp"
#include "install/activation_store.hpp"
#include "install/generation_checks.hpp"
#include "install/manifest_cache.hpp"

namespace launcher_core::install {
namespace {

// Builds an InvalidArgument error attributed to the install-update command; mark_good and
// record_crash use it for requests that do not match the record.
std::unexpected<CoreError> install_refusal(std::string message) {
  return std::unexpected<CoreError>(
      CoreError::InvalidArgument{std::string(command_table::InstallUpdate::name), std::move(message)});
}

// Removes the pending attempts of `instance_id`; whether there were any.
bool drop_attempts_of(ActivationRecord& record, std::string_view instance_id) {
  // std::erase_if returns how many attempts were removed; abandon_attempt uses the answer to skip
  // a write, while begin_attempt_exact ignores it.
  return std::erase_if(record.pending_attempts,
                       [&](const PendingAttempt& attempt) { return attempt.instance_id == instance_id; }) > 0;
}

// Clamps at the largest uint64 instead of wrapping: for a = max - 10 and b = 300 the result is
// max, so quarantined_until never lands before `now`.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The crash-loop fallback: `previous_good` when it still proves itself,
// else nothing (and it is forgotten).
void fall_back(const InstallStore& store, std::string_view game, std::string_view channel, ActivationRecord& record) {
  // With no previous good generation, the channel is left with nothing active.
  if (!record.previous_good) {
    record.active.reset();
    return;
  }
  // Held as a copy because the record it came from is passed on to be changed.
  const GenerationRef fallback = *record.previous_good;
  // The fallback is checked on disk again before it is made active.
  if (verify_active_generation(store, game, channel, fallback)) {
    record.active = fallback;
    return;
  }
  // A fallback that fails verification loses its known-good standing and the channel ends with
  // nothing active.
  activation_forget_known_good(record, fallback);
  record.active.reset();
}

}  // namespace

// Ids are checked before any path is formed from them; nullopt means the record names no active
// generation.
InstallResult<std::optional<GenerationRef>> install_active_generation(const InstallStore& store, std::string_view game,
                                                                      std::string_view channel) {
  if (auto ids = check_install_ids(game, channel); !ids) return std::unexpected(ids.error());
  auto record = read_activation_record_lock_free(store, game, channel);
  if (!record) return std::unexpected(record.error());
  return record->active;
}

InstallResult<ResolvedGeneration> install_bind_instance_generation(const InstallStore& store,
                                                                   owner_state::SharedOwnerState& state,
                                                                   std::string_view game, std::string_view channel,
                                                                   std::string_view instance_id) {
  // The channel is claimed before its generation is resolved: a reclaim
  // that sees neither the claim nor the bound generation ran before the
  // resolution, while the generation was still named by the record.
  state.lock()->track_pending_attempt(
      owner_state::BoundGeneration{std::string(game), std::string(channel), "", 0, std::string(instance_id)});
  // The owner-state lock is released between steps, so it is not held while the generation is
  // resolved.
  auto resolved = install_resolve_active_generation(store, game, channel);
  if (!resolved) {
    // A failed resolution removes the channel-wide claim made above, so the instance holds
    // nothing.
    state.lock()->untrack_pending_attempt(std::string(instance_id));
    return resolved;
  }
  // The instance is now recorded with the resolved digest and generation instead of the
  // empty-digest, generation 0 claim.
  state.lock()->track_pending_attempt(owner_state::BoundGeneration{resolved->game, resolved->channel, resolved->digest,
                                                                   resolved->generation, std::string(instance_id)});
  return resolved;
}

InstallResult<std::string> begin_attempt_exact(const InstallStore& store, std::string_view game,
                                               std::string_view channel, std::string_view expected_digest,
                                               std::uint64_t expected_generation, std::uint64_t data_generation,
                                               std::string_view instance_id, platform::RandomSource& random) {
  auto record = read_activation_record(store, game, channel);
  if (!record) return std::unexpected(record.error());
  // A channel with nothing active answers NotFound, naming it as "game/channel".
  if (!record->active) {
    return std::unexpected<CoreError>(CoreError::NotFound{"installed-generation", fmt::format("{}/{}", game, channel)});
  }
  const GenerationRef& active = *record->active;
  // Digest and generation must both match: expecting abc#4 but finding abc#5 after a reinstall of
  // the same digest is still a Conflict.
  if (active.digest != expected_digest || active.generation != expected_generation) {
    return std::unexpected<CoreError>(CoreError::Conflict{
        fmt::format("active generation changed during launch of {}/{}: expected {}#{}, found {}#{}", game, channel,
                    expected_digest, expected_generation, active.digest, active.generation)});
  }
  std::string nonce = platform::uuid_hyphenated(random.uuid_v4());
  // The instance's earlier attempts go before the new one is added, so this call leaves it exactly
  // one pending attempt.
  drop_attempts_of(*record, instance_id);
  record->pending_attempts.push_back(
      PendingAttempt{active.digest, expected_generation, nonce, data_generation, std::string(instance_id)});
  // The nonce is returned only after the record is committed; on failure the caller gets no nonce.
  if (auto committed = commit_activation(store, game, channel, *record, "begin_attempt_exact"); !committed) {
    return std::unexpected(committed.error());
  }
  return nonce;
}

InstallResult<std::optional<std::string>> install_pending_attempt_instance(const InstallStore& store,
                                                                           std::string_view game,
                                                                           std::string_view channel,
                                                                           std::string_view nonce) {
  if (auto ids = check_install_ids(game, channel); !ids) return std::unexpected(ids.error());
  auto record = read_activation_record_lock_free(store, game, channel);
  if (!record) return std::unexpected(record.error());
  // Linear scan; the first attempt with this nonce wins.
  for (const auto& attempt : record->pending_attempts) {
    if (attempt.nonce == nonce) return std::optional<std::string>(attempt.instance_id);
  }
  return std::nullopt;
}

InstallResult<void> mark_good(const InstallStore& store, std::string_view game, std::string_view channel,
                              std::string_view nonce) {
  // lock_activation_record takes the channel lock itself, held while `locked` lives, so the read,
  // change and commit are one step.
  auto locked = lock_activation_record(store, game, channel);
  if (!locked) return std::unexpected(locked.error());
  ActivationRecord& record = locked->record;
  // An empty list and an unmatched nonce are refused with different messages.
  if (record.pending_attempts.empty()) return install_refusal("no pending launch attempt to confirm");
  auto& attempts = record.pending_attempts;
  const auto found =
      std::find_if(attempts.begin(), attempts.end(), [&](const PendingAttempt& a) { return a.nonce == nonce; });
  if (found == attempts.end()) return install_refusal("nonce does not match the pending attempt");
  // known_good takes the attempt's own digest and generation, not the current active one, even if
  // active changed since the attempt began.
  record.known_good = GenerationRef{found->digest, found->generation};
  attempts.erase(found);
  return commit_activation(store, game, channel, record, "mark_good");
}

InstallResult<void> abandon_attempt(const InstallStore& store, std::string_view game, std::string_view channel,
                                    std::string_view instance_id) {
  auto record = read_activation_record(store, game, channel);
  if (!record) return std::unexpected(record.error());
  // No attempt of this instance: success with nothing written.
  if (!drop_attempts_of(*record, instance_id)) return {};
  return commit_activation(store, game, channel, *record, "abandon_attempt");
}

InstallResult<void> install_abandon_attempt_locked(const InstallStore& store, std::string_view game,
                                                   std::string_view channel, std::string_view instance_id) {
  if (auto ids = check_install_ids(game, channel); !ids) return ids;
  // Takes the channel lock that abandon_attempt requires, then delegates.
  const auto channel_lock = install_channel_lock(store, game, channel);
  std::lock_guard held(*channel_lock);
  return abandon_attempt(store, game, channel, instance_id);
}

InstallResult<CrashOutcome> record_crash(const InstallStore& store, std::string_view game, std::string_view channel,
                                         std::string_view digest, std::uint64_t generation, std::uint64_t now) {
  if (auto ids = check_install_ids(game, channel); !ids) return std::unexpected(ids.error());
  if (!is_manifest_digest(digest)) return install_refusal("crash digest is not a manifest digest");
  const auto channel_lock = install_channel_lock(store, game, channel);
  std::lock_guard held(*channel_lock);
  auto record = read_activation_record(store, game, channel);
  if (!record) return std::unexpected(record.error());
  // A crash of anything but the exact active digest and generation is ignored without a write.
  if (!record->active || record->active->digest != digest || record->active->generation != generation) {
    return CrashIgnored{};
  }
  // operator[] creates the digest's entry when absent; this runs only after the active check, so
  // only an active digest gains one.
  auto& crashes = record->quarantine[std::string(digest)];
  // Guards against underflow: now = 100 gives cutoff 0, now = 1000 gives 700, and stamps before
  // 700 of any generation of this digest are dropped.
  const std::uint64_t cutoff = now < kCrashWindowSecs ? 0 : now - kCrashWindowSecs;
  std::erase_if(crashes.crashes, [&](const CrashStamp& stamp) { return stamp.at < cutoff; });
  crashes.crashes.push_back(CrashStamp{generation, now});
  // Only stamps of this generation count: if generation 6 crashed twice and the same digest is now
  // generation 7, generation 7's first crash counts 1.
  const auto count = static_cast<std::size_t>(std::count_if(
      crashes.crashes.begin(), crashes.crashes.end(), [&](const CrashStamp& s) { return s.generation == generation; }));
  CrashOutcome outcome = CrashCounted{count};
  if (count >= kCrashLoopThreshold) {
    crashes.quarantined_until = saturating_add(now, kQuarantineSecs);
    outcome = CrashQuarantined{*crashes.quarantined_until};
    // Copied before fall_back reassigns `active`.
    const GenerationRef crashed = *record->active;
    activation_forget_known_good(*record, crashed);
    fall_back(store, game, channel, *record);
    // All pending attempts are cleared, whichever generation they began on.
    record->pending_attempts.clear();
  }
  // The record is committed for a counted crash too, so the stamps survive.
  if (auto committed = commit_activation(store, game, channel, *record, "record_crash"); !committed) {
    return std::unexpected(committed.error());
  }
  return outcome;
}

bool install_digest_quarantined(const InstallStore& store, std::string_view game, std::string_view channel,
                                std::string_view digest, std::uint64_t now) {
  const auto channel_lock = install_channel_lock(store, game, channel);
  std::lock_guard held(*channel_lock);
  return digest_quarantined_in_record(store, game, channel, digest, now);
}

bool digest_quarantined_in_record(const InstallStore& store, std::string_view game, std::string_view channel,
                                  std::string_view digest, std::uint64_t now) {
  auto record = read_activation_record(store, game, channel);
  if (!record) return true;  // an unreadable record can prove no digest safe
  const auto entry = record->quarantine.find(std::string(digest));
  // No entry or an unset time means not quarantined; at now equal to quarantined_until the
  // quarantine has ended.
  return entry != record->quarantine.end() && entry->second.quarantined_until && *entry->second.quarantined_until > now;
}

InstallResult<InstalledRelease> install_installed_release(const InstallStore& store, std::string_view game,
                                                          std::string_view channel) {
  // The lock lasts while `locked` lives, so each installed_ref_release call below runs under it,
  // as that function requires.
  auto locked = lock_activation_record(store, game, channel);
  if (!locked) return std::unexpected(locked.error());
  const ActivationRecord& record = locked->record;
  InstalledRelease release;
  if (record.active) release.active = installed_ref_release(store, game, channel, *record.active);
  if (record.previous_good) release.previous_good = installed_ref_release(store, game, channel, *record.previous_good);
  if (record.known_good) release.known_good = installed_ref_release(store, game, channel, *record.known_good);
  return release;
}

InstalledRef installed_ref_release(const InstallStore& store, std::string_view game, std::string_view channel,
                                   const GenerationRef& ref) {
  InstalledRef installed{ref.digest, ref.generation, std::nullopt};
  // A read error or missing entry in the verified cache falls through to the dev cache; an error
  // there leaves the sequence unknown, so no cache error is returned.
  if (auto verified = manifest_cache_read(store, game, channel, ref.digest, CacheArea::verified);
      verified && *verified) {
    installed.release_sequence = (*verified)->manifest.release_sequence;
  } else if (auto dev = manifest_cache_read_dev(store, game, channel, ref.digest); dev && *dev) {
    installed.release_sequence = (*dev)->release_sequence;
  }
  return installed;
}

}  // namespace launcher_core::install
