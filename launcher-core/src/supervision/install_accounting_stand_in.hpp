#pragma once
#include "install/install_store.hpp"
#include "supervision/install_accounting.hpp"

namespace launcher_core::supervision {

// The install operations over `store`.
//
// Stand-in until the install state's launch attempts and crash accounting
// land: a crash is answered as not concerning the active version and an
// abandon does nothing, so no record is touched.
[[nodiscard]] InstallAccounting install_accounting_over(const install::InstallStore& store);

}  // namespace launcher_core::supervision
