/*
 * Derives the owner's shutdown binding from the journal on disk. It reads the raw journal bytes,
 * parses them, takes the journal's bound child, and narrows the pid to 32 bits and the start time
 * to 64 bits. Every failure gives none rather than an error: a missing file, a read or parse
 * error, no bound child, or a value out of range.
 */
#include "selfupdate/shutdown_binding.hpp"

#include <limits>

#include "selfupdate/record_store.hpp"
#include "selfupdate/record_validation.hpp"

namespace launcher_core::selfupdate {

std::optional<owner::ShutdownBinding> journal_shutdown_binding(platform::FileSystem& fs,
                                                               const SelfUpdateLayout& layout) {
  auto bytes = read_root_record(fs, layout, kJournalFile);
  if (!bytes || !*bytes) return std::nullopt;
  auto journal = self_update_journal_read_json(**bytes);
  if (!journal) return std::nullopt;
  auto bound = journal_bound_child(*journal);
  // Both range checks come before the static_casts below, so a pid or start time too wide for its
  // field is refused rather than silently truncated.
  if (!bound || bound->pid > std::numeric_limits<std::uint32_t>::max() ||
      !instances::fits_64_bits(bound->identity.process_start_time_nanos)) {
    return std::nullopt;
  }
  return owner::ShutdownBinding{static_cast<std::uint32_t>(bound->pid),
                                static_cast<std::uint64_t>(bound->identity.process_start_time_nanos),
                                bound->identity.boot_identity, bound->nonce};
}

}  // namespace launcher_core::selfupdate
