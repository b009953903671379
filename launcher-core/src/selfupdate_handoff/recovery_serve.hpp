#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "catalog/platform_words.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "selfupdate_handoff/handoff_parts.hpp"
#include "selfupdate_handoff/recovery_outcome.hpp"
#include "selfupdate_records/launcher_generation_pointer.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_records.hpp"

// What every road of the start-up recovery ends on when it lets this
// process serve: the generation the pointer names, or, after a rollback,
// the generation the operation started from, each verified as installed
// before it is served.
namespace launcher_core::selfupdate_handoff {

// `ServeActive` with the version of the generation `slot` names, verified
// as installed for that build identity; whatever fails, `InvalidArgument`
// "active generation fails verification; installer repair is required".
[[nodiscard]] protocol::SelfUpdateResult<RecoveryOutcome> verify_active_generation(
    platform::FileSystem& fs, catalog::OsName os, catalog::ArchName arch,
    const selfupdate_records::GenerationSlot& slot);

// The journal's source generation, verified as installed against the
// journal's `source_version` and `source_build_identity`: its version, or
// `InvalidArgument` "retained source generation fails verification;
// installer repair is required" whatever failed.
[[nodiscard]] std::expected<std::string, protocol::CoreError> verify_retained_source(
    platform::FileSystem& fs, catalog::OsName os, catalog::ArchName arch,
    const selfupdate_records::SelfUpdateJournal& journal);

// `ServeSource` with the version of the journal's source generation
// (verify_retained_source), or its refusal.
[[nodiscard]] protocol::SelfUpdateResult<RecoveryOutcome> serve_retained_source(
    const RecoveryContext& context, platform::FileSystem& fs, const selfupdate_records::SelfUpdateJournal& journal);

// Rolls the operation back for `reason` (self_update_rollback), then
// verifies its retained source generation: `ServeSource`, or the
// verification's `InvalidArgument`. Errors of the rollback are returned.
[[nodiscard]] protocol::SelfUpdateResult<RecoveryOutcome> rollback_then_serve_source(
    const RecoveryContext& context, const HandoffParts& parts, const selfupdate_records::SelfUpdateJournal& journal,
    std::string_view reason);

}  // namespace launcher_core::selfupdate_handoff
