#include "records/golden_cases.hpp"

#include "support/record_fixtures.hpp"

namespace records_test {

namespace {

namespace j = launcher_core::json;

template <class T, class Writer, class Reader>
GoldenCase make_case(std::string golden, const T& fixture, Writer write, Reader read) {
  std::string name(j::Codec<T>::desc.name);
  return GoldenCase{std::move(golden), std::move(name), j::Codec<T>::N, write(fixture),
                    [fixture, write, read](std::string_view bytes) -> j::Result<std::pair<bool, std::string>> {
                      auto r = read(bytes);
                      if (!r) return std::unexpected(r.error());
                      return std::pair{*r == fixture, write(*r)};
                    }};
}

}  // namespace

const std::vector<GoldenCase>& golden_cases() {
  using namespace launcher_core;
  using namespace launcher_core::instances;
  using namespace launcher_core::install;
  using namespace launcher_core::selfupdate_records;
  using namespace launcher_core::runtime;
  using namespace launcher_core::checker;
  using namespace launcher_core::migrate;
  static const std::vector<GoldenCase> cases = {
      make_case("instance_record.full.json", full_instance_record(), instance_record_write_json,
                instance_record_read_json),
      make_case("instance_record.minimal.json", minimal_instance_record(), instance_record_write_json,
                instance_record_read_json),
      make_case("owner_activation_journal.full.json", full_owner_activation_journal(),
                owner_activation_journal_write_json, owner_activation_journal_read_json),
      make_case("owner_activation_journal.minimal.json", OwnerActivationJournal{}, owner_activation_journal_write_json,
                owner_activation_journal_read_json),
      make_case("monitor_spec.full.json", full_monitor_spec(), monitor_spec_write_json, monitor_spec_read_json),
      make_case("monitor_spec.minimal.json", MonitorSpec{}, monitor_spec_write_json, monitor_spec_read_json),
      make_case("monitor_record.full.json", full_monitor_record(), monitor_record_write_json, monitor_record_read_json),
      make_case("monitor_record.minimal.json", MonitorRecord{}, monitor_record_write_json, monitor_record_read_json),
      make_case("ack_payload.full.json", full_ack_payload(), ack_payload_write_json, ack_payload_read_json),
      make_case("ack_payload.minimal.json", AckPayload{}, ack_payload_write_json, ack_payload_read_json),
      make_case("activation_record.full.json", full_activation_record(), activation_record_write_json,
                activation_record_read_json),
      make_case("activation_record.minimal.json", ActivationRecord{}, activation_record_write_json,
                activation_record_read_json),
      make_case("activation_journal.full.json", full_activation_journal(), activation_journal_write_json,
                activation_journal_read_json),
      make_case("activation_journal.minimal.json", minimal_activation_journal(), activation_journal_write_json,
                activation_journal_read_json),
      make_case("completion_record.full.json", full_completion_record(), completion_record_write_json,
                completion_record_read_json),
      make_case("completion_record.minimal.json", CompletionRecord{}, completion_record_write_json,
                completion_record_read_json),
      make_case("generation_pointer.full.json", full_generation_pointer(), generation_pointer_write_json,
                generation_pointer_read_json),
      make_case("generation_pointer.minimal.json", GenerationPointer{}, generation_pointer_write_json,
                generation_pointer_read_json),
      make_case("self_update_journal.full.json", full_self_update_journal(), self_update_journal_write_json,
                self_update_journal_read_json),
      make_case("self_update_journal.minimal.json", minimal_self_update_journal(), self_update_journal_write_json,
                self_update_journal_read_json),
      make_case("recovery_metadata.full.json", full_recovery_metadata(), recovery_metadata_write_json,
                recovery_metadata_read_json),
      make_case("recovery_metadata.minimal.json", RecoveryMetadata{}, recovery_metadata_write_json,
                recovery_metadata_read_json),
      make_case("commit_gate.full.json", full_commit_gate(), commit_gate_write_json, commit_gate_read_json),
      make_case("commit_gate.minimal.json", minimal_commit_gate(), commit_gate_write_json, commit_gate_read_json),
      make_case("runtime_completion.full.json", full_runtime_completion(), runtime_completion_write_json,
                runtime_completion_read_json),
      make_case("runtime_completion.minimal.json", RuntimeCompletion{}, runtime_completion_write_json,
                runtime_completion_read_json),
      make_case("checker_state.full.json", full_checker_state(), checker_state_write_json, checker_state_read_json),
      make_case("checker_state.minimal.json", CheckerState{}, checker_state_write_json, checker_state_read_json),
      make_case("migration_receipt.full.json", full_migration_receipt(), migration_receipt_file_write_json,
                migration_receipt_file_read_json),
      make_case("migration_receipt.minimal.json", MigrationReceiptFile{}, migration_receipt_file_write_json,
                migration_receipt_file_read_json),
  };
  return cases;
}

}  // namespace records_test
