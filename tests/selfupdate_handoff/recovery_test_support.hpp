#pragma once
// What the rollback and start-up recovery tests share: a data root with a
// source and a target generation built by hand, the records of one
// operation between them, and a control that writes down what it was told.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher_generations/launcher_generation_fixture.hpp"
#include "owner_state/owner_lock.hpp"
#include "platform/clock.hpp"
#include "platform/process_identity.hpp"
#include "platform/testing/fixed_random.hpp"
#include "selfupdate_handoff/handoff_doubles.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/recovery_outcome.hpp"
#include "selfupdate_handoff/scripted_processes.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_layout.hpp"
#include "selfupdate_records/store_test_support.hpp"
#include "support/io_outcome.hpp"
#include "support/real_services.hpp"
#include "support/record_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace recovery_test {

namespace su = launcher_core::selfupdate_handoff;
namespace sr = launcher_core::selfupdate_records;
namespace fs = std::filesystem;

// Every notification in order: "journal <state> <reason>", "pointer
// <active> <last known good>" (the generations' folder names),
// "rollback_finished".
class RecordingControl final : public su::HandoffControl {
 public:
  void journal_recorded(const sr::SelfUpdateJournal& journal) override {
    events.push_back("journal " + journal.state + " " + journal.failure_reason.value_or("<none>"));
    journals.push_back(journal);
  }
  void pointer_recorded(const sr::GenerationPointer& pointer) override {
    events.push_back("pointer " + fs::path(pointer.active.generation_path).filename().string() + " " +
                     fs::path(pointer.last_known_good.generation_path).filename().string());
  }
  std::optional<launcher_core::protocol::HealthPing> wait_health_ping(const launcher_core::protocol::HealthPing&,
                                                                      std::chrono::nanoseconds) override {
    return std::nullopt;
  }
  std::optional<launcher_core::protocol::ActivationProof> query_activation(
      const sr::ExpectedActivation& expected) override {
    if (!proof) return std::nullopt;
    return proof(expected);
  }
  std::optional<su::ChildClaim> lookup_child_claim(std::string_view) override { return claim; }
  std::optional<std::string> discovery_epoch() override { return epoch; }
  void withdraw_discovery() override {}
  void rollback_finished() override { events.emplace_back("rollback_finished"); }
  bool drain_admissions(std::chrono::nanoseconds) override { return true; }
  bool stop_requested() override { return stop && stop(); }

  std::vector<std::string> events;
  std::vector<sr::SelfUpdateJournal> journals;
  // What the queries answer; none by default, as every control of the
  // program but the live one.
  std::function<std::optional<launcher_core::protocol::ActivationProof>(const sr::ExpectedActivation&)> proof;
  std::optional<su::ChildClaim> claim;
  std::optional<std::string> epoch;
  // Whether a stop was requested, asked at each look; none: never.
  std::function<bool()> stop;
};

// The proof a bound winner serves in `state` for exactly what is expected.
using handoff_test::proof_for;

// A data root with two generations under installs/launcher-generations:
// "source" (1.0.0) and "target" (2.0.0), and the journal of the operation
// from one to the other, in state "staged" with no child bound.
class RecoveryRoot {
 public:
  RecoveryRoot() {
    fs::create_directories(root);
    source_identity = generation_test::make_generation(source, {{"tamctl.AppImage", "the source build"}}, "1.0.0");
    target_identity = generation_test::make_generation(target, {{"tamctl.AppImage", "the target build"}}, "2.0.0");
  }

  [[nodiscard]] sr::SelfUpdateJournal journal(const std::string& state = "staged") const {
    sr::SelfUpdateJournal j = records_test::minimal_self_update_journal();
    j.state = state;
    j.source_version = "1.0.0";
    j.target_version = "2.0.0";
    j.source_build_identity = source_identity;
    j.target_build_identity = target_identity;
    j.source_generation_path = source;
    j.target_generation_path = target;
    j.active_pointer_path = sr::root_file_path(layout, sr::kPointerFile);
    j.parent_pid = 4000;
    return j;
  }
  // The journal with the probe child bound.
  [[nodiscard]] sr::SelfUpdateJournal bound_journal(const std::string& state) const {
    sr::SelfUpdateJournal j = journal(state);
    j.child_pid = 4242;
    j.child_process_identity = selfupdate_test::kChild;
    j.nonce = records_test::kNonce;
    return j;
  }
  [[nodiscard]] sr::RecoveryMetadata metadata() const {
    const sr::SelfUpdateJournal j = journal();
    return {1,
            j.operation_id,
            "live",
            j.source_version,
            j.target_version,
            j.artifact_digest,
            j.source_build_identity,
            j.target_build_identity,
            j.source_generation_path,
            j.target_generation_path,
            j.active_pointer_path,
            1700000000};
  }
  [[nodiscard]] sr::GenerationSlot source_slot() const { return {source, source_identity}; }
  [[nodiscard]] sr::GenerationSlot target_slot() const { return {target, target_identity}; }

  void write_journal(const sr::SelfUpdateJournal& j) const {
    ASSERT_TRUE(sr::journal_write(selfupdate_test::posix(), layout, j));
  }
  // A journal the store would refuse to write (a state without the child
  // it requires, a partial binding), as another build or a hand left it.
  void write_journal_unchecked(const sr::SelfUpdateJournal& j) const {
    selfupdate_test::put_text(root + "/self-update-journal.json", sr::self_update_journal_write_json(j));
  }
  // The pointer of a hand-off in flight: the target active, the source
  // last known good.
  void write_pointer(const sr::GenerationSlot& active, const sr::GenerationSlot& known_good) const {
    ASSERT_TRUE(sr::generation_pointer_write(selfupdate_test::posix(), layout, known_good, active));
  }
  void write_metadata(const sr::RecoveryMetadata& m) const {
    ASSERT_TRUE(sr::recovery_metadata_write(selfupdate_test::posix(), layout, m));
  }
  // The operation's three gates and its supervision export, as files.
  void write_sidecars() const {
    for (const char* kind : {"handoff", "restart", "finalize"}) {
      selfupdate_test::put_text(root + "/self-update-gate.op-7." + kind + ".json", "{}");
    }
    selfupdate_test::put_text(root + "/self-update-supervision.op-7.json", "{}");
  }
  [[nodiscard]] std::string text(const std::string& name) const { return tamctl_test::read_text(root + "/" + name); }
  [[nodiscard]] std::vector<std::string> names() const { return selfupdate_test::entries(root); }

  tamctl_test::TempDir tmp;
  std::string root = tmp / "root";
  sr::SelfUpdateLayout layout = sr::SelfUpdateLayout::of_root(root);
  std::string source = sr::launcher_generation_dir(layout, "source");
  std::string target = sr::launcher_generation_dir(layout, "target");
  std::string source_identity;
  std::string target_identity;
};

// A recovery of `r`'s root with the owner lock held, run against a made-up
// process table in which the bound child (4242) lives as it was bound, a
// stepped clock at `unix_start` and a recording control. The commit gates
// wait on `gate_clock` and stamp this process as their claimant.
class RecoveryRun {
 public:
  explicit RecoveryRun(const RecoveryRoot& r, std::uint64_t unix_start = 1'700'000'500) : r_(r), clock(unix_start) {
    processes.identities[4242] = selfupdate_test::kChild;
    auto held = launcher_core::owner_state::acquire_owner_lock(selfupdate_test::posix(), r_.root);
    if (held) lock = std::move(*held);
  }
  [[nodiscard]] su::HandoffParts parts() {
    return {tamctl_test::real_services_with({.files = files, .clock = &gate_clock, .random = &random}), processes,
            clock, control};
  }
  [[nodiscard]] su::RecoveryContext context() const { return {policy, r_.layout}; }
  // Whether another process could take the owner lock now.
  [[nodiscard]] bool lock_free() const {
    auto other = launcher_core::owner_state::try_acquire_owner_lock(selfupdate_test::posix(), r_.root);
    return other && other->has_value();
  }

  const RecoveryRoot& r_;
  // What the recovery reads and writes through: the real files, or a layer
  // over them that a test places a race in.
  platform::FileSystem* files = &selfupdate_test::posix();
  platform::ManualClock gate_clock;
  selfupdate_test::ScriptedProcesses processes;
  selfupdate_test::SteppedClock clock;
  RecordingControl control;
  platform::FixedRandom random;
  su::HandoffPolicy policy;
  launcher_core::owner_state::OwnerLock lock;
};

// What a RecordingControl hears of one rollback for `reason`.
inline std::vector<std::string> rolled_back_events(const std::string& reason) {
  return {"journal rollback_pending " + reason, "pointer source source", "journal rolled_back " + reason,
          "rollback_finished"};
}

// "ServeSource 1.0.0", "WinnerHolds 7", "NoGeneration", or the error's
// display with the root shown as D.
inline std::string shown(const std::expected<su::RecoveryOutcome, launcher_core::protocol::CoreError>& outcome,
                         const std::string& root) {
  if (!outcome) return tamctl_test::with_d(outcome.error().display(), root);
  std::string payload = std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (requires { value.version; }) return " " + value.version;
        if constexpr (requires { value.message; }) return " " + value.message;
        if constexpr (std::is_same_v<T, su::recovery::WinnerHolds>) return " " + std::to_string(value.pid);
        return "";
      },
      *outcome);
  return std::string(su::recovery_outcome_name(*outcome)) + tamctl_test::with_d(payload, root);
}

}  // namespace recovery_test
