/*
 * Serves the start-up recovery's choice only after checking that generation on disk, turning a
 * failed check into an installer-repair refusal. The active generation is checked against the
 * pointer slot's path and build identity. The retained source generation is also checked against
 * the journal's recorded version. rollback_then_serve_source rolls back first and checks the
 * source only after that rollback succeeds.
 */
#include "selfupdate_handoff/recovery_serve.hpp"

#include <optional>
#include <utility>

#include "launcher_generations/launcher_generation_verify.hpp"
#include "protocol/self_update_errors.hpp"
#include "selfupdate_handoff/journal_rollback.hpp"

namespace launcher_core::selfupdate_handoff {

protocol::SelfUpdateResult<RecoveryOutcome> verify_active_generation(platform::FileSystem& fs, catalog::OsName os,
                                                                     catalog::ArchName arch,
                                                                     const selfupdate_records::GenerationSlot& slot) {
  // No version is expected (std::nullopt), since the slot holds only a path and a build identity,
  // so whatever version the installed generation yields is the one served.
  auto version = launcher_generations::installed_generation_verify(fs, slot.generation_path, os, arch, std::nullopt,
                                                                   slot.build_identity);
  if (!version) {
    return std::unexpected(
        protocol::self_update_refusal("active generation fails verification; installer repair is required"));
  }
  return recovery::ServeActive{std::move(*version)};
}

std::expected<std::string, protocol::CoreError> verify_retained_source(
    platform::FileSystem& fs, catalog::OsName os, catalog::ArchName arch,
    const selfupdate_records::SelfUpdateJournal& journal) {
  // Unlike the active check, this one also enforces the journal's recorded source version.
  auto version = launcher_generations::installed_generation_verify(
      fs, journal.source_generation_path, os, arch, journal.source_version, journal.source_build_identity);
  if (!version) {
    return std::unexpected(
        protocol::self_update_refusal("retained source generation fails verification; installer repair is required"));
  }
  return version;
}

protocol::SelfUpdateResult<RecoveryOutcome> serve_retained_source(
    const RecoveryContext& context, platform::FileSystem& fs, const selfupdate_records::SelfUpdateJournal& journal) {
  auto version = verify_retained_source(fs, context.os, context.arch, journal);
  // The refusal is passed on unchanged, rewrapped for the outcome result type.
  if (!version) return std::unexpected(version.error());
  return recovery::ServeSource{std::move(*version)};
}

protocol::SelfUpdateResult<RecoveryOutcome> rollback_then_serve_source(
    const RecoveryContext& context, const HandoffParts& parts, const selfupdate_records::SelfUpdateJournal& journal,
    std::string_view reason) {
  // A failed rollback ends here, so the source is verified and served only after a rollback that
  // succeeded.
  auto rolled = self_update_rollback(parts.services.files, context.layout, journal, reason, parts.clock, parts.control);
  if (!rolled) return std::unexpected(rolled.error());
  return serve_retained_source(context, parts.services.files, journal);
}

}  // namespace launcher_core::selfupdate_handoff
