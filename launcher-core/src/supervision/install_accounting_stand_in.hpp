#pragma once
#include "install/install_store.hpp"
#include "supervision/install_accounting.hpp"

namespace launcher_core::supervision {

// The install operations over `store`: the install state's `record_crash`
// and `install_abandon_attempt_locked`, each taking the channel lock itself.
[[nodiscard]] InstallAccounting install_accounting_over(const install::InstallStore& store);

}  // namespace launcher_core::supervision
