/*
 * Carries out dev.publish_production in stages, and the first stage that fails ends the command.
 * It first checks the arguments without touching any file. It then reads the catalog, manifest,
 * news, launcher-manifest and payload files into PublicationInputs and builds a publication plan
 * against the publisher key at the current Unix time. With dry_run the plan is preflighted against
 * a mock endpoint; otherwise the operator gate, an AWS CLI uplink and a bound production
 * destination come first, and then execute_publication runs. Both paths turn their report into one
 * JSON object that lists the objects with redacted keys, the log lines and the preflight evidence.
 */
#include "operator/publish_production.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <set>

#include "operator/operator_files.hpp"
#include "operator/operator_tools.hpp"
#include "platform/clock.hpp"
#include "platform/services.hpp"
#include "publish/aws_cli_uplink.hpp"
#include "publish/operator_gate.hpp"
#include "publish/preflight.hpp"
#include "publish/production_keys.hpp"
#include "publish/publication_execution.hpp"
#include "publish/staff_redaction.hpp"
#include "publish/upload_plan.hpp"

namespace tamctl::operator_tools {

namespace j = launcher_core::json;
namespace p = launcher_core::publish;
using launcher_core::protocol::CoreError;

namespace {

// The command name that tags every InvalidArgument and refusal error built here.
constexpr std::string_view kCommand = "dev.publish_production";
constexpr std::string_view kRehearsalEndpoint = "mock-s3://localhost/operator-rehearsal";

// Returns std::unexpected directly, so a caller can return it into any std::expected whose error
// is CoreError.
std::unexpected<CoreError> invalid(std::string message) {
  return std::unexpected(CoreError(CoreError::InvalidArgument{std::string(kCommand), std::move(message)}));
}

std::string redacted(std::string_view text) { return p::redact_staff_tokens(text); }

// Tests only ASCII ranges, so the result never depends on the locale.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of a Windows drive prefix at the start: "C:" or "\\?\C:" /
// "//?/C:"; 0 when there is none.
std::size_t drive_prefix_length(std::string_view spec) {
  // For "C:\a.bin:C:\a.sig" this returns 2, and read_signed_pair starts its colon search at index
  // 2. It finds the separator at index 8, giving "C:\a.bin" and "C:\a.sig".
  if (spec.size() >= 2 && is_ascii_letter(spec[0]) && spec[1] == ':') return 2;
  // "\\?\C:" is six characters with the letter at index 4. Both slash forms are accepted, but a
  // mix such as "\\?/C:" is not.
  if (spec.size() >= 6 && (spec.starts_with("\\\\?\\") || spec.starts_with("//?/")) && is_ascii_letter(spec[4]) &&
      spec[5] == ':') {
    return 6;
  }
  // A POSIX spec such as "a:b" gets 0, so it splits at its first colon.
  return 0;
}

// "key=value" split at the first '='; none without one.
std::optional<std::pair<std::string_view, std::string_view>> split_assignment(std::string_view spec) {
  // The value keeps any further '=': "x=a=b.bin:s" gives key "x" and value "a=b.bin:s". An empty
  // key is left for callers to reject.
  const std::size_t equals = spec.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return std::pair{spec.substr(0, equals), spec.substr(equals + 1)};
}

std::expected<void, CoreError> read_manifests(const cli::DevPublishProduction& command, p::PublicationInputs& inputs) {
  for (const std::string& spec : command.manifest) {
    const auto assignment = split_assignment(spec);
    // When there is no '=', slash stays npos and the check below rejects the spec before
    // `assignment` is dereferenced. The split is at the first '/', so "g/a/b" names game "g" and
    // channel "a/b".
    const std::size_t slash = assignment ? assignment->first.find('/') : std::string_view::npos;
    // A leading slash ("/beta") or a trailing one ("game/") leaves the game or the channel empty,
    // and the spec is refused.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == assignment->first.size()) {
      return invalid(
          fmt::format("malformed --manifest '{}': expected game/channel=bytes_path:sig_path", redacted(spec)));
    }
    p::GameChannel pair{std::string(assignment->first.substr(0, slash)),
                        std::string(assignment->first.substr(slash + 1))};
    // The duplicate check comes before any read, so the files of a repeated pair are never opened.
    if (inputs.manifests.contains(pair)) {
      return invalid(fmt::format("duplicate --manifest '{}/{}': one manifest per game and channel",
                                 redacted(pair.first), redacted(pair.second)));
    }
    auto document = read_signed_pair(assignment->second, "--manifest");
    if (!document) return std::unexpected(std::move(document.error()));
    inputs.manifests.emplace(std::move(pair), std::move(*document));
  }
  return {};
}

// --news and --launcher-manifest: "<name>=bytes_path:sig_path", one per name.
std::expected<void, CoreError> read_named_documents(const std::vector<std::string>& specs, std::string_view label,
                                                    std::string_view form, std::string_view duplicate,
                                                    std::map<std::string, p::SignedDocumentInput>& out) {
  for (const std::string& spec : specs) {
    const auto assignment = split_assignment(spec);
    // An empty name ("=a:b") is refused here. An empty or colon-less value is left to
    // read_signed_pair.
    if (!assignment || assignment->first.empty()) {
      return invalid(fmt::format("malformed {} '{}': expected {}", label, redacted(spec), form));
    }
    const std::string name(assignment->first);
    if (out.contains(name)) return invalid(fmt::format("duplicate {} '{}': {}", label, redacted(name), duplicate));
    auto document = read_signed_pair(assignment->second, label);
    if (!document) return std::unexpected(std::move(document.error()));
    out.emplace(name, std::move(*document));
  }
  return {};
}

std::expected<void, CoreError> read_payloads(const cli::DevPublishProduction& command, p::PublicationInputs& inputs) {
  for (const std::string& spec : command.payload) {
    const auto assignment = split_assignment(spec);
    if (!assignment || assignment->first.empty()) {
      return invalid(fmt::format("malformed --payload '{}': expected <staging-sub-path>=<file>", redacted(spec)));
    }
    const std::string sub_path(assignment->first);
    if (inputs.payloads.contains(sub_path)) {
      return invalid(fmt::format("duplicate --payload '{}': one file per staging sub-path", redacted(sub_path)));
    }
    // The whole value is one path and is never split on ':', so "a/b=c:d" reads the file "c:d".
    // The reader's reason is appended unredacted.
    auto bytes = read_operator_file(assignment->second);
    if (!bytes) {
      return invalid(
          fmt::format("unreadable --payload file '{}': {}", redacted(assignment->second), bytes.error().reason()));
    }
    // Beyond being non-empty and unique, the staging sub-path is not checked here.
    inputs.payloads.emplace(sub_path, std::move(*bytes));
  }
  return {};
}

j::Value string_array(const std::vector<std::string>& lines) {
  j::Array array;
  array.reserve(lines.size());
  for (const std::string& line : lines) array.emplace_back(line);
  return array;
}

// Each listed object's key is redacted with redact_object_key; its digest and byte size are copied
// as they are.
j::Value rehearsal_result(const p::PreflightReport& report) {
  j::Array objects;
  for (const p::PlanObject& object : report.objects) {
    j::Object entry;
    entry.append("key", p::redact_object_key(object));
    entry.append("digest", object.digest);
    entry.append("bytes", object.size);
    objects.emplace_back(std::move(entry));
  }
  j::Object out;
  out.append("status", "rehearsed");
  out.append("objects", std::move(objects));
  out.append("log_lines", string_array(report.log_lines));
  out.append("preflight_evidence", string_array(report.preflight_evidence));
  return out;
}

// Unlike a rehearsal, a publication also lists each object's cache_control and the receipt's
// invalidation_id.
j::Value publication_result(const p::PublicationReceipt& receipt) {
  j::Array objects;
  for (const p::UploadObject& object : receipt.objects) {
    j::Object entry;
    entry.append("key", p::redact_object_key(object));
    entry.append("digest", object.digest);
    entry.append("bytes", object.size);
    entry.append("cache_control", object.cache_control);
    objects.emplace_back(std::move(entry));
  }
  j::Object out;
  out.append("status", "published");
  out.append("objects", std::move(objects));
  out.append("invalidation_id", receipt.invalidation_id);
  out.append("log_lines", string_array(receipt.log_lines));
  out.append("preflight_evidence", string_array(receipt.preflight_evidence));
  return out;
}

std::expected<j::Value, CoreError> rehearse(const p::PublicationPlan& plan,
                                            const std::optional<std::string>& staff_prefix, std::uint64_t now) {
  // The upload plan is built only to see whether it can be laid out for this staff prefix, and the
  // result is discarded. The preflight below works from `plan` alone.
  if (auto uploads = p::build_upload_plan(plan, staff_prefix); !uploads) {
    return std::unexpected(p::publish_refusal_message(std::move(uploads.error())));
  }
  auto destination =
      p::rehearsal_destination(kRehearsalEndpoint, p::environment_lookup(platform::system_environment()));
  if (!destination) return std::unexpected(p::publish_refusal_message(std::move(destination.error())));
  // The preflight uses the same `now` that built the plan.
  auto report = p::preflight_publication(plan, *destination, now);
  if (!report) return std::unexpected(p::publish_refusal_message(std::move(report.error())));
  return rehearsal_result(*report);
}

std::expected<j::Value, CoreError> publish(const p::PublicationPlan& plan, const cli::DevPublishProduction& command,
                                           const std::optional<std::string>& staff_prefix, std::uint64_t now) {
  // The services are fetched once, and one environment lookup serves both the gate and the
  // destination binding.
  const platform::Services system = platform::system_services();
  const p::EnvironmentLookup env = p::environment_lookup(system.environment);
  // The gate runs before any uplink exists, so a refused gate never starts the AWS CLI uplink.
  // Gate, uplink and binding errors pass through unchanged; only execution errors go through
  // publish_refusal_message.
  if (auto ok = p::operator_publish_gate(env); !ok) return std::unexpected(std::move(ok.error()));
  // `target` is handed to aws_cli_uplink_new before it is moved into bind_production_destination.
  // Swapping those two steps would give the uplink a moved-from target.
  p::ProductionTarget target = p::bound_production_target();
  auto uplink = p::aws_cli_uplink_new(system, target, command.aws_profile);
  if (!uplink) return std::unexpected(std::move(uplink.error()));
  auto destination =
      p::bind_production_destination(std::move(target), std::make_unique<p::AwsCliUplink>(std::move(*uplink)), env);
  if (!destination) return std::unexpected(std::move(destination.error()));
  // The destination is moved in, so it serves this one execution only.
  auto receipt = p::execute_publication(std::move(*destination), plan, staff_prefix, now);
  if (!receipt) return std::unexpected(p::publish_refusal_message(std::move(receipt.error())));
  return publication_result(*receipt);
}

}  // namespace

// Splits a spec at the first colon that follows any drive prefix, so the sidecar path may itself
// hold colons: "a:b:c" gives bytes "a" and sidecar "b:c". "C:" alone finds no colon after index 2
// and is refused.
std::expected<p::SignedDocumentInput, CoreError> read_signed_pair(std::string_view spec, std::string_view label) {
  const std::size_t colon = spec.find(':', drive_prefix_length(spec));
  // Covers three cases: no colon, an empty bytes path (":s") and an empty sidecar path ("a.bin:").
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == spec.size()) {
    return invalid(fmt::format("malformed {} '{}': expected bytes_path:sig_path", label, redacted(spec)));
  }
  const std::string_view bytes_path = spec.substr(0, colon);
  const std::string_view sidecar_path = spec.substr(colon + 1);
  // The bytes are read first. An unreadable sidecar is reported only once the bytes file has been
  // read.
  auto bytes = read_operator_file(bytes_path);
  if (!bytes) {
    return invalid(fmt::format("unreadable {} bytes '{}': {}", label, redacted(bytes_path), bytes.error().reason()));
  }
  auto sidecar = read_operator_file(sidecar_path);
  if (!sidecar) {
    return invalid(
        fmt::format("unreadable {} sidecar '{}': {}", label, redacted(sidecar_path), sidecar.error().reason()));
  }
  return p::SignedDocumentInput{std::move(*bytes), std::move(*sidecar)};
}

// Every refusal here comes before any file is read, which is why a bad argument is reported even
// when the named files are missing.
std::expected<void, CoreError> check_publish_arguments(process::DevMode dev_mode,
                                                       const cli::DevPublishProduction& command) {
  // Dev mode is checked first, so outside it no other argument is examined. The refusal carries
  // the text from production_refusal_reason.
  if (dev_mode != process::DevMode::on) {
    return std::unexpected<CoreError>(
        CoreError::DevCommandRefused{std::string(kCommand), std::string(production_refusal_reason(command))});
  }
  if (command.flavor != "public" && command.flavor != "staff") {
    return invalid(fmt::format("unknown --flavor '{}': expected 'public' or 'staff'", command.flavor));
  }
  if (command.manifest.empty()) {
    return invalid("--manifest game/channel=bytes:sig is required at least once; no default publishes");
  }
  // Only public_key is tested; key_id is taken as given when the trust is built below.
  if (!command.public_key) {
    return std::unexpected<CoreError>(CoreError::NeedsUser{
        std::string(kCommand),
        "publisher trust absent (--key-id and --public-key): refusing to publish unverified bytes (PENDING)"});
  }
  // A staff prefix with the public flavor is refused rather than ignored.
  if (command.flavor == "public" && command.staff_prefix) {
    return invalid("--staff-prefix is only meaningful for --flavor staff");
  }
  if (command.flavor == "staff") {
    if (!command.staff_prefix) return invalid("--staff-prefix staff-<hex> is required for --flavor staff");
    // Neither message echoes the prefix itself.
    if (!p::is_staff_prefix(*command.staff_prefix)) return invalid("malformed --staff-prefix: expected staff-<hex>");
  }
  return {};
}

// Reads in a fixed order: catalog, manifests, news, launcher manifests, then payloads. The first
// failure discards everything read so far.
std::expected<p::PublicationInputs, CoreError> read_publication_inputs(const cli::DevPublishProduction& command) {
  p::PublicationInputs inputs;
  inputs.flavor = command.flavor;
  auto catalog = read_signed_pair(command.catalog, "--catalog");
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  inputs.catalog = std::move(*catalog);
  if (auto ok = read_manifests(command, inputs); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok =
          read_named_documents(command.news, "--news", "game=bytes_path:sig_path", "one feed per game", inputs.news);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = read_named_documents(command.launcher_manifest, "--launcher-manifest", "channel=bytes_path:sig_path",
                                     "one manifest per channel", inputs.launchers);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = read_payloads(command, inputs); !ok) return std::unexpected(std::move(ok.error()));
  return inputs;
}

std::expected<j::Value, CoreError> run_dev_publish_production(process::DevMode dev_mode,
                                                              const cli::DevPublishProduction& command) {
  if (auto ok = check_publish_arguments(dev_mode, command); !ok) return std::unexpected(std::move(ok.error()));
  auto inputs = read_publication_inputs(command);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  // The clock is read only after every input has been read. The negative check lets the cast below
  // keep the exact value.
  const std::int64_t seconds = platform::system_clock().unix_seconds();
  if (seconds < 0) return std::unexpected<CoreError>(CoreError::Io{"system clock is before the Unix epoch"});
  const auto now = static_cast<std::uint64_t>(seconds);

  // The dereference relies on check_publish_arguments having refused a missing public key.
  const p::PublisherTrust publisher{command.key_id, *command.public_key};
  auto plan = p::build_publication_plan(*inputs, publisher, now);
  if (!plan) return std::unexpected(p::publish_refusal_message(std::move(plan.error())));
  // Only the staff flavor passes a prefix on; public gets nullopt, which matches the check that
  // refused a public flavor with a prefix.
  const std::optional<std::string> staff_prefix =
      command.flavor == "staff" ? command.staff_prefix : std::optional<std::string>();
  // A dry run returns here, so the operator gate, the uplink and production storage are never
  // touched.
  if (command.dry_run) return rehearse(*plan, staff_prefix, now);
  return publish(*plan, command, staff_prefix, now);
}

}  // namespace tamctl::operator_tools
