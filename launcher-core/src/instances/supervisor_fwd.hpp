#pragma once

// The supervisor's interface, declared without its header
// (supervisor_interface.hpp) for the headers that only point to it.
namespace launcher_core::instances {
class Supervisor;
}  // namespace launcher_core::instances
