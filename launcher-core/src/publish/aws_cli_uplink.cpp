/*
 * Every uplink operation builds a fixed argument list through `aws_cli_command` (and
 * `s3api_command` for object calls), runs the client once with `child_environment`, and maps the
 * exit status and standard-error markers to an outcome or a `PublishRefusal`. Object bytes never
 * go on the command line. Uploads write them to a `TempFile` passed as `--body`. Downloads let the
 * client write into an empty `TempFile` and then read it back. Successful puts, failed writes and
 * invalidations are recorded as publication evidence with staff tokens redacted from keys and
 * messages. The factory functions run `approved_target_check` before building an uplink.
 */
#include "publish/aws_cli_uplink.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <limits>

#include "crypto/sha256.hpp"
#include "json/json.hpp"
#include "platform/file_system.hpp"
#include "platform/random.hpp"
#include "publish/publication_evidence.hpp"
#include "publish/staff_redaction.hpp"
#include "release_signing/external_program.hpp"
#include "text/debug_quote.hpp"
#include "text/utf8.hpp"

namespace launcher_core::publish {

namespace {

// The variables through which the client could be pointed at another
// endpoint than the pinned one.
constexpr std::array<std::string_view, 4> kEndpointOverrides = {
    "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL_S3API", "AWS_ENDPOINT_URL_CLOUDFRONT"};

// One run of the client, waited for without a time-out as an operator
// would; standard error is only searched for two failure markers and
// measured.
platform::IoResult<release_signing::ExternalRun> run_client(const AwsCommand& command,
                                                            std::vector<platform::EnvironmentVariable> environment) {
  return release_signing::run_external_program({command.program, command.args, std::move(environment), std::nullopt});
}

using release_signing::exit_status_text;

// The bytes are decoded lossily, so invalid UTF-8 in standard error does not stop the search.
// Matching is by plain substring: "412" also matches inside a longer number. An empty marker list
// gives false.
bool mentions_any(std::string_view bytes, std::initializer_list<std::string_view> markers) {
  const std::string text = text::utf8_lossy(bytes);
  for (std::string_view marker : markers) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

PublishRefusal uplink_failed(std::string message) { return PublishRefusal::UplinkFailed{std::move(message)}; }

// A file in the system's temporary directory under a fresh random name,
// removed when this goes, whatever happened.
class TempFile {
 public:
  // If the temporary directory cannot be queried, "/tmp" is used. The name joins a fixed prefix
  // with a fresh v4 UUID in its simple form, so concurrent uploads do not share a file.
  static platform::IoResult<TempFile> create(const platform::Services& services, std::string_view bytes) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    auto dir = services.files.open_directory(base.string());
    if (!dir) return std::unexpected(std::move(dir.error()));
    std::string name = "tamctl-aws-" + platform::uuid_simple(services.random.uuid_v4());
    auto file = (*dir)->create_file(name);
    if (!file) return std::unexpected(std::move(file.error()));
    // The `TempFile` is built before the write and close. If either fails, the early return
    // destroys it, and the half-written file is unlinked instead of being left behind.
    TempFile temp(std::move(*dir), std::move(name));
    if (auto ok = platform::write_all(**file, bytes); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = (*file)->close(); !ok) return std::unexpected(std::move(ok.error()));
    return temp;
  }

  // A moved-from `TempFile` holds a null `dir_`, which is why the destructor checks it. Without
  // that check, both copies would try to unlink the same name.
  TempFile(TempFile&&) noexcept = default;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    // An unlink failure is ignored; a destructor has nowhere to report it.
    if (dir_) (void)dir_->unlink(name_);
  }

  [[nodiscard]] std::string path() const { return dir_->child_path(name_); }
  [[nodiscard]] platform::IoResult<std::string> read_back() const {
    auto content = dir_->read_file(name_, std::numeric_limits<std::size_t>::max() - 1);
    if (!content) return std::unexpected(std::move(content.error()));
    return std::move(content->bytes);
  }

 private:
  TempFile(std::unique_ptr<platform::Directory> dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  std::unique_ptr<platform::Directory> dir_;
  std::string name_;
};

// The last field of the failure evidence is a path count, which only invalidations carry, so
// writes record 0. Callers pass a message whose staff tokens are already redacted.
void record_write_failure(std::string_view key, const std::string& message) {
  record_publication_evidence(UplinkFailureEvidence{"put-object", redact_staff_tokens(key), message, 0});
}

}  // namespace

AwsCliUplink::AwsCliUplink(platform::Services services, ProductionTarget target, std::optional<std::string> profile,
                           std::string aws_bin, std::vector<platform::EnvironmentVariable> environment)
    : services_(services),
      target_(std::move(target)),
      profile_(std::move(profile)),
      aws_bin_(std::move(aws_bin)),
      environment_(std::move(environment)) {}

// Only the target, profile and program appear in the output; the environment and services are left
// out.
std::string AwsCliUplink::debug() const {
  std::string out = "AwsCliUplink { target: " + production_target_debug(target_) + ", profile: ";
  if (profile_) {
    out += "Some(";
    text::append_debug_quoted(out, *profile_);
    out += ")";
  } else {
    out += "None";
  }
  out += ", aws_bin: ";
  text::append_debug_quoted(out, aws_bin_);
  out += " }";
  return out;
}

// A change with no value removes that name. The result is built from `environment_`, which is left
// unchanged, since this method is const.
std::vector<platform::EnvironmentVariable> AwsCliUplink::child_environment() const {
  std::vector<platform::EnvironmentChange> removals;
  for (std::string_view name : kEndpointOverrides) removals.push_back({std::string(name), std::nullopt});
  return platform::environment_with(environment_, removals);
}

// For example, `s3api put-object` with profile "p" yields
// ["s3api","put-object","--region",R,"--endpoint-url",E,"--profile","p","--output","json"].
// Callers then append their own flags after "json".
AwsCommand AwsCliUplink::aws_cli_command(std::string_view service, std::string_view operation, std::string_view region,
                                         std::string_view endpoint) const {
  AwsCommand command{aws_bin_,
                     {std::string(service), std::string(operation), "--region", std::string(region), "--endpoint-url",
                      std::string(endpoint)}};
  if (profile_) {
    command.args.push_back("--profile");
    command.args.push_back(*profile_);
  }
  command.args.push_back("--output");
  command.args.push_back("json");
  return command;
}

AwsCommand AwsCliUplink::s3api_command(std::string_view operation, std::string_view key) const {
  // The region comes from the target, but the endpoint is always the pinned object-store one,
  // whatever the target says.
  AwsCommand command = aws_cli_command("s3api", operation, target_.region, kObjectStoreEndpoint);
  command.args.insert(command.args.end(), {"--bucket", target_.bucket, "--key", std::string(key)});
  return command;
}

PublishResult<PutOutcome> AwsCliUplink::put(std::string_view key, std::string_view bytes, std::string_view content_type,
                                            std::string_view cache_control, bool if_absent) {
  // `body` lives until `put` returns, so the file exists for the whole client run and is removed
  // afterwards on every path.
  auto body = TempFile::create(services_, bytes);
  if (!body) {
    const std::string message = redact_staff_tokens(fmt::format("staging upload bytes: {}", body.error().message()));
    record_write_failure(key, message);
    return refuse(uplink_failed(message));
  }
  AwsCommand command = s3api_command("put-object", key);
  command.args.insert(command.args.end(), {"--body", body->path(), "--content-type", std::string(content_type),
                                           "--cache-control", std::string(cache_control)});
  // The store refuses the write when the key already exists. The "*" reaches the client as a plain
  // argument, since no shell is involved.
  if (if_absent) command.args.insert(command.args.end(), {"--if-none-match", "*"});
  auto answer = run_client(command, child_environment());
  if (!answer) {
    const std::string message =
        redact_staff_tokens(fmt::format("spawning aws s3api put-object: {}", answer.error().message()));
    record_write_failure(key, message);
    return refuse(uplink_failed(message));
  }
  // The digest serves both as evidence of a created write and for the convergence comparison
  // below.
  const std::string digest = crypto::sha256_hex(bytes);
  if (answer->succeeded()) {
    record_publication_evidence(
        PutEvidence{redact_staff_tokens(key), digest, std::string(cache_control), bytes.size()});
    return PutOutcome::created;
  }
  if (if_absent && mentions_any(answer->err, {"PreconditionFailed", "412", "IfNoneMatch", "If-None-Match"})) {
    // The key is taken: converge when it already holds these very bytes.
    auto held = get_object(key);
    // A failing read passes its own refusal up unchanged, with no write-failure evidence recorded
    // here.
    if (!held) return std::unexpected(std::move(held.error()));
    // Both the digest and the length must match. A converged outcome records no `PutEvidence`;
    // only `created` does.
    if (crypto::sha256_hex(*held) == digest && held->size() == bytes.size()) return PutOutcome::converged;
    return refuse(other_refusal(
        "immutable-diverged",
        fmt::format("conditional payload write for {} lost to a concurrent create holding different bytes; refusing "
                    "before any pointer write",
                    redact_staff_tokens(key))));
  }
  // Standard error is described only by its byte count, and the exit status is shown in text form.
  const std::string message = fmt::format("aws s3api put-object for {} exited {} (stderr {} bytes withheld)",
                                          redact_staff_tokens(key), exit_status_text(answer->exit), answer->err_bytes);
  record_write_failure(key, message);
  return refuse(uplink_failed(message));
}

PublishStatus AwsCliUplink::put_object(std::string_view key, std::string_view bytes, std::string_view content_type,
                                       std::string_view cache_control) {
  // With `if_absent` false, `put` returns only `created` or a refusal, so the outcome carries
  // nothing and is dropped.
  auto outcome = put(key, bytes, content_type, cache_control, false);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return {};
}

PublishResult<PutOutcome> AwsCliUplink::put_object_if_absent(std::string_view key, std::string_view bytes,
                                                             std::string_view content_type,
                                                             std::string_view cache_control) {
  return put(key, bytes, content_type, cache_control, true);
}

// Head failures record no publication evidence, unlike writes and invalidations.
PublishResult<std::optional<std::uint64_t>> AwsCliUplink::head_object(std::string_view key) {
  auto answer = run_client(s3api_command("head-object", key), child_environment());
  if (!answer) {
    return refuse(uplink_failed(
        redact_staff_tokens(fmt::format("spawning aws s3api head-object: {}", answer.error().message()))));
  }
  if (answer->succeeded()) {
    std::uint64_t length = 0;
    // A present object whose output does not parse, or whose ContentLength is not an unsigned
    // 64-bit number, reads as length 0. That still differs from absent, which is the empty
    // optional below.
    if (const auto doc = json::from_text<json::Value>(answer->out)) {
      const json::Value* member = doc->find("ContentLength");
      const json::Number* number = member ? member->if_number() : nullptr;
      if (number && number->kind == json::Number::Kind::u64) length = number->u;
    }
    return std::optional<std::uint64_t>(length);
  }
  // Any of these markers anywhere in standard error counts as "no such object" rather than as a
  // failure.
  if (mentions_any(answer->err, {"404", "NotFound", "NoSuchKey", "Not Found"})) return std::optional<std::uint64_t>();
  return refuse(
      uplink_failed(fmt::format("aws s3api head-object for {} exited {} (stderr {} bytes withheld)",
                                redact_staff_tokens(key), exit_status_text(answer->exit), answer->err_bytes)));
}

PublishResult<std::string> AwsCliUplink::get_object(std::string_view key) {
  // The file is created empty up front, so the client has a path to write into under the same
  // cleanup as uploads.
  auto download = TempFile::create(services_, "");
  if (!download) {
    return refuse(
        uplink_failed(redact_staff_tokens(fmt::format("staging download bytes: {}", download.error().message()))));
  }
  AwsCommand command = s3api_command("get-object", key);
  // get-object takes the output file as a trailing positional argument, after the bucket and key.
  command.args.push_back(download->path());
  auto answer = run_client(command, child_environment());
  if (!answer) {
    return refuse(
        uplink_failed(redact_staff_tokens(fmt::format("spawning aws s3api get-object: {}", answer.error().message()))));
  }
  if (!answer->succeeded()) {
    return refuse(
        uplink_failed(fmt::format("aws s3api get-object for {} exited {} (stderr {} bytes withheld)",
                                  redact_staff_tokens(key), exit_status_text(answer->exit), answer->err_bytes)));
  }
  auto bytes = download->read_back();
  if (!bytes) {
    return refuse(
        uplink_failed(redact_staff_tokens(fmt::format("reading download bytes: {}", bytes.error().message()))));
  }
  return std::move(*bytes);
}

PublishResult<std::string> AwsCliUplink::create_invalidation(const std::vector<std::string>& paths) {
  // The delivery service always uses its fixed region and endpoint rather than the target's
  // region. Each path follows `--paths` as a separate argument.
  AwsCommand command = aws_cli_command("cloudfront", "create-invalidation", kDeliveryRegion, kDeliveryEndpoint);
  command.args.insert(command.args.end(), {"--distribution-id", target_.distribution_id, "--paths"});
  command.args.insert(command.args.end(), paths.begin(), paths.end());
  // Every failure below records evidence with an empty key and the number of paths requested
  // before refusing.
  auto fail = [&](std::string message) -> PublishResult<std::string> {
    record_publication_evidence(UplinkFailureEvidence{"create-invalidation", std::string(), message, paths.size()});
    return refuse(uplink_failed(std::move(message)));
  };
  auto answer = run_client(command, child_environment());
  if (!answer) {
    return fail(
        redact_staff_tokens(fmt::format("spawning aws cloudfront create-invalidation: {}", answer.error().message())));
  }
  if (!answer->succeeded()) {
    return fail(fmt::format("aws cloudfront create-invalidation exited {} (stderr {} bytes withheld)",
                            exit_status_text(answer->exit), answer->err_bytes));
  }
  // On success, stdout must parse as JSON and hold Invalidation.Id as a string. That id is both
  // recorded and returned.
  const auto doc = json::from_text<json::Value>(answer->out);
  if (!doc) {
    return fail(fmt::format("aws cloudfront response did not parse (stdout {} bytes withheld)", answer->out.size()));
  }
  const json::Value* invalidation = doc->find("Invalidation");
  const json::Value* id = invalidation ? invalidation->find("Id") : nullptr;
  if (!id || !id->if_string()) return fail("aws cloudfront response carries no Invalidation.Id");
  record_publication_evidence(InvalidationEvidence{*id->if_string(), paths.size()});
  return *id->if_string();
}

std::expected<AwsCliUplink, protocol::CoreError> aws_cli_uplink_with_bin(
    platform::Services services, const ProductionTarget& target, std::optional<std::string> profile,
    std::string aws_bin, std::vector<platform::EnvironmentVariable> environment) {
  // The check reads the services' environment, while the child later receives `environment`. The
  // two can differ when the caller passes its own.
  if (auto ok = approved_target_check(target, environment_lookup(services.environment)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return AwsCliUplink(services, target, std::move(profile), std::move(aws_bin), std::move(environment));
}

std::expected<AwsCliUplink, protocol::CoreError> aws_cli_uplink_new(platform::Services services,
                                                                    const ProductionTarget& target,
                                                                    std::optional<std::string> profile) {
  // The client is looked up as "aws" on the PATH of the services' own environment variables.
  return aws_cli_uplink_with_bin(services, target, std::move(profile), "aws", services.environment.variables());
}

}  // namespace launcher_core::publish
