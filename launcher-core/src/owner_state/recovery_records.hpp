#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "owner_state/owner_state.hpp"
#include "platform/clock.hpp"
#include "platform/file_system.hpp"

// The owner's two start-up records under the data root: the activation
// journal (`activation-journal.json`) and the recovery status
// (`recovery-required.json`, present only while barriers exist).
//
// Whatever the owner cannot settle by itself becomes a recovery barrier in
// the owner state. A document the owner cannot interpret is evidence: a
// record of the wrong shape is frozen (never rewritten), a journal that is
// not JSON at all is moved aside under a new name, and one that cannot be
// moved aside is frozen in place, as is a record that cannot be read at
// all (a link, a special file, an I/O error). Both are written pretty through a new
// temporary file that is synced and moved over the record.
//
// These run on the start-up task before the owner state is shared, while
// the owner lock is held; they take no lock of their own.
namespace launcher_core::owner_state {

inline constexpr std::string_view kActivationJournalFile = "activation-journal.json";
inline constexpr std::string_view kRecoveryStatusFile = "recovery-required.json";
// A journal that was not JSON is moved to this name plus the time in
// nanoseconds.
inline constexpr std::string_view kCorruptJournalPrefix = "activation-journal.json.corrupt.";

// The file layer and the clock these records use (the corrupt journal's
// name carries the wall-clock time).
struct RecordIo {
  platform::FileSystem& fs;
  const platform::Clock& clock;
};

// `recovery-required.json`: the barriers to keep across restarts until a
// person removes the file.
struct RecoveryRequired {
  std::uint64_t schema = 1;
  std::vector<std::string> barriers;
  friend bool operator==(const RecoveryRequired&, const RecoveryRequired&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<RecoveryRequired>) {
  namespace j = json;
  using R = RecoveryRequired;
  return j::record<R>("RecoveryRequired", j::field("schema", &R::schema), j::field("barriers", &R::barriers));
}
// clang-format on

// Reads the journal into the state's activation lists, or records as a
// barrier why it cannot. Fails only when the recovery status written before
// a corrupt journal is moved aside cannot be written.
[[nodiscard]] std::expected<void, CoreError> activation_journal_load(OwnerState& state, const RecordIo& io,
                                                                     const std::string& data_root);
// Writes the state's activation lists, unless the journal is frozen.
// Errors are CoreError::Io.
[[nodiscard]] std::expected<void, CoreError> activation_journal_persist(OwnerState& state, const RecordIo& io,
                                                                        const std::string& data_root);
// Adds the barriers kept in the recovery status, and one for corrupt
// journal evidence left in the data root. Never fails: every problem
// becomes a barrier.
void recovery_status_load(OwnerState& state, const RecordIo& io, const std::string& data_root);
// Writes the barriers (or removes the file when there are none), unless
// the recovery status is frozen. Errors are CoreError::Io.
[[nodiscard]] std::expected<void, CoreError> recovery_status_persist(OwnerState& state, const RecordIo& io,
                                                                     const std::string& data_root);

// The pretty texts as written.
[[nodiscard]] std::string activation_journal_text(const OwnerState& state);
[[nodiscard]] std::string recovery_status_text(const RecoveryRequired& status);

}  // namespace launcher_core::owner_state
