/*
 * Builds the records tests write and compare: one value per persisted record type, most filled in
 * every field with boundary values, and a few minimal counterparts, plus `golden` to load the
 * expected bytes. Each builder returns a fresh value by copy, so a test may change what it gets
 * without touching other tests. Several builders reuse others: the activation journal wraps two
 * activation records, the minimal self-update journal strips the full one, and the full commit
 * gate stamps the minimal one. `golden` is independent of the builders and only reads a file.
 */
#include "support/record_fixtures.hpp"

#include <fstream>
#include <sstream>

namespace records_test {

using namespace lc;

instances::InstanceRecord full_instance_record() {
  instances::InstanceRecord r;
  r.instance_id = "inst-1";
  // The pid and generation take their type's largest value and `started_at` a negative one, so a
  // writer that narrows, widens or drops the sign fails to read back equal.
  r.pid = kU32Max;
  r.game = "tamsel";
  r.channel = "live";
  r.profile = kAwkward;
  r.version_digest = kDigestA;
  r.version_generation = kU64Max;
  r.runtime_digest = kDigestB;
  r.started_at = -1;
  r.process_start_time = 1700000000;
  // The identity carries the 128-bit maximum, above anything a 64-bit field could keep.
  r.set_identity(instances::ProcessIdentity{kU128Max, "boot-5f1c"});
  r.status = "running";
  return r;
}

instances::InstanceRecord minimal_instance_record() {
  // Only these four fields are set; every other field keeps its default.
  instances::InstanceRecord r;
  r.instance_id = "i";
  r.pid = 0;
  r.started_at = 0;
  r.status = "starting";
  return r;
}

instances::OwnerActivationJournal full_owner_activation_journal() {
  // Two activations with different statuses, so both status words appear in the written list.
  return {
      1,
      {{"act-1", instances::OwnerActivationStatus::committed}, {"act-2", instances::OwnerActivationStatus::pending}}};
}

instances::MonitorSpec full_monitor_spec() {
  return {"inst-1", "/data/logs/inst-1", "/data/logs/inst-1/tail.log", "/data/instances/inst-1.exit",
          "/data/monitors/inst-1.json"};
}

instances::MonitorRecord full_monitor_record() { return {kU32Max, kU128Max, "boot-5f1c"}; }

instances::AckPayload full_ack_payload() { return {"quon", "beta", "1.2.3", kNonce}; }

install::ActivationRecord full_activation_record() {
  install::ActivationRecord r;
  r.active = install::GenerationRef{kDigestA, 7};
  r.previous_good = install::GenerationRef{kDigestB, 5};
  // The second attempt pairs the 64-bit maximum with an empty string, so one entry tests the
  // widest number and the empty text together.
  r.pending_attempts = {{kDigestA, 7, kNonce, 0, "inst-1"}, {kDigestA, 7, "n2", kU64Max, ""}};
  r.known_good = install::GenerationRef{kDigestB, 6};
  // Inserted b before a; written a before b.
  r.quarantine["b-digest"] = install::DigestCrashes{{{6, 100}, {6, 200}}, kU64Max};
  r.quarantine["a-digest"] = install::DigestCrashes{};
  r.generation = kU64Max;
  return r;
}

install::ActivationJournal full_activation_journal() {
  // The journal's before and after differ only in the active reference and the generation, so its
  // text shows which fields a step changed.
  install::ActivationRecord next = full_activation_record();
  next.active = install::GenerationRef{kDigestB, 8};
  next.generation = 8;
  return install::activation_journal_for("op-1", full_activation_record(), next);
}

install::ActivationJournal minimal_activation_journal() {
  // Both sides are default records, giving the journal's least content.
  return install::activation_journal_for("mark_good", install::ActivationRecord{}, install::ActivationRecord{});
}

install::CompletionRecord full_completion_record() { return {kDigestA, 7, 1234, kU64Max, "op-1"}; }

selfupdate_records::GenerationPointer full_generation_pointer() {
  return {1, {"/data/installs/gen-b", kDigestB}, {"/data/installs/gen-a", kDigestA}};
}

launcher_generations::GenerationReceipt full_generation_receipt() {
  return {"0.1.28", "public", "linux", "x86_64", kDigestA};
}

selfupdate_records::SelfUpdateJournal full_self_update_journal() {
  selfupdate_records::SelfUpdateJournal j;
  j.schema_version = 1;
  j.operation_id = "op-7";
  j.state = "handoff_pending";
  j.source_version = "0.1.27";
  j.target_version = "0.1.28";
  j.artifact_digest = kDigestA;
  j.source_build_identity = kDigestB;
  j.target_build_identity = kDigestA;
  j.source_generation_path = "/data/installs/gen-b";
  j.target_generation_path = "/data/installs/gen-a";
  j.active_pointer_path = "/data/installs/current-generation.json";
  j.parent_pid = kU64Max;
  j.child_pid = 4242;
  j.child_process_identity = instances::ProcessIdentity{kU64Max, "boot-5f1c"};
  j.nonce = kNonce;
  j.updated_at = 1700000000;
  j.failure_reason = kAwkward;
  return j;
}

selfupdate_records::SelfUpdateJournal minimal_self_update_journal() {
  // Starts from the full journal so every required field keeps a filled value; only the state
  // changes and each optional field is cleared.
  selfupdate_records::SelfUpdateJournal j = full_self_update_journal();
  j.state = "staged";
  j.child_pid.reset();
  j.child_process_identity.reset();
  j.nonce.reset();
  j.failure_reason.reset();
  return j;
}

selfupdate_records::RecoveryMetadata full_recovery_metadata() {
  return {1,
          "op-7",
          "live",
          "0.1.27",
          "0.1.28",
          kDigestA,
          kDigestB,
          kDigestA,
          "/data/installs/gen-b",
          "/data/installs/gen-a",
          "/data/installs/current-generation.json",
          1700000000};
}

selfupdate_records::CommitGate full_commit_gate() {
  // Built on the minimal gate, so the two differ only in what `stamp_claimant` adds.
  selfupdate_records::CommitGate g = minimal_commit_gate();
  g.stamp_claimant(kU32Max, instances::ProcessIdentity{kU64Max, "boot-5f1c"});
  return g;
}

selfupdate_records::CommitGate minimal_commit_gate() {
  selfupdate_records::CommitGate g;
  g.winner = "commit";
  g.operation_id = "op-7";
  g.child_pid = 4242;
  // A nanosecond count with sub-second digits that still fits in 64 bits.
  g.process_start_time_nanos = 1700000000123456789u;
  g.boot_identity = "boot-5f1c";
  g.nonce = kNonce;
  return g;
}

runtime::RuntimeCompletion full_runtime_completion() {
  // The two file entries pair a small size with the 64-bit maximum.
  return {2, kDigestA, kU64Max, "21.0.2+13", {{"bin/java", kDigestB, 12345}, {"lib/modules", kDigestA, kU64Max}}, true};
}

runtime::Envelope full_envelope() {
  runtime::Envelope e;
  e.game = "tamsel";
  e.os = "linux";
  e.arch = "x86_64";
  e.runtime = runtime::RuntimeDescriptor{
      "21.0.2+13", "https://example.invalid/jre.tar.gz", kDigestA, 1000, {{"bin/java", kDigestB, 10}}};
  e.system = false;
  return e;
}

checker::CheckerState full_checker_state() {
  checker::CheckerState s;
  s.schema = 1;
  // A small fraction rather than a round number.
  s.machine_roll = 0.000001;
  checker::ChannelSnapshot full;
  full.installed_digest = kDigestA;
  full.candidate_digest = kDigestB;
  full.candidate_release_sequence = kU64Max;
  full.last_successful_check = 1700000000;
  full.last_attempt = 1700000060;
  full.backoff_until = kU64Max;
  full.rollout_verdict = "eligible";
  // Inserted out of order; written in byte order of the keys.
  s.channels["tamsel/live"] = full;
  // The second channel is default-constructed, so one snapshot has every field set and the other
  // none.
  s.channels["quon/live"] = checker::ChannelSnapshot{};
  return s;
}

migrate::MigrationReceiptFile full_migration_receipt() {
  migrate::MigrationReceiptEntry full;
  full.source_home = "/home/u/.tamsel";
  full.label = "legacy client";
  full.source_kind = "installed-launcher";
  full.manifest_digest = kDigestA;
  full.release_sequence = kU64Max;
  full.destination_generation = 3;
  full.adopted = {{"lib/a.jar", kDigestA, "/home/u/.tamsel/lib/a.jar", kU64Max}};
  full.staged = {{"lib/b.jar", kDigestB, 77, "stage/lib/b.jar", "lib/b.jar"}};
  full.fetched = {"lib/c.jar", "lib/d.jar"};
  full.missing = {{"lib/e.jar", "fetch failed: timeout"}};
  full.settings = migrate::MigrationSettingsStep{"imported", "settings imported", "default"};
  full.export_schema = kU32Max;
  full.completed = true;
  full.updated_at = 1700000000;

  // The bare entry sets only scalar fields; its lists and optional steps stay empty, next to the
  // full entry that fills each of them.
  migrate::MigrationReceiptEntry bare;
  bare.source_home = "/home/u/.quon";
  bare.label = "q";
  bare.manifest_digest = kDigestB;
  bare.release_sequence = 0;
  bare.export_schema = 1;
  bare.completed = false;
  bare.updated_at = 0;

  migrate::MigrationReceiptFile f;
  f.schema = 1;
  f.entries["tamsel/live"] = full;
  f.entries["quon/beta"] = bare;
  return f;
}

std::string golden(const std::string& name) {
  // Opened in binary so the bytes compare exactly as stored; a file that cannot be opened gives an
  // empty string rather than an error.
  std::ifstream in(std::string(TAMCTL_TEST_DATA) + "/records/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace records_test
