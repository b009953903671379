#pragma once

// The owner's shared state, declared without its header (owner_state.hpp) for
// the headers that only point to it.
namespace launcher_core::owner_state {
class SharedOwnerState;
}  // namespace launcher_core::owner_state
