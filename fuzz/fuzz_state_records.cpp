// Every reader of a record that another process or program writes under
// the data root, fed arbitrary bytes: none may crash, hang or leak, and a
// record that reads must write text that reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "checker/checker_state_records.hpp"
#include "install/activation_journal_records.hpp"
#include "install/activation_records.hpp"
#include "install/completion_records.hpp"
#include "migrate/migration_receipt_records.hpp"
#include "owner/ipc_info.hpp"
#include "protocol/launcher_settings.hpp"
#include "runtime/runtime_records.hpp"
#include "selfupdate/commit_gate_records.hpp"
#include "selfupdate/generation_records.hpp"
#include "selfupdate/self_update_records.hpp"
#include "supervise/instance_records.hpp"
#include "supervise/monitor_records.hpp"
#include "supervise/owner_activation_records.hpp"

namespace j = launcher_core::json;
namespace lc = launcher_core;

namespace {

// Text written from a record that was read must read back to that record.
template <class T>
void round_trip(std::string_view text) {
  auto first = j::from_text<T>(text);
  if (!first) return;
  auto again = j::from_text<T>(j::to_text(*first));
  if (!again || !(j::to_text(*again) == j::to_text(*first))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lc::supervise::instance_record_read_json(text);
  (void)lc::supervise::monitor_spec_read_json(text);
  (void)lc::supervise::monitor_record_read_json(text);
  (void)lc::supervise::ack_payload_read_json(text);
  (void)lc::supervise::owner_activation_journal_read_json(text);
  (void)lc::install::activation_journal_read_json(text);
  (void)lc::install::activation_record_read_json(text);
  (void)lc::install::completion_record_read_json(text);
  (void)lc::selfupdate::commit_gate_read_json(text);
  (void)lc::selfupdate::generation_pointer_read_json(text);
  (void)lc::selfupdate::generation_receipt_read_json(text);
  (void)lc::selfupdate::self_update_journal_read_json(text);
  (void)lc::selfupdate::recovery_metadata_read_json(text);
  (void)lc::runtime::runtime_completion_read_json(text);
  (void)lc::checker::checker_state_read_json(text);
  (void)lc::migrate::migration_receipt_file_read_json(text);
  round_trip<lc::owner::IpcInfo>(text);
  round_trip<lc::protocol::LauncherSettings>(text);
  return 0;
}
