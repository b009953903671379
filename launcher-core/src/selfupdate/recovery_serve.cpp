/*
 * Turns generation verification into recovery outcomes. The active slot becomes ServeActive, and
 * the journal's retained source becomes ServeSource. rollback_then_serve_source rolls the journal
 * back before verifying that source. Each verification failure becomes a refusal that asks for
 * installer repair.
 */
#include "selfupdate/recovery_serve.hpp"

#include <optional>
#include <utility>

#include "selfupdate/generation_verify.hpp"
#include "selfupdate/journal_rollback.hpp"
#include "selfupdate/self_update_errors.hpp"

namespace launcher_core::selfupdate {

StoreResult<RecoveryOutcome> verify_active_generation(platform::FileSystem& fs, catalog::OsName os,
                                                      catalog::ArchName arch, const GenerationSlot& slot) {
  // No version is expected for the active slot, only its build identity; the version found becomes
  // the outcome's.
  auto version = installed_generation_verify(fs, slot.generation_path, os, arch, std::nullopt, slot.build_identity);
  if (!version) {
    return std::unexpected(self_update_refusal("active generation fails verification; installer repair is required"));
  }
  return recovery::ServeActive{std::move(*version)};
}

std::expected<std::string, protocol::CoreError> verify_retained_source(platform::FileSystem& fs, catalog::OsName os,
                                                                       catalog::ArchName arch,
                                                                       const SelfUpdateJournal& journal) {
  // The source is checked against both its journaled version and its build identity.
  auto version = installed_generation_verify(fs, journal.source_generation_path, os, arch, journal.source_version,
                                             journal.source_build_identity);
  if (!version) {
    return std::unexpected(
        self_update_refusal("retained source generation fails verification; installer repair is required"));
  }
  return version;
}

StoreResult<RecoveryOutcome> serve_retained_source(const RecoveryContext& context, platform::FileSystem& fs,
                                                   const SelfUpdateJournal& journal) {
  auto version = verify_retained_source(fs, context.os, context.arch, journal);
  if (!version) return std::unexpected(version.error());
  return recovery::ServeSource{std::move(*version)};
}

StoreResult<RecoveryOutcome> rollback_then_serve_source(const RecoveryContext& context, const RecoveryTables& tables,
                                                        const SelfUpdateJournal& journal, std::string_view reason) {
  // The rollback comes first, and its error stops the call before the source is looked at; a
  // source that then fails verification is refused with the rollback already done.
  auto rolled = self_update_rollback(tables.io.fs, context.layout, journal, reason, tables.clock, tables.control);
  if (!rolled) return std::unexpected(rolled.error());
  return serve_retained_source(context, tables.io.fs, journal);
}

}  // namespace launcher_core::selfupdate
