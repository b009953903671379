/*
 * Tests the claims OwnerState keeps for running and quarantined instances: profile writer leases,
 * runtime pins, pending launch attempts, quarantine reservations and recovery barriers, plus the
 * queries that combine them. The checks show the order in which lease acquisition applies its
 * refusals and what makes a runtime digest or a generation count as in use. They also show that
 * each per-instance table keeps one entry per instance id, and that any barrier makes every
 * runtime and generation count as in use.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "owner_state/owner_state.hpp"
#include "platform/random_source.hpp"

namespace {

using launcher_core::instances::InstanceRecord;
using launcher_core::owner_state::BoundGeneration;
using launcher_core::owner_state::OwnerState;
using launcher_core::owner_state::ProfileLease;
using launcher_core::owner_state::RuntimePin;

// Sets only the fields a reservation reads. An empty profile, version or runtime is not reserved,
// as QuarantineReservations shows.
InstanceRecord quarantined(std::string id, std::string game, std::string profile, std::string version,
                           std::string runtime) {
  InstanceRecord r;
  r.instance_id = std::move(id);
  r.game = std::move(game);
  r.profile = std::move(profile);
  r.version_digest = std::move(version);
  r.runtime_digest = std::move(runtime);
  return r;
}

// Every lease, sorted by instance id: "A:g/p B:g/q".
std::string leases_of(const OwnerState& state) {
  // Sorted by id so the output does not depend on the lease table's iteration order.
  std::map<std::string, std::string> sorted;
  for (const auto& [id, lease] : state.profile_leases()) {
    // Leases are keyed by instance id; the key must equal the id stored in the lease.
    EXPECT_EQ(id, lease.instance_id);
    sorted[id] = lease.game + "/" + lease.profile;
  }
  std::string out;
  for (const auto& [id, pair] : sorted) out += (out.empty() ? "" : " ") + id + ":" + pair;
  return out;
}

// Refusal order: another instance's lease on the same game and profile comes first, then any
// recovery barriers joined with "; " in the order added, then a quarantine reservation of that
// exact game and profile. An instance holds at most one lease, so asking for another profile moves
// it. Profiles are matched on game and name together.
TEST(ProfileLeases, AcquisitionChecksHolderThenBarriersThenQuarantine) {
  const struct {
    const char* label;
    std::vector<std::string> barriers;
    std::vector<ProfileLease> held;
    std::vector<InstanceRecord> reserved;
    ProfileLease asked;
    std::string outcome;
    std::string leases_after;
  } cases[] = {
      {"another holder",
       {},
       {{"g", "p", "A"}},
       {},
       {"g", "p", "B"},
       "conflict: profile writer lease already held for game 'g' profile 'p' by instance 'A'",
       "A:g/p"},
      {"the holder again", {}, {{"g", "p", "A"}}, {}, {"g", "p", "A"}, "ok", "A:g/p"},
      {"the holder moves to another profile", {}, {{"g", "p", "A"}}, {}, {"g", "q", "A"}, "ok", "A:g/q"},
      {"different profiles do not conflict", {}, {{"g", "p", "A"}}, {}, {"g", "q", "B"}, "ok", "A:g/p B:g/q"},
      {"same profile name in another game", {}, {{"g", "p", "A"}}, {}, {"h", "p", "B"}, "ok", "A:g/p B:h/p"},
      {"holder first, even with a barrier",
       {"x"},
       {{"g", "p", "A"}},
       {},
       {"g", "p", "B"},
       "conflict: profile writer lease already held for game 'g' profile 'p' by instance 'A'",
       "A:g/p"},
      {"barriers joined in order",
       {"x", "y"},
       {},
       {},
       {"g", "p", "B"},
       "conflict: profile acquisition refused: recovery-required (x; y)",
       ""},
      {"barrier before quarantine",
       {"x"},
       {},
       {quarantined("Q", "g", "p", "", "")},
       {"g", "p", "B"},
       "conflict: profile acquisition refused: recovery-required (x)",
       ""},
      {"reserved by a quarantined record, profile named first",
       {},
       {},
       {quarantined("Q", "g", "p", "", "")},
       {"g", "p", "B"},
       "conflict: profile 'p' of game 'g' is reserved by quarantined instance 'Q'",
       ""},
      {"a reservation of another profile",
       {},
       {},
       {quarantined("Q", "g", "p", "", "")},
       {"g", "q", "B"},
       "ok",
       "B:g/q"},
  };
  for (const auto& c : cases) {
    OwnerState state(platform::system_random());
    // Held leases are taken before barriers and reservations are added, so they succeed; only the
    // asked lease meets all three checks.
    for (const auto& lease : c.held) ASSERT_TRUE(state.acquire_profile_writer_lease(lease)) << c.label;
    for (const auto& barrier : c.barriers) state.add_recovery_barrier(barrier);
    for (const auto& record : c.reserved) state.reserve_quarantine(record);
    auto got = state.acquire_profile_writer_lease(c.asked);
    EXPECT_EQ(got ? std::string("ok") : got.error().display(), c.outcome) << c.label;
    if (!got) {
      // Every refusal, whichever check made it, is a Conflict error.
      EXPECT_EQ(got.error().kind(), launcher_core::protocol::CoreError::Kind::Conflict) << c.label;
    }
    EXPECT_EQ(leases_of(state), c.leases_after) << c.label;
  }
}

// Release returns whether a lease existed, and once it is released the profile is free for another
// instance.
TEST(ProfileLeases, ReleaseReportsWhetherALeaseWasHeld) {
  OwnerState state(platform::system_random());
  ASSERT_TRUE(state.acquire_profile_writer_lease({"g", "p", "A"}));
  EXPECT_TRUE(state.release_profile_writer_lease("A"));
  EXPECT_FALSE(state.release_profile_writer_lease("A"));
  EXPECT_TRUE(state.acquire_profile_writer_lease({"g", "p", "B"}));
}

// A digest is in use when an instance pins it, including the kSystemJavaPin value, or when a
// quarantined record names it. Matching is exact and case-sensitive, and a profile lease alone
// pins nothing.
TEST(RuntimePins, DigestInUse) {
  OwnerState state(platform::system_random());
  state.pin_instance_runtime({"sha256:r1", "A"});
  state.pin_instance_runtime({"sha256:r1", "B"});
  state.pin_instance_runtime({std::string(launcher_core::owner_state::kSystemJavaPin), "C"});
  state.reserve_quarantine(quarantined("Q", "g", "", "", "sha256:rq"));
  ASSERT_TRUE(state.acquire_profile_writer_lease({"g", "p", "D"}));

  const struct {
    const char* digest;
    bool in_use;
  } cases[] = {
      {"sha256:r1", true},     {"system-java", true}, {"sha256:rq", true},
      {"sha256:other", false}, {"", false},           {"SHA256:R1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(state.runtime_digest_in_use(c.digest), c.in_use) << c.digest;

  // Two instances on one runtime: it stays in use until both are gone.
  EXPECT_TRUE(state.unpin_instance_runtime("A"));
  EXPECT_TRUE(state.runtime_digest_in_use("sha256:r1"));
  EXPECT_TRUE(state.unpin_instance_runtime("B"));
  EXPECT_FALSE(state.runtime_digest_in_use("sha256:r1"));
  EXPECT_FALSE(state.unpin_instance_runtime("B"));

  // While recovery is required every runtime counts as in use.
  state.add_recovery_barrier("pending-activation: x");
  for (const char* digest : {"sha256:r1", "sha256:other", ""})
    EXPECT_TRUE(state.runtime_digest_in_use(digest)) << digest;
}

// Pins are keyed by instance, so a second pin replaces the first and the old digest stops counting
// as in use.
TEST(RuntimePins, APinIsReplacedPerInstance) {
  OwnerState state(platform::system_random());
  state.pin_instance_runtime({"sha256:old", "A"});
  state.pin_instance_runtime({"sha256:new", "A"});
  ASSERT_EQ(state.runtime_pins().size(), 1u);
  EXPECT_EQ(state.runtime_pins().at("A"), (RuntimePin{"sha256:new", "A"}));
  EXPECT_FALSE(state.runtime_digest_in_use("sha256:old"));
}

// Attempts are keyed by instance like pins. Untracking an unknown id returns false and changes
// nothing.
TEST(PendingAttempts, TrackReplacesAndUntrackReports) {
  OwnerState state(platform::system_random());
  state.track_pending_attempt({"g", "live", "sha256:v1", 3, "A"});
  state.track_pending_attempt({"g", "live", "sha256:v2", 4, "A"});
  ASSERT_EQ(state.pending_attempts().size(), 1u);
  EXPECT_EQ(state.pending_attempts().at("A"), (BoundGeneration{"g", "live", "sha256:v2", 4, "A"}));
  EXPECT_FALSE(state.untrack_pending_attempt("unknown"));
  EXPECT_EQ(state.pending_attempts().size(), 1u);
  EXPECT_TRUE(state.untrack_pending_attempt("A"));
  EXPECT_TRUE(state.pending_attempts().empty());
}

// Which generations the owner holds for its instances, asked of four
// generations: (g, live, v1, 3), (g, live, v1, 4), (g, beta, v1, 3) and
// (h, live, v2, 3).
TEST(GenerationsInUse, ABoundInstanceALaunchStillResolvingAQuarantineOrABarrierHoldsAGeneration) {
  // A bound attempt holds only its exact game, channel, digest and generation. One with an empty
  // digest and generation 0 holds every generation of its game and channel, but no other channel.
  // A quarantined digest holds that digest in any channel or generation, and a barrier holds all
  // four.
  const struct {
    const char* label;
    std::function<void(OwnerState&)> arrange;
    std::vector<bool> held;
  } cases[] = {
      {"no instance", [](OwnerState&) {}, {false, false, false, false}},
      {"an instance bound to one generation",
       [](OwnerState& s) {
         s.track_pending_attempt({"g", "live", "v1", 3, "A"});
       },
       {true, false, false, false}},
      {"a launch of the channel still resolving",
       [](OwnerState& s) {
         s.track_pending_attempt({"g", "live", "", 0, "A"});
       },
       {true, true, false, false}},
      {"an instance that ended",
       [](OwnerState& s) {
         s.track_pending_attempt({"g", "live", "v1", 3, "A"});
         s.untrack_pending_attempt("A");
       },
       {false, false, false, false}},
      {"a quarantined record of the digest",
       [](OwnerState& s) { s.reserve_quarantine(quarantined("Q", "g", "", "v1", "")); },
       {true, true, true, false}},
      {"a recovery barrier", [](OwnerState& s) { s.add_recovery_barrier("b"); }, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    OwnerState state(platform::system_random());
    c.arrange(state);
    EXPECT_EQ((std::vector<bool>{
                  state.generation_in_use("g", "live", "v1", 3), state.generation_in_use("g", "live", "v1", 4),
                  state.generation_in_use("g", "beta", "v1", 3), state.generation_in_use("h", "live", "v2", 3)}),
              c.held);
  }
}

// Only non-empty fields are reserved, and a later record naming the same runtime takes it over.
// Release removes only entries naming the exact id, so releasing Q1 after Q2 took the runtime
// leaves that entry.
TEST(QuarantineReservations, ReserveWhatIsNamedAndReleaseByExactId) {
  OwnerState state(platform::system_random());
  state.reserve_quarantine(quarantined("Q1", "g", "", "", "sha256:r"));
  EXPECT_TRUE(state.quarantined_profiles().empty());
  EXPECT_TRUE(state.quarantined_versions().empty());
  EXPECT_EQ(state.quarantined_runtimes().at("sha256:r"), "Q1");

  state.reserve_quarantine(quarantined("Q2", "g", "p", "sha256:v", "sha256:r"));
  EXPECT_EQ(state.quarantined_profiles().at({"g", "p"}), "Q2");
  EXPECT_EQ(state.quarantined_versions().at("sha256:v"), "Q2");
  EXPECT_EQ(state.quarantined_runtimes().at("sha256:r"), "Q2");  // the later record holds it now

  state.release_quarantine("Q");  // a prefix is not the id
  state.release_quarantine("Q1");
  EXPECT_EQ(state.quarantined_runtimes().size(), 1u);
  state.release_quarantine("Q2");
  EXPECT_TRUE(state.quarantined_profiles().empty());
  EXPECT_TRUE(state.quarantined_versions().empty());
  EXPECT_TRUE(state.quarantined_runtimes().empty());
}

// Barriers are deduplicated and kept in first-added order. Each freeze call adds its barrier the
// same way and sets only its own flag.
TEST(RecoveryBarriers, KeptOnceInOrderAndFreezingSetsItsFlag) {
  OwnerState state(platform::system_random());
  state.add_recovery_barrier("b");
  state.add_recovery_barrier("a");
  state.add_recovery_barrier("b");
  EXPECT_EQ(state.recovery_barriers(), (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(state.journal_frozen());
  state.freeze_journal_with_barrier("a");
  EXPECT_TRUE(state.journal_frozen());
  EXPECT_FALSE(state.recovery_status_frozen());
  state.freeze_recovery_status_with_barrier("c");
  EXPECT_TRUE(state.recovery_status_frozen());
  EXPECT_EQ(state.recovery_barriers(), (std::vector<std::string>{"b", "a", "c"}));
}

}  // namespace
