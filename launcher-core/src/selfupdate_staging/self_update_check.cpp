/*
 * Runs a launcher self-update check. The release document and its sidecar come either from an HTTP
 * endpoint or, in dev mode, from two local fixture files. Both go unparsed to
 * `launcher_release_verify_for_self_update` together with the expected channel, platform, clock,
 * data root and mode. The verified release is then matched to this machine's os/arch entry, and
 * that entry's build identity is compared with the one the installed generation pointer records.
 * The channel's release floor, the active generation's receipt version and the machine roll then
 * feed the three booleans the outcome carries. Every step returns the first error it meets, so
 * nothing after a failure is read.
 */
#include "selfupdate_staging/self_update_check.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "build_info/program_version.hpp"
#include "catalog/launcher_version.hpp"
#include "checker/checker_state.hpp"
#include "launcher_generations/launcher_generation_verify.hpp"
#include "platform/path_parts.hpp"
#include "protocol/self_update_errors.hpp"
#include "selfupdate_records/digest_checks.hpp"
#include "selfupdate_records/launcher_release_floors.hpp"

namespace launcher_core::selfupdate_staging {
namespace {

using protocol::CoreError;

// The release document and its sidecar, kept apart by position: the release is index 0 and the
// sidecar index 1, both in the fetch and in the fixture read.
struct Documents {
  std::string release;
  std::string sidecar;
};

protocol::SelfUpdateResult<Documents> fetch_documents(const ReleaseDocumentFetch& fetch,
                                                      const ReleaseEndpoint& endpoint, std::string_view channel) {
  // The origin is validated before any URL is built, so a refused origin causes no request at all.
  if (auto valid = checker::update_endpoint_validate(endpoint.origin); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  // Request order is significant: the results are read back by index, so the release must come
  // first and the sidecar second, matching `into` below.
  const std::vector<checker::UpdateFetchRequest> requests{
      {launcher_release_url(endpoint.origin, channel), kLauncherDocumentMaxBytes},
      {launcher_release_sidecar_url(endpoint.origin, channel), kLauncherDocumentMaxBytes}};
  // A caller-supplied runner gets both requests in one call; when none is given, the guarded fetch
  // runs with the given HTTP settings and stalls.
  checker::FetchResults results =
      fetch.fetch ? fetch.fetch(requests) : checker::update_fetch_documents(requests, fetch.http, fetch.stalls);
  Documents documents;
  std::string* into[] = {&documents.release, &documents.sidecar};
  // A runner that returns fewer than two results gets an Io error instead of an out-of-range read;
  // any extra results are ignored.
  for (std::size_t i = 0; i < 2; ++i) {
    if (results.size() <= i) return protocol::io_failure("self-update fetch returned no document");
    // The first failed fetch's own error is returned, so a sidecar error is never seen while the
    // release also failed.
    if (!results[i]) return std::unexpected(std::move(results[i].error()));
    *into[i] = std::move(*results[i]);
  }
  return documents;
}

// A dev fixture's file, its last component never followed. Its error
// names the file after "at", the self-update check's own wording, not the
// install's "fixture manifest read failed: {}".
protocol::SelfUpdateResult<std::string> read_fixture_file(platform::FileSystem& fs, const std::string& path,
                                                          std::string_view what) {
  // The directory open and the read report in the same wording, so the message carries the path
  // and reason but not which of the two steps failed.
  auto unreadable = [&](const platform::IoError& error) {
    return protocol::io_failure(fmt::format("{} read failed at {}: {}", what, path, error.reason()));
  };
  const platform::PathParts parts = platform::split_path(path);
  auto dir = fs.open_directory(parts.parent);
  if (!dir) return unreadable(dir.error());
  // The same 262,144-byte bound as the network fetch applies, so a fixture can hand verification
  // no larger document than an endpoint could.
  auto content = (*dir)->read_file(parts.name, kLauncherDocumentMaxBytes);
  if (!content) return unreadable(content.error());
  return std::move(content->bytes);
}

protocol::SelfUpdateResult<Documents> read_fixture(platform::FileSystem& fs, const ReleaseFixture& fixture,
                                                   TrustMode mode) {
  // Refused here as well, not only when the command builds its input, so a fixture placed directly
  // into an input is still rejected in production before any file is opened.
  if (mode != TrustMode::dev)
    return std::unexpected(protocol::check_refusal("fixture manifest input is dev-only; refused in production mode"));
  auto release = read_fixture_file(fs, fixture.manifest_path, "fixture manifest");
  if (!release) return std::unexpected(std::move(release.error()));
  // The manifest is read first; a sidecar problem is reported only once the manifest has been
  // read.
  auto sidecar = read_fixture_file(fs, fixture.sidecar_path, "fixture sidecar");
  if (!sidecar) return std::unexpected(std::move(sidecar.error()));
  return Documents{std::move(*release), std::move(*sidecar)};
}

// Strips every trailing slash, e.g. "x//" becomes "x", so the URL gets exactly one slash before
// the channel; an origin made only of slashes becomes empty.
std::string trimmed_origin(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin);
}

// Falls back to this program's own version when the receipt version cannot be read, so the
// downgrade comparison always has a version to compare against.
std::string version_of(platform::FileSystem& fs, const std::string& generation) {
  auto version = launcher_generations::installed_receipt_version(fs, generation);
  return version ? std::move(*version) : std::string(build_info::program_version());
}

}  // namespace

// E.g. origin "x/" and channel "live" give "x/live/launcher/manifest.json".
std::string launcher_release_url(std::string_view origin, std::string_view channel) {
  return fmt::format("{}/{}/launcher/manifest.json", trimmed_origin(origin), channel);
}

// Built from the release URL, so "x/" and "live" give "x/live/launcher/manifest.json.sig", and
// both URLs share the same origin trimming.
std::string launcher_release_sidecar_url(std::string_view origin, std::string_view channel) {
  return fmt::format("{}.sig", launcher_release_url(origin, channel));
}

protocol::SelfUpdateResult<SelfUpdateCheckOutcome> run_self_update_check(const platform::Services& services,
                                                                         const ReleaseDocumentFetch& fetch,
                                                                         const SelfUpdateCheckInput& input) {
  // std::visit chooses by the variant's active type: an endpoint is fetched over the network,
  // while a fixture is read from the services' file system under the input's trust mode.
  auto documents = std::visit(
      [&](const auto& source) -> protocol::SelfUpdateResult<Documents> {
        if constexpr (std::is_same_v<std::decay_t<decltype(source)>, ReleaseEndpoint>) {
          return fetch_documents(fetch, source, input.channel);
        } else {
          return read_fixture(services.files, source, input.mode);
        }
      },
      input.release_source);
  if (!documents) return std::unexpected(std::move(documents.error()));

  // The expectation gathers the trust anchor together with the channel, platform, clock, data root
  // and mode from the input; the braces follow `LauncherReleaseExpectation`'s member order.
  const LauncherReleaseExpectation expected{input.trust_anchor, input.channel,     input.os,  input.arch,
                                            input.now_secs,     input.layout.root, input.mode};
  auto release =
      launcher_release_verify_for_self_update(services.files, documents->release, documents->sidecar, expected);
  if (!release) return std::unexpected(std::move(release.error()));
  // A missing fraction is refused rather than read as zero, so such a release ends the check with
  // an error instead of an up-to-date outcome.
  if (!release->rollout_fraction)
    return std::unexpected(
        protocol::check_refusal("launcher release carries no signed rollout fraction; refusing closed"));
  const catalog::LauncherPlatform* entry = nullptr;
  // The first entry whose os and arch both match wins; any later duplicate for the same platform
  // is ignored.
  for (const auto& platform : release->platforms) {
    if (platform.os == input.os && platform.arch == input.arch) {
      entry = &platform;
      break;
    }
  }
  if (entry == nullptr) {
    return std::unexpected(protocol::check_refusal(fmt::format(
        "launcher release covers no {}/{} payload", catalog::os_word(input.os), catalog::arch_word(input.arch))));
  }
  if (!entry->build_identity)
    return std::unexpected(protocol::check_refusal("launcher platform entry carries no signed build identity"));

  auto pointer = selfupdate_records::generation_pointer_read(services.files, input.layout);
  if (!pointer) return std::unexpected(std::move(pointer.error()));
  // A successful read that finds no pointer is a refusal asking for installer repair; a failed
  // read returns the read's own error instead.
  if (!*pointer)
    return std::unexpected(protocol::check_refusal("no installed generation pointer; installer repair is required"));
  // An equal identity means the payload is the generation already active, which rules out both
  // required and available.
  const bool same_build =
      selfupdate_records::bytes_eq_constant_time(*entry->build_identity, (*pointer)->active.build_identity);
  // Floors and roll are read only after the pointer, and the roll load may save the checker state,
  // so a check that fails earlier never touches that state.
  auto floors = selfupdate_records::launcher_release_floors_read(services.files, input.layout);
  if (!floors) return std::unexpected(std::move(floors.error()));
  auto roll = machine_roll_load(services.files, services.random, input.layout.root, input.install_store);
  if (!roll) return std::unexpected(std::move(roll.error()));

  const double fraction = *release->rollout_fraction;
  // Early enrollment halves the bar. With roll 0.6, a fraction of 0.4 enrolls an early machine
  // (0.4 > 0.3) but not a normal one (0.4 <= 0.6).
  const double threshold = input.early_enrollment ? *roll * 0.5 : *roll;
  // A fraction of exactly 0 never enrolls, and one above 1 counts as not enrolled rather than as a
  // full rollout. With roll 0 and fraction 0.01, the machine enrolls.
  const bool enrolled = fraction > 0 && fraction <= 1.0 && fraction > threshold;
  // This compares the running program's build version, not the active generation's receipt
  // version, with the release's minimum version.
  const bool required = !same_build && release->minimum_version &&
                        catalog::version_older_than(build_info::program_version(), *release->minimum_version);
  // A validly signed release known to be older than what runs, or below
  // the sequence an earlier update committed to, is a replay: never an
  // update. Where either version is no dotted number their order is
  // unknown, and only the floor judges.
  const bool downgrade = catalog::version_known_older_than(
                             release->version, version_of(services.files, (*pointer)->active.generation_path)) ||
                         release->release_sequence < selfupdate_records::launcher_release_floor(*floors, input.channel);

  SelfUpdateCheckOutcome outcome;
  outcome.version = release->version;
  outcome.release_sequence = release->release_sequence;
  outcome.payload_url = entry->url;
  outcome.payload_sha256 = entry->sha256;
  outcome.build_identity = *entry->build_identity;
  outcome.rollout_fraction = fraction;
  outcome.machine_roll = *roll;
  outcome.payload_size = entry->size;
  outcome.enrolled = enrolled;
  outcome.required = required;
  // A release can be required without being enrolled, but never available as the same build or as
  // a downgrade. A required release whose sequence lies below the floor still reports required
  // true yet update_available false.
  outcome.update_available = !same_build && !downgrade && (enrolled || required);
  return outcome;
}

protocol::SelfUpdateResult<double> machine_roll_load(platform::FileSystem& fs, platform::RandomSource& random,
                                                     const std::string& root,
                                                     const install::InstallStore* install_store) {
  // Whether the state file existed is probed before the load, because the load returns a state for
  // a root without one and the two cases cannot be told apart afterwards.
  bool existed = false;
  // A directory that cannot be opened or a failed stat both count as no file, so such a root is
  // saved to when a store is given.
  if (auto dir = fs.open_directory(root)) existed = (*dir)->stat(checker::kCheckerStateFile).has_value();
  auto state = checker::checker_state_load(fs, random, root);
  if (!state) return std::unexpected(std::move(state.error()));
  // Without an install store, the fresh roll serves only this check and a later check may draw
  // another.
  if (!existed && install_store != nullptr) {
    if (auto saved = checker::checker_state_save(root, *install_store, *state); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
  }
  return state->machine_roll;
}

std::string active_generation_version(platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout) {
  auto pointer = selfupdate_records::generation_pointer_read(fs, layout);
  // A failed pointer read is treated like a missing pointer here, unlike in
  // `run_self_update_check`, so this always yields a version string.
  if (!pointer || !*pointer) return std::string(build_info::program_version());
  return version_of(fs, (*pointer)->active.generation_path);
}

}  // namespace launcher_core::selfupdate_staging
