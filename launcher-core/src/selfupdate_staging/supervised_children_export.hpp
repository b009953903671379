#pragma once
#include <string_view>

#include "owner_state/owner_state.hpp"
#include "platform/file_system.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_layout.hpp"
#include "selfupdate_records/supervision_export_records.hpp"

// Before a hand-off, the game clients the owner supervises are written down
// for the generation that takes over, so that it can adopt them.
namespace launcher_core::selfupdate_staging {

// The owner state's running instances that carry a pid and a whole process
// identity, each as a `SupervisedChild` (a start time beyond 64 bits
// written as the largest 64-bit value), ordered by game, channel, profile
// and pid. Without an owner state the list is empty. The state is locked
// only while it is read.
[[nodiscard]] selfupdate_records::SupervisionExport supervised_children(owner_state::SharedOwnerState* state,
                                                                        std::string_view operation_id);

// `supervised_children` written durably as
// <root>/self-update-supervision.<op>.json (`supervision_export_write`).
[[nodiscard]] selfupdate_records::Checked export_supervised_children(platform::FileSystem& fs,
                                                                     const selfupdate_records::SelfUpdateLayout& layout,
                                                                     owner_state::SharedOwnerState* state,
                                                                     std::string_view operation_id);

}  // namespace launcher_core::selfupdate_staging
