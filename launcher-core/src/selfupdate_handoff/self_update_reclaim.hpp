#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "platform/services.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// Reclaiming what self-updates leave that nothing will use again, so that
// the disk does not grow with each update:
//
// - everything in `staging/selfupdate/` (a payload and its unpacked tree
//   live there only while an apply runs, and the callers run this when
//   none does): a download or unpack cut short, a payload refused once
//   unpacked;
// - the launcher generations in `launcher-generations/` (placed ones only:
//   a directory named by a 64-digit lowercase build identity) that neither
//   pointer slot names, that no journal in flight names (source and
//   target), that no live child a journal binds may run from (its target),
//   and that no process of this program runs from (`running`);
// - the gates, supervision exports and release-floor notes of operations
//   the journal does not name: those operations are settled. A gate's
//   `.lock` file stays, as it always does.
//
// Generations are told apart by what they are (device and inode), not by
// how a record spells their path. Nothing is followed through a link: a
// link among the generations is left alone, one in staging or among the
// records is removed as the link. What cannot be read keeps what depends
// on it: an unreadable journal keeps every generation and record, an
// unreadable or missing pointer every generation, and so does a generation
// to keep that cannot be looked at for any reason but its absence (it is
// reported). Nothing here fails: what cannot be removed stays for the next
// pass and is reported.
//
// Run it holding the owner lock with no apply in flight: the owner does at
// start-up and after each apply settles.
namespace launcher_core::selfupdate_handoff {

// What one pass removed and left: paths relative to the data root, or to
// the installs directory for generations ("launcher-generations/<name>").
struct SelfUpdateReclaimReport {
  std::vector<std::string> staging;      // "staging/selfupdate/<name>"
  std::vector<std::string> generations;  // "launcher-generations/<name>"
  std::vector<std::string> records;      // "<name>"
  std::vector<std::string> failures;     // "<path>: <error>", left for the next pass
  friend bool operator==(const SelfUpdateReclaimReport&, const SelfUpdateReclaimReport&) = default;
};

[[nodiscard]] SelfUpdateReclaimReport reclaim_self_update(const platform::Services& services,
                                                          const selfupdate_records::SelfUpdateLayout& layout,
                                                          const std::vector<std::string>& running);

// Where a process of this program may run from: the folder of its
// executable, the generation the locator names (TAMSEL_GENERATION_DIR) and
// the folder of the AppImage it was mounted from (APPIMAGE).
[[nodiscard]] std::vector<std::string> running_launcher_generation_candidates(std::string_view executable,
                                                                              const platform::EnvironmentLookup& env);

// The operation whose per-operation record `name` is (a gate, a
// supervision export, a release-floor note); none for any other name,
// a gate's lock file included.
[[nodiscard]] std::optional<std::string_view> operation_record_owner(std::string_view name);

}  // namespace launcher_core::selfupdate_handoff
