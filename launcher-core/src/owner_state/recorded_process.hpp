#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/process_identity.hpp"

namespace launcher_core::owner_state {

// What a stored record says about a process it started: the fields of an
// instance record that the verdict reads. The caller fills it from the
// record (InstanceRecord of the supervision).
struct RecordedProcess {
  std::uint32_t pid = 0;
  std::optional<platform::Nanos128> process_start_time_nanos;
  std::optional<std::uint64_t> process_start_time;  // whole seconds since the Unix epoch
  std::optional<std::string> boot_identity;
  std::string version_digest;
  std::uint64_t version_generation = 0;
  std::string runtime_digest;
};

enum class RecordedProcessVerdict : std::uint8_t {
  survivor = 0,         // still runs, same identity, record complete enough to adopt
  verifiably_dead = 1,  // gone (a zombie included), or the pid names another process now
  uncertain = 2,        // liveness or identity cannot be established, or the
                        // record lacks what adoption needs
};

// Judges whether the process a record names is still that very process. A
// record without a creation time is never taken for the same process.
[[nodiscard]] RecordedProcessVerdict check_recorded_process(const platform::ProcessProbe& probe,
                                                            const RecordedProcess& record);

// The same process, compared as the stop path does before it signals: equal
// creation nanoseconds (all 128 bits) and equal boot identity bytes. A
// failed capture (none) never equals anything.
[[nodiscard]] bool same_identity(const std::optional<platform::CapturedIdentity>& a,
                                 const std::optional<platform::CapturedIdentity>& b);

// The binding of a cooperative-shutdown request, as the self-update journal
// keeps it for its bound child.
struct ShutdownBinding {
  std::uint32_t pid = 0;
  std::uint64_t start_nanos = 0;
  std::string boot_identity;
  std::string nonce;
};

// True exactly when the binding names this process (pid, start nanoseconds,
// boot identity) and carries the request's nonce; byte comparisons, the
// nonce's in constant time.
[[nodiscard]] bool shutdown_binding_matches(std::uint32_t own_pid, std::uint64_t own_start_nanos,
                                            std::string_view own_boot_identity, std::string_view request_nonce,
                                            const ShutdownBinding& binding);

}  // namespace launcher_core::owner_state
