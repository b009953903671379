/*
 * Binds the install store's crash and attempt operations into the function table the reaper calls.
 */
#include "supervision/install_accounting.hpp"

namespace launcher_core::supervision {

InstallAccounting install_accounting_over(const install::InstallStore& store) {
  InstallAccounting accounting;
  // Each lambda holds its own copy of `store`, so the table stays usable after the caller's store
  // reference goes out of scope.
  accounting.record_crash = [store](std::string_view game, std::string_view channel, std::string_view digest,
                                    std::uint64_t generation, std::uint64_t now) {
    return install::record_crash(store, game, channel, digest, generation, now);
  };
  accounting.abandon_attempt_locked = [store](std::string_view game, std::string_view channel,
                                              std::string_view instance_id) {
    return install::install_abandon_attempt_locked(store, game, channel, instance_id);
  };
  return accounting;
}

}  // namespace launcher_core::supervision
