#pragma once

// The health ping waiters, declared without their header (health_pings.hpp)
// for the headers that only point to them.
namespace launcher_core::selfupdate_handoff {
class HealthPingWaiters;
}  // namespace launcher_core::selfupdate_handoff
