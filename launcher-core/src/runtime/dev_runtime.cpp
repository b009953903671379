/*
 * Resolves a Java runtime for the developer command "dev.resolve_runtime". It either parses a
 * runtime envelope into a spec or finds a system java on PATH or JAVA_HOME, the latter only when
 * the opt-in variable is exactly "1". Candidate launchers are gathered from the environment,
 * deduplicated by path components, and probed, with an optional cache keyed on the file's info.
 * Each banner is reduced to a feature version. The first candidate that meets the minimum and
 * equals `kSupportedJavaMajor` is returned; otherwise the first candidate's error is.
 */
#include "runtime/dev_runtime.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "log/log.hpp"
#include "platform/host.hpp"
#include "platform/regular_file_at.hpp"
#include "runtime/java_probe_cache.hpp"
#include "runtime/runtime_admission.hpp"
#include "runtime/runtime_records.hpp"

namespace launcher_core::runtime {
namespace {

constexpr std::string_view kDevCommand = "dev.resolve_runtime";
// The java launcher's name in a directory of this host.
constexpr std::string_view kJavaName = "java";

// Wraps a message as an `InvalidArgument` under the dev command.
std::unexpected<CoreError> dev_refused(std::string message) {
  return std::unexpected(CoreError(CoreError::InvalidArgument{std::string(kDevCommand), std::move(message)}));
}

// The word is looked up in the table that JSON reading uses, so only the spellings JSON accepts
// map to an OS.
std::optional<catalog::OsName> os_from_word(std::string_view word) {
  for (const auto& [text, os] : json_words(json::Tag<catalog::OsName>{})) {
    if (text == word) return os;
  }
  return std::nullopt;
}

// The path's components without empty ones and ".", so "/usr//bin/./java"
// and "/usr/bin/java" are one candidate.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  // A leading "/" yields an empty first part, which is dropped. ".." is kept as a component.
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::vector<std::string> system_java_candidates(const platform::EnvironmentLookup& env) {
  std::vector<std::string> paths;
  if (auto search = env("PATH")) {
    std::string_view rest = *search;
    for (;;) {
      const auto colon = rest.find(':');
      const std::string_view element = rest.substr(0, colon);
      // Only absolute PATH elements are used. Empty or relative ones, such as "" or "bin", are
      // skipped, so the result never depends on the working directory.
      if (element.starts_with('/')) {
        // A slash is added unless the element already ends with one, so "/usr/bin" and "/usr/bin/"
        // both give "/usr/bin/java".
        paths.push_back(fmt::format("{}{}{}", element, element.ends_with('/') ? "" : "/", kJavaName));
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // JAVA_HOME comes after every PATH entry and is not required to be absolute.
  if (auto home = env("JAVA_HOME")) paths.push_back(fmt::format("{}/bin/{}", *home, kJavaName));

  std::vector<std::string> candidates;
  std::vector<std::vector<std::string_view>> seen;
  for (auto& path : paths) {
    // A path that is not a regular file at this moment is dropped before deduplication.
    if (!platform::is_regular_file_at(path)) continue;
    auto parts = components(path);
    bool again = false;
    // Each path is compared with all earlier ones. "/usr//bin/java" after "/usr/bin/java" is
    // skipped, and the first spelling is the one kept.
    for (const auto& earlier : seen) again = again || earlier == parts;
    if (again) continue;
    candidates.push_back(std::move(path));
    // The components are taken again from the stored string because the views in `parts` pointed
    // into `path`, which has just been moved from.
    seen.push_back(components(candidates.back()));
  }
  return candidates;
}

RuntimeResult<std::uint32_t> feature_version(std::string_view output) {
  auto version = java_banner_version(output);
  auto no_version = [&] {
    return protocol::io_failure(
        fmt::format("system java banner names no feature version: '{}'", banner_first_line(output)));
  };
  if (!version) return no_version();
  std::string_view text = *version;
  // A legacy "1.x" version is read by its second part: "1.8.0_392" gives 8, and "17.0.2" gives 17.
  if (text.size() >= 2 && text.starts_with("1.")) text.remove_prefix(2);
  const std::string digits = leading_ascii_digits(text);
  std::uint32_t feature = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), feature);
  // An empty digit run, or a value too large for `uint32_t`, counts as no version.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return no_version();
  return feature;
}

// The probe of a candidate, or what it said before while its file is the
// same one (`options.cache`). An answer is kept only when the file did not
// change while the probe ran.
RuntimeResult<JavaProbeOutput> probe_candidate(const platform::Services& services, const std::string& java,
                                               const JavaProbeOptions& options) {
  // Without a cache, every call runs the launcher again.
  if (!options.cache) return run_java_probe(services, java, "system java", options);
  auto before = platform::entry_info_at(java);
  if (before) {
    if (auto kept = options.cache->find(java, *before)) return std::move(*kept);
  }
  auto probe = run_java_probe(services, java, "system java", options);
  // The answer is kept only when the file info read before and after the probe shows the same
  // file, so a launcher replaced mid-probe is not remembered. If the info could not be read first,
  // nothing is looked up or kept.
  if (probe && before) {
    if (auto after = platform::entry_info_at(java); after && JavaProbeCache::same_file(*before, *after)) {
      options.cache->keep(java, *before, *probe);
    }
  }
  return probe;
}

RuntimeResult<std::string> check_candidate(const platform::Services& services, const std::string& java,
                                           std::string_view game, std::uint32_t minimum,
                                           const JavaProbeOptions& options) {
  auto probe = probe_candidate(services, java, options);
  if (!probe) return std::unexpected(std::move(probe.error()));
  auto feature = feature_version(probe->output);
  if (!feature) return std::unexpected(std::move(feature.error()));
  // A version below the minimum is refused first. Any other version is then refused unless it
  // equals `kSupportedJavaMajor`, even when it is above the minimum.
  if (*feature < minimum) {
    return dev_refused(fmt::format("system java reports Java {}, below the minimum Java {}", *feature, minimum));
  }
  if (*feature != kSupportedJavaMajor) {
    return dev_refused(fmt::format("system Java {} for {}/{}/{} is not in the supported matrix (Java {} only)",
                                   *feature, game, platform::host_os(), platform::host_arch(), kSupportedJavaMajor));
  }
  // Success is logged as a warning because the java found lies outside the verified cache.
  log::warn("launcher_core::runtime",
            fmt::format("system java for '{}' resolved OUTSIDE the verified cache (dev-only {}=1): {} (Java {})", game,
                        kSystemJavaOptIn, java, *feature));
  return java;
}

}  // namespace

// Only the words of the arch JSON table are accepted; anything else is refused.
RuntimeResult<catalog::ArchName> parse_runtime_arch(std::string_view text) {
  for (const auto& [word, arch] : json_words(json::Tag<catalog::ArchName>{})) {
    if (word == text) return arch;
  }
  return dev_refused(fmt::format("unknown arch '{}': x86_64/aarch64", text));
}

// Stops at the first non-digit: "21-ea" gives "21", and "x21" gives "".
std::string leading_ascii_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return std::string(text.substr(0, n));
}

std::string dev_runtimes_dir(std::string_view data_root) { return fmt::format("{}/dev-runtimes", data_root); }

// The game is checked before the platform. The host's os and arch are the defaults, which the
// envelope's os and arch may override.
RuntimeResult<DevRuntimeSpec> dev_runtime_envelope_parse(std::string_view text) {
  auto envelope = envelope_read_json(text);
  if (!envelope)
    return dev_refused(fmt::format("descriptor is not a runtime envelope: {}", envelope.error().display()));
  if (!envelope->game || envelope->game->empty()) return dev_refused("descriptor needs a game ('quon' or 'tamsel')");
  DevRuntimeSpec spec;
  spec.game = *envelope->game;
  if (!has_runtime_matrix_row(spec.game))
    return dev_refused(fmt::format("unknown game '{}': no runtime matrix row", spec.game));
  const auto host_os = os_from_word(platform::host_os());
  auto host_arch = parse_runtime_arch(platform::host_arch());
  // A host whose os or arch has no JSON word cannot be a runtime platform here.
  if (!host_os || !host_arch) return dev_refused("this host is no runtime platform");
  spec.os = *host_os;
  spec.arch = *host_arch;
  if (envelope->os) {
    auto os = os_from_word(*envelope->os);
    if (!os) return dev_refused(fmt::format("unknown os '{}': windows/linux/macos", *envelope->os));
    spec.os = *os;
  }
  if (envelope->arch) {
    auto arch = parse_runtime_arch(*envelope->arch);
    if (!arch) return std::unexpected(std::move(arch.error()));
    spec.arch = *arch;
  }
  // System java may not come with a runtime descriptor and must target the host's own platform,
  // since it is probed on this host. `spec.runtime` stays empty then.
  if (envelope->wants_system_java()) {
    if (envelope->runtime) return dev_refused("'system' and 'runtime' are mutually exclusive");
    if (spec.os != *host_os || spec.arch != *host_arch) {
      return dev_refused(fmt::format("system runtime requires the current host platform {}/{}", platform::host_os(),
                                     platform::host_arch()));
    }
    return spec;
  }
  // Otherwise the envelope must carry a descriptor, which moves into the spec.
  if (!envelope->runtime) return dev_refused("descriptor needs a runtime descriptor or 'system':true");
  spec.runtime = std::move(envelope->runtime);
  return spec;
}

RuntimeResult<std::string> system_java_dev_optin(const platform::Services& services, std::string_view game,
                                                 std::uint32_t minimum, const platform::EnvironmentLookup& env,
                                                 const JavaProbeOptions& probe) {
  const std::string name(kSystemJavaOptIn);
  // The variable must be exactly "1". Unset, or any other value such as "true", is refused.
  if (env(name.c_str()) != std::optional<std::string>("1")) {
    return dev_refused(
        fmt::format("system-java is dev-opt-in only ({}=1); production resolves the verified cache", kSystemJavaOptIn));
  }
  return system_java_resolve(services, game, minimum, env, probe);
}

RuntimeResult<std::string> system_java_resolve(const platform::Services& services, std::string_view game,
                                               std::uint32_t minimum, const platform::EnvironmentLookup& env,
                                               const JavaProbeOptions& probe) {
  if (!has_runtime_matrix_row(game)) return dev_refused(fmt::format("unknown game '{}': no runtime matrix row", game));
  const auto candidates = system_java_candidates(env);
  // Having no candidate at all is `NotFound` rather than `InvalidArgument`.
  if (candidates.empty()) return std::unexpected(CoreError(CoreError::NotFound{"system-java", "java on PATH"}));
  std::optional<CoreError> first;
  for (const auto& java : candidates) {
    auto checked = check_candidate(services, java, game, minimum, probe);
    if (checked) return checked;
    // Only the first candidate's error is kept for the report; later failures are dropped.
    if (!first) first = std::move(checked.error());
  }
  return std::unexpected(std::move(*first));
}

}  // namespace launcher_core::runtime
