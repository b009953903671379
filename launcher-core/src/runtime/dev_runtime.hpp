#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/platform_words.hpp"
#include "platform/known_folders.hpp"
#include "runtime/java_probe.hpp"
#include "runtime/runtime_store.hpp"

// The dev runtime: what the `dev.resolve_runtime` diagnostic is asked to
// resolve (the envelope), and the system Java a developer may opt into with
// TAMSEL_DEV_SYSTEM_JAVA=1 instead of a verified runtime from the cache.
// Every `InvalidArgument` here carries the command "dev.resolve_runtime".
namespace launcher_core::runtime {

inline constexpr std::string_view kSystemJavaOptIn = "TAMSEL_DEV_SYSTEM_JAVA";
// The lowest Java feature version both callers of the system Java accept.
inline constexpr std::uint32_t kMinimumSystemJava = 17;

// The checked envelope: a runtime descriptor to reconcile, or none for the
// system Java.
struct DevRuntimeSpec {
  std::string game;
  std::optional<RuntimeDescriptor> runtime;
  catalog::OsName os = catalog::OsName::linux;
  catalog::ArchName arch = catalog::ArchName::x86_64;
  friend bool operator==(const DevRuntimeSpec&, const DevRuntimeSpec&) = default;
};

// Reads and checks an envelope, first failure wins: "descriptor is not a
// runtime envelope: {}", "descriptor needs a game ('quon' or 'tamsel')",
// "unknown game '{}': no runtime matrix row", "unknown os '{}':
// windows/linux/macos", "unknown arch '{}': x86_64/aarch64", then with
// `system` true "'system' and 'runtime' are mutually exclusive" or "system
// runtime requires the current host platform {}/{}", else "descriptor needs
// a runtime descriptor or 'system':true". The os and arch default to the
// host's.
[[nodiscard]] RuntimeResult<DevRuntimeSpec> dev_runtime_envelope_parse(std::string_view envelope);

// "x86_64" or "aarch64"; else "unknown arch '{}': x86_64/aarch64".
[[nodiscard]] RuntimeResult<catalog::ArchName> parse_runtime_arch(std::string_view text);

// The digits 0-9 at the start of `text`.
[[nodiscard]] std::string leading_ascii_digits(std::string_view text);

// `<data root>/dev-runtimes`: the diagnostic's own runtime cache, apart
// from the owner's; the owner empties it at every start.
[[nodiscard]] std::string dev_runtimes_dir(std::string_view data_root);

// The system Java, only when TAMSEL_DEV_SYSTEM_JAVA is exactly "1";
// otherwise "system-java is dev-opt-in only (TAMSEL_DEV_SYSTEM_JAVA=1);
// production resolves the verified cache".
[[nodiscard]] RuntimeResult<std::string> system_java_dev_optin(const platform::Services& services,
                                                               std::string_view game, std::uint32_t minimum,
                                                               const platform::EnvironmentLookup& env,
                                                               const JavaProbeOptions& probe = {});

// Finds a Java 17 on this machine for `game`. Candidates, in order, each
// an existing regular file (links followed) not met before: `java` in every
// absolute element of PATH (an empty or relative element, or an absent
// PATH, never means the current directory), then $JAVA_HOME/bin/java. Each
// is probed until one reports a supported feature version (its banner's
// version, a leading "1." dropped); the result is its path. Failures: the
// game's matrix row, `NotFound` {"system-java", "java on PATH"} without a
// candidate, else the first candidate's error: the probe's ("system java"),
// `Io` "system java banner names no feature version: '{}'", "system java
// reports Java {}, below the minimum Java {}", "system Java {} for {}/{}/{}
// is not in the supported matrix (Java {} only)". Probes through
// `services`.
[[nodiscard]] RuntimeResult<std::string> system_java_resolve(const platform::Services& services, std::string_view game,
                                                             std::uint32_t minimum,
                                                             const platform::EnvironmentLookup& env,
                                                             const JavaProbeOptions& probe = {});

}  // namespace launcher_core::runtime
