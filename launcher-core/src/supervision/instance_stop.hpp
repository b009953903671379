#pragma once
#include "supervision/supervisor.hpp"

// The stop of a running client (`Supervisor::stop_instance`): a live one is
// asked to close and given the grace, then killed; a recorded one (known
// only from the owner's registry, typically adopted after a restart) is
// killed at once, after its identity is proven. Synchronous: it sleeps in
// short steps on the calling thread and holds no lock while it does.
namespace launcher_core::supervision {

// Retires a recorded instance after its stop, unless someone else (its
// adoption watch) already did: registry status and record file "stopped",
// its attempt, runtime pin and profile lease released, `InstanceStopped`
// published, the exit entry recorded; then waits (bounded) for its
// adoption watch to end.
void stop_finalize(Supervisor& supervisor, const InstanceRecord& record);

}  // namespace launcher_core::supervision
