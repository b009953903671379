#pragma once
#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "platform/process_identity.hpp"

namespace launcher_core::selfupdate_records {

// The services a self-update step reaches the system through: the file
// layer, the clock (Unix seconds for records and evidence, monotonic time
// and sleeps for bounded waits) and the process probe (identities and
// liveness). Only composition roots name the real ones; tests pass the
// fault-injecting file layer, a manual clock and a probe over a made-up
// process table.
struct SelfUpdateIo {
  platform::FileSystem& fs;
  platform::Clock& clock;
  const platform::ProcessProbe& probe;
};

}  // namespace launcher_core::selfupdate_records
