#pragma once
// A full and a minimal value of every persisted record. "Full" fills every
// key, with the widest integers and text that needs escaping; "minimal" is
// what a reader makes of the least text it accepts.
#include <cstdint>
#include <limits>
#include <string>

#include "checker/checker_state_records.hpp"
#include "install/activation_journal_records.hpp"
#include "install/activation_records.hpp"
#include "install/completion_records.hpp"
#include "instances/instance_records.hpp"
#include "instances/monitor_records.hpp"
#include "instances/owner_activation_records.hpp"
#include "launcher_generations/launcher_generation_receipt.hpp"
#include "migrate/migration_receipt_records.hpp"
#include "runtime/runtime_records.hpp"
#include "selfupdate_records/commit_gate_records.hpp"
#include "selfupdate_records/launcher_generation_pointer.hpp"
#include "selfupdate_records/self_update_records.hpp"

namespace records_test {

namespace lc = launcher_core;

inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
inline constexpr platform::Nanos128 kU128Max = ~static_cast<platform::Nanos128>(0);
// 2^64: the smallest start time a 64-bit record cannot keep.
inline constexpr platform::Nanos128 k2Pow64 = static_cast<platform::Nanos128>(kU64Max) + 1;

inline const std::string kDigestA(64, 'a');
inline const std::string kDigestB(64, 'b');
inline const std::string kNonce = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Every escape class of the writer, a solidus, DEL and non-ASCII text.
inline const std::string kAwkward = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9";

lc::instances::InstanceRecord full_instance_record();
lc::instances::InstanceRecord minimal_instance_record();
lc::instances::OwnerActivationJournal full_owner_activation_journal();
lc::instances::MonitorSpec full_monitor_spec();
lc::instances::MonitorRecord full_monitor_record();
lc::instances::AckPayload full_ack_payload();

lc::install::ActivationRecord full_activation_record();
lc::install::ActivationJournal full_activation_journal();
lc::install::ActivationJournal minimal_activation_journal();
lc::install::CompletionRecord full_completion_record();

lc::selfupdate_records::GenerationPointer full_generation_pointer();
lc::launcher_generations::GenerationReceipt full_generation_receipt();
lc::selfupdate_records::SelfUpdateJournal full_self_update_journal();
lc::selfupdate_records::SelfUpdateJournal minimal_self_update_journal();
lc::selfupdate_records::RecoveryMetadata full_recovery_metadata();
lc::selfupdate_records::CommitGate full_commit_gate();
lc::selfupdate_records::CommitGate minimal_commit_gate();

lc::runtime::RuntimeCompletion full_runtime_completion();
lc::runtime::Envelope full_envelope();
lc::checker::CheckerState full_checker_state();
lc::migrate::MigrationReceiptFile full_migration_receipt();

// The bytes of a golden file under tests/data/records.
std::string golden(const std::string& name);

}  // namespace records_test
