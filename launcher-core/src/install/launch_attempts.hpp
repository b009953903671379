#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "install/activation_records.hpp"
#include "install/generation_resolution.hpp"
#include "install/install_store.hpp"
#include "owner_state/owner_state.hpp"
#include "platform/random_source.hpp"

// What the launch path reads and changes in a channel's activation record:
// launch attempts (begun for the exact active generation, confirmed by the
// client's readiness, or abandoned), crash accounting per manifest digest,
// and the crash-loop quarantine that moves the channel back to its
// previous good generation. Every change is journalled and durable
// (commit_activation). Times are whole Unix seconds from the caller; the
// store reads no clock.
namespace launcher_core::install {

// Crash stamps older than this are dropped when a crash is recorded.
inline constexpr std::uint64_t kCrashWindowSecs = 300;
// Crashes of one generation within the window that quarantine its digest.
inline constexpr std::size_t kCrashLoopThreshold = 3;
inline constexpr std::uint64_t kQuarantineSecs = 300;

// What `record_crash` did.
struct CrashCounted {
  std::size_t crashes = 0;  // stamps of the crashing generation, this one included
  friend bool operator==(const CrashCounted&, const CrashCounted&) = default;
};
struct CrashQuarantined {
  std::uint64_t quarantined_until = 0;
  friend bool operator==(const CrashQuarantined&, const CrashQuarantined&) = default;
};
// The crash does not concern the active generation; nothing was written.
struct CrashIgnored {
  friend bool operator==(const CrashIgnored&, const CrashIgnored&) = default;
};
using CrashOutcome = std::variant<CrashCounted, CrashQuarantined, CrashIgnored>;

// A placed generation with the release sequence of its manifest, when the
// manifest cache still knows it.
struct InstalledRef {
  std::string digest;
  std::uint64_t generation = 0;
  std::optional<std::uint64_t> release_sequence;
  friend bool operator==(const InstalledRef&, const InstalledRef&) = default;
};

// The generations the channel's activation record names, each when set:
// the active one, the known-good one before it (the crash-loop fallback)
// and the last one a launch proved good (what the update checker offers
// in place of a quarantined candidate).
struct InstalledRelease {
  std::optional<InstalledRef> active;
  std::optional<InstalledRef> previous_good;
  std::optional<InstalledRef> known_good;
  friend bool operator==(const InstalledRelease&, const InstalledRelease&) = default;
};

// The record's `active`. Reads without the lock (the launch path calls it
// while holding it), so an unusable record is an error here, never a
// recovery.
[[nodiscard]] InstallResult<std::optional<GenerationRef>> install_active_generation(const InstallStore& store,
                                                                                    std::string_view game,
                                                                                    std::string_view channel);

// Resolves and proves the active generation (channel lock held meanwhile),
// then, with the channel lock released, records the instance in the owner
// state's pending-attempt table. While it resolves, the instance holds the
// whole channel there (an empty digest), so no generation it may bind is
// reclaimed in between; a failed resolution drops that hold.
[[nodiscard]] InstallResult<ResolvedGeneration> install_bind_instance_generation(const InstallStore& store,
                                                                                 owner_state::SharedOwnerState& state,
                                                                                 std::string_view game,
                                                                                 std::string_view channel,
                                                                                 std::string_view instance_id);

// Caller holds the channel lock and checked the ids. Begins an attempt of
// `instance_id` on exactly the expected active generation (`Conflict`
// "active generation changed during launch of ..." otherwise), replacing
// the instance's earlier attempts; the new nonce (a version-4 UUID).
[[nodiscard]] InstallResult<std::string> begin_attempt_exact(const InstallStore& store, std::string_view game,
                                                             std::string_view channel, std::string_view expected_digest,
                                                             std::uint64_t expected_generation,
                                                             std::uint64_t data_generation,
                                                             std::string_view instance_id,
                                                             platform::RandomSource& random);

// The instance of the first pending attempt with `nonce`. Reads without
// the lock, as `install_active_generation` does.
[[nodiscard]] InstallResult<std::optional<std::string>> install_pending_attempt_instance(const InstallStore& store,
                                                                                         std::string_view game,
                                                                                         std::string_view channel,
                                                                                         std::string_view nonce);

// Confirms the attempt with `nonce`: its generation becomes known good.
[[nodiscard]] InstallResult<void> mark_good(const InstallStore& store, std::string_view game, std::string_view channel,
                                            std::string_view nonce);

// Caller holds the channel lock: drops the instance's attempts; writes
// nothing when it has none.
[[nodiscard]] InstallResult<void> abandon_attempt(const InstallStore& store, std::string_view game,
                                                  std::string_view channel, std::string_view instance_id);
[[nodiscard]] InstallResult<void> install_abandon_attempt_locked(const InstallStore& store, std::string_view game,
                                                                 std::string_view channel,
                                                                 std::string_view instance_id);

// Counts a crash of the active generation at `now`; the third crash of one
// generation within 300 s quarantines its digest until `now` + 300 and
// falls back to `previous_good` when it still verifies (else nothing is
// active).
[[nodiscard]] InstallResult<CrashOutcome> record_crash(const InstallStore& store, std::string_view game,
                                                       std::string_view channel, std::string_view digest,
                                                       std::uint64_t generation, std::uint64_t now);

// Whether `digest` is quarantined at `now`; a record that cannot be read
// answers true. Takes the channel lock; the ids are not checked.
[[nodiscard]] bool install_digest_quarantined(const InstallStore& store, std::string_view game,
                                              std::string_view channel, std::string_view digest, std::uint64_t now);
// The same for a holder of the channel lock.
[[nodiscard]] bool digest_quarantined_in_record(const InstallStore& store, std::string_view game,
                                                std::string_view channel, std::string_view digest, std::uint64_t now);

// The active, previous good and known good generations with their release
// sequences.
[[nodiscard]] InstallResult<InstalledRelease> install_installed_release(const InstallStore& store,
                                                                        std::string_view game,
                                                                        std::string_view channel);
// Caller holds the channel lock: `ref` with its manifest's release
// sequence from the verified cache, else the dev cache, else unknown.
[[nodiscard]] InstalledRef installed_ref_release(const InstallStore& store, std::string_view game,
                                                 std::string_view channel, const GenerationRef& ref);

}  // namespace launcher_core::install
