// Every reader of a record that another process or program writes under
// the data root, fed arbitrary bytes: none may crash, hang or leak, and a
// record that reads must be written (by its own writer) as text that reads
// back and is written the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "checker/checker_state_records.hpp"
#include "discovery/ipc_info.hpp"
#include "install/activation_journal_records.hpp"
#include "install/activation_records.hpp"
#include "install/completion_records.hpp"
#include "instances/instance_records.hpp"
#include "instances/monitor_records.hpp"
#include "instances/owner_activation_records.hpp"
#include "launcher_generations/launcher_generation_receipt.hpp"
#include "migrate/migration_receipt_records.hpp"
#include "protocol/launcher_settings.hpp"
#include "protocol/settings_validation.hpp"
#include "runtime/runtime_descriptor_records.hpp"
#include "runtime/runtime_records.hpp"
#include "seed_report.hpp"
#include "selfupdate_records/commit_gate_records.hpp"
#include "selfupdate_records/launcher_generation_pointer.hpp"
#include "selfupdate_records/pending_release_floor.hpp"
#include "selfupdate_records/self_update_records.hpp"

namespace j = launcher_core::json;
namespace lc = launcher_core;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Reads `text` with `read`; what reads is written with `write`, and that
// text must read back and be written byte for byte the same.
template <class Read, class Write>
void record(std::string_view name, Read read, Write write, std::string_view text) {
  auto first = read(text);
  if (!first) return;
  fuzz_seed::accepted(name);
  const std::string written = write(*first);
  auto again = read(written);
  require(again && write(*again) == written);
}

template <class T>
std::string compact(const T& v) {
  return j::to_text(v);
}

// settings.json: a document that reads and passes the store's checks is
// one the store writes again, and that text reads as the same document.
void settings_document(std::string_view text) {
  auto document = j::from_text<lc::protocol::LauncherSettings>(text);
  if (!document || !lc::protocol::validate_settings_document(*document)) return;
  fuzz_seed::accepted("settings");
  document->degraded.reset();
  auto written = lc::protocol::settings_document_text(*document);
  require(written.has_value());
  auto again = j::from_text<lc::protocol::LauncherSettings>(*written);
  require(again && *again == *document);
}

// The runtime descriptor is read in place; whatever follows it is the
// enclosing document's business.
void runtime_descriptor(std::string_view text) {
  j::TextReader reader(text);
  auto descriptor = lc::runtime::runtime_descriptor_read_json_dev(reader);
  if (!descriptor) return;
  fuzz_seed::accepted("runtime_descriptor");
  auto alone = j::from_text<lc::runtime::RuntimeDescriptor>(text.substr(0, reader.offset()));
  require(alone && *alone == *descriptor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace sv = lc::instances;
  namespace in = lc::install;
  namespace lg = lc::launcher_generations;
  namespace sr = lc::selfupdate_records;
  record("instance_record", sv::instance_record_read_json, sv::instance_record_write_json, text);
  record("monitor_spec", sv::monitor_spec_read_json, sv::monitor_spec_write_json, text);
  record("monitor_record", sv::monitor_record_read_json, sv::monitor_record_write_json, text);
  record("ack_payload", sv::ack_payload_read_json, sv::ack_payload_write_json, text);
  record("owner_activation_journal", sv::owner_activation_journal_read_json, sv::owner_activation_journal_write_json,
         text);
  record("activation_journal", in::activation_journal_read_json, in::activation_journal_write_json, text);
  // Recovery trusts a journal by hashing its old record's canonical
  // writing, so a journal read back from its own writing is judged alike.
  if (auto journal = in::activation_journal_read_json(text)) {
    auto again = in::activation_journal_read_json(in::activation_journal_write_json(*journal));
    require(again && in::activation_journal_intact(*again) == in::activation_journal_intact(*journal));
  }
  record("activation_record", in::activation_record_read_json, in::activation_record_write_json, text);
  record("completion_record", in::completion_record_read_json, in::completion_record_write_json, text);
  record("commit_gate", sr::commit_gate_read_json, sr::commit_gate_write_json, text);
  record("generation_pointer", sr::generation_pointer_read_json, sr::generation_pointer_write_json, text);
  record("generation_receipt", lg::generation_receipt_read_json, compact<lg::GenerationReceipt>, text);
  record("self_update_journal", sr::self_update_journal_read_json, sr::self_update_journal_write_json, text);
  record("recovery_metadata", sr::recovery_metadata_read_json, sr::recovery_metadata_write_json, text);
  record("release_floor_note", sr::pending_release_floor_read_json, sr::pending_release_floor_write_json, text);
  record("runtime_completion", lc::runtime::runtime_completion_read_json, lc::runtime::runtime_completion_write_json,
         text);
  record("envelope", lc::runtime::envelope_read_json, compact<lc::runtime::Envelope>, text);
  record("checker_state", lc::checker::checker_state_read_json, lc::checker::checker_state_write_json, text);
  record("migration_receipt", lc::migrate::migration_receipt_file_read_json,
         lc::migrate::migration_receipt_file_write_json, text);
  record("owner_ipc", lc::discovery::decode_ipc_info, lc::discovery::encode_ipc_info, text);
  runtime_descriptor(text);
  settings_document(text);
  return 0;
}
