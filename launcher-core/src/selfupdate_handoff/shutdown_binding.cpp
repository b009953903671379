/*
 * Reads the self-update journal from the data root and, when it binds a child, turns that child's
 * pid, start time, boot identity and nonce into an owner shutdown binding, with none for a
 * missing, unreadable or unbound journal.
 */
#include "selfupdate_handoff/shutdown_binding.hpp"

#include <limits>

#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/record_validation.hpp"

namespace launcher_core::selfupdate_handoff {

std::optional<owner_state::ShutdownBinding> journal_shutdown_binding(
    platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout) {
  auto bytes = selfupdate_records::read_root_record(fs, layout, selfupdate_records::kJournalFile);
  // A failed read and an absent journal both give no binding; no error reaches the caller.
  if (!bytes || !*bytes) return std::nullopt;
  auto journal = selfupdate_records::self_update_journal_read_json(**bytes);
  if (!journal) return std::nullopt;
  auto bound = selfupdate_records::journal_bound_child(*journal);
  // Out-of-range values give no binding, so the narrowing casts below never truncate a pid or
  // start time.
  if (!bound || bound->pid > std::numeric_limits<std::uint32_t>::max() ||
      !instances::fits_64_bits(bound->identity.process_start_time_nanos)) {
    return std::nullopt;
  }
  return owner_state::ShutdownBinding{static_cast<std::uint32_t>(bound->pid),
                                      static_cast<std::uint64_t>(bound->identity.process_start_time_nanos),
                                      bound->identity.boot_identity, bound->nonce};
}

}  // namespace launcher_core::selfupdate_handoff
