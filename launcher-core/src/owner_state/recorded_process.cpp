#include "owner_state/recorded_process.hpp"

#include "platform/constant_time.hpp"

namespace launcher_core::owner_state {

using platform::ProcessLiveness;

RecordedProcessVerdict check_recorded_process(const platform::ProcessProbe& probe, const RecordedProcess& record) {
  if (record.pid < 2) return RecordedProcessVerdict::verifiably_dead;
  switch (probe.liveness(record.pid)) {
    case ProcessLiveness::dead:
      return RecordedProcessVerdict::verifiably_dead;
    case ProcessLiveness::undetermined:
      return RecordedProcessVerdict::uncertain;
    case ProcessLiveness::alive:
      break;
  }

  // The pid is taken; is it still the recorded process?
  if (record.process_start_time_nanos) {
    const std::string boot = probe.boot_identity();
    const auto live = probe.creation_time(record.pid);
    if (live.state != ProcessLiveness::alive || !live.times_known) return RecordedProcessVerdict::uncertain;
    if (live.creation_nanos != *record.process_start_time_nanos) return RecordedProcessVerdict::verifiably_dead;
    // An empty or missing boot identity (older records) is judged by the
    // time alone.
    const bool record_has_boot = record.boot_identity && !record.boot_identity->empty();
    if (record_has_boot && !boot.empty() && *record.boot_identity != boot) {
      return RecordedProcessVerdict::verifiably_dead;
    }
  } else if (record.process_start_time) {
    const auto live = probe.creation_time(record.pid);
    if (live.state != ProcessLiveness::alive || !live.times_known) return RecordedProcessVerdict::uncertain;
    if (live.creation_nanos / platform::kNanosPerSecond != *record.process_start_time) {
      return RecordedProcessVerdict::verifiably_dead;
    }
  } else {
    return RecordedProcessVerdict::uncertain;
  }

  // Alive and the same process; adoption still needs to know what it runs.
  if (record.version_digest.empty() || record.version_generation == 0 || record.runtime_digest.empty()) {
    return RecordedProcessVerdict::uncertain;
  }
  return RecordedProcessVerdict::survivor;
}

bool same_identity(const std::optional<platform::CapturedIdentity>& a,
                   const std::optional<platform::CapturedIdentity>& b) {
  return a && b && *a == *b;
}

bool shutdown_binding_matches(std::uint32_t own_pid, std::uint64_t own_start_nanos, std::string_view own_boot_identity,
                              std::string_view request_nonce, const ShutdownBinding& binding) {
  // The nonce is the request's secret: compared in constant time, so a
  // caller timing its guesses learns nothing of the bound one.
  const bool nonce_matches = platform::constant_time_equal(binding.nonce, request_nonce);
  return binding.pid == own_pid && binding.start_nanos == own_start_nanos &&
         binding.boot_identity == own_boot_identity && nonce_matches;
}

}  // namespace launcher_core::owner_state
