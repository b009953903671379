#pragma once

// The Java runtime store, declared without its header (runtime_store.hpp) for
// the headers that only point to it.
namespace launcher_core::runtime {
class RuntimeStore;
}  // namespace launcher_core::runtime
