#pragma once

// The install store, declared without its header (install_store.hpp) for the
// headers that only point to it.
namespace launcher_core::install {
class InstallStore;
}  // namespace launcher_core::install
