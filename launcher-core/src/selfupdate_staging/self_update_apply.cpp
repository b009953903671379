/*
 * Turns a positive update check into a staged launcher generation, and supplies the writability
 * preflight and the operation id used before it. `self_update_apply` reads the pointer for the
 * source generation and validates the declared size and digests. It picks an overlay or
 * guarded-download source and streams the payload into the staging directory. It installs the
 * generation from that file, then writes the recovery metadata and the journal. Each step returns
 * its first error, and `StagedPayloadRemoval` deletes the payload file on every exit after staging
 * begins.
 */
#include "selfupdate_staging/self_update_apply.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "launcher_generations/launcher_generation_placement.hpp"
#include "launcher_generations/launcher_generation_staging.hpp"
#include "launcher_generations/launcher_generation_verify.hpp"
#include "network/guarded_fetcher.hpp"
#include "network/network_policy.hpp"
#include "network/overlay_artifact_source.hpp"
#include "platform/random.hpp"
#include "selfupdate_records/digest_checks.hpp"
#include "selfupdate_staging/payload_staging.hpp"

namespace launcher_core::selfupdate_staging {
namespace {

using protocol::CoreError;

// Owner-only access for the directory that holds payloads not yet verified.
constexpr platform::FileMode kStagingDirMode = 0700;

// The payload's source: the overlay in place of its origin, else the
// guarded download admitting that origin only.
protocol::SelfUpdateResult<std::unique_ptr<network::ArtifactSource>> payload_source(platform::FileSystem& fs,
                                                                                    const SelfUpdateApplyInput& input,
                                                                                    const PayloadTransport& transport) {
  // An overlay takes precedence: no HTTP client is built and the transport settings go unused.
  if (input.overlay_dir) {
    return std::make_unique<network::OverlayArtifactSource>(fs, *input.overlay_dir);
  }
  // The policy is derived from the payload URL, so the client admits that origin only. A policy or
  // client error ends the apply before the payload file is created.
  auto client =
      network::guarded_http_client_new(network::network_policy_for_url(input.outcome.payload_url), transport.http);
  if (!client) return std::unexpected(std::move(client.error()));
  return std::make_unique<network::GuardedFetcher>(std::move(*client), transport.header_stall, transport.body_stall);
}

// Removes the staged payload file when the step ends, whatever its end: a
// refused, short or unpacked payload is of no use to a later attempt,
// which fetches it anew.
class StagedPayloadRemoval {
 public:
  // Holds a reference to the directory, so it must die before the `Directory` does. In
  // `self_update_apply` it is declared after `staging` and is therefore destroyed first.
  StagedPayloadRemoval(platform::Directory& staging, std::string name) : staging_(staging), name_(std::move(name)) {}
  // Not copyable, so only one object unlinks the name.
  StagedPayloadRemoval(const StagedPayloadRemoval&) = delete;
  StagedPayloadRemoval& operator=(const StagedPayloadRemoval&) = delete;
  // The unlink's result is dropped; the file may already be gone, since `payload_to_staging_file`
  // removes it on failure.
  ~StagedPayloadRemoval() { (void)staging_.unlink(name_); }

 private:
  platform::Directory& staging_;
  std::string name_;
};

}  // namespace

protocol::SelfUpdateResult<selfupdate_records::SelfUpdateJournal> self_update_apply(platform::FileSystem& fs,
                                                                                    const SelfUpdateApplyInput& input,
                                                                                    const PayloadTransport& transport) {
  const SelfUpdateCheckOutcome& outcome = input.outcome;
  // A failed read is an error. A read that finds no pointer is a refusal asking for installer
  // repair.
  auto pointer = selfupdate_records::generation_pointer_read(fs, input.layout);
  if (!pointer) return std::unexpected(std::move(pointer.error()));
  if (!*pointer) {
    return std::unexpected(
        protocol::self_update_refusal("no installed generation pointer; installer repair is required"));
  }
  // The active slot is the source: its path and build identity go into the recovery metadata.
  const selfupdate_records::GenerationSlot source = (*pointer)->active;
  auto source_version = launcher_generations::installed_receipt_version(fs, source.generation_path);
  if (!source_version) return std::unexpected(std::move(source_version.error()));
  // Checked before any directory is made or any byte fetched. 0 and anything above 1073741824 are
  // refused; exactly 1073741824 passes.
  if (outcome.payload_size == 0 || outcome.payload_size > kLauncherPayloadMaxBytes) {
    return std::unexpected(protocol::self_update_refusal("launcher payload declares an unusable size"));
  }
  // The digest names the staged files; the release's checks made it 64
  // lowercase hex digits, which this keeps true for any caller.
  if (!selfupdate_records::is_lower_hex_64(outcome.payload_sha256) ||
      !selfupdate_records::is_lower_hex_64(outcome.build_identity)) {
    return std::unexpected(protocol::self_update_refusal("launcher payload digest or build identity is not a digest"));
  }

  const std::string staging_path = selfupdate_records::self_update_staging_dir(input.layout);
  // Shared by the creation and the opening of the staging directory, each failure naming its path.
  auto staging_failed = [&](const platform::IoError& error) {
    return protocol::io_failure(fmt::format("staging dir create failed at {}: {}", staging_path, error.reason()));
  };
  if (auto made = fs.create_directories(staging_path, kStagingDirMode); !made) return staging_failed(made.error());
  auto staging = fs.open_directory(staging_path);
  if (!staging) return staging_failed(staging.error());
  auto source_of_payload = payload_source(fs, input, transport);
  if (!source_of_payload) return std::unexpected(std::move(source_of_payload.error()));

  // Named by digest, so attempts for the same release use one name, and staging clears any
  // leftover first.
  const std::string payload_name = outcome.payload_sha256 + ".tmp";
  // Set up before staging begins, so the `.tmp` file is removed on every later return, the
  // successful one included.
  StagedPayloadRemoval removal(**staging, payload_name);
  if (auto staged = payload_to_staging_file(**staging, payload_name, **source_of_payload,
                                            {outcome.payload_url, outcome.payload_size, outcome.payload_sha256});
      !staged) {
    return std::unexpected(std::move(staged.error()));
  }
  // The payload is reopened read-only for the unpacker, because staging has already closed its
  // write handle.
  auto payload = (*staging)->open_file(payload_name, platform::FileAccess::read);
  if (!payload) {
    return protocol::io_failure(fmt::format("staged payload read failed at {}: {}",
                                            (*staging)->child_path(payload_name), payload.error().reason()));
  }
  // Extracts under `<sha256>.d` in staging and places into the generations directory. The
  // expectation binds the result to the input platform and to the checked version and build
  // identity.
  const launcher_generations::LauncherGenerationInstall install{
      staging_path,
      outcome.payload_sha256 + ".d",
      selfupdate_records::launcher_generations_dir(input.layout),
      launcher_generations::LauncherGenerationExpectation{input.os, input.arch, outcome.version,
                                                          outcome.build_identity},
      launcher_generations::PlacementRoad::update,
      {},
  };
  // The result carries the version and path the generation actually got; these, not the check's,
  // go into the metadata.
  auto placed = launcher_generations::install_launcher_generation_payload(fs, **payload, install);
  if (!placed) return std::unexpected(std::move(placed.error()));

  const std::string pointer_path = selfupdate_records::root_file_path(input.layout, selfupdate_records::kPointerFile);
  // Schema 1; `created_at` uses the same `now_secs` as the journal's timestamps.
  const selfupdate_records::RecoveryMetadata metadata{
      .schema = 1,
      .operation_id = input.operation_id,
      .channel = input.channel,
      .source_version = *source_version,
      .target_version = placed->version,
      .artifact_digest = outcome.payload_sha256,
      .source_build_identity = source.build_identity,
      .target_build_identity = outcome.build_identity,
      .source_generation_path = source.generation_path,
      .target_generation_path = placed->path,
      .active_pointer_path = pointer_path,
      .created_at = input.now_secs,
  };
  // Metadata comes first, so a crash between the two writes leaves metadata without a journal,
  // never a journal without its metadata.
  if (auto written = selfupdate_records::recovery_metadata_write(fs, input.layout, metadata); !written) {
    return std::unexpected(std::move(written.error()));
  }
  selfupdate_records::SelfUpdateJournal journal =
      selfupdate_records::journal_of_operation(metadata, "staged", input.parent_pid, input.now_secs);
  if (auto written = selfupdate_records::journal_write(fs, input.layout, journal); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The journal goes back for the hand-off; `removal` then deletes the `.tmp` payload as the
  // function returns.
  return journal;
}

selfupdate_records::Checked self_update_preflight_writable(platform::FileSystem& fs,
                                                           const selfupdate_records::SelfUpdateLayout& layout,
                                                           std::uint32_t pid) {
  // The pid in the name keeps processes running at the same time from removing each other's probe.
  const std::string probe = fmt::format(".selfupdate-writable.{}", pid);
  // The generations directory is checked first, then the data root; the first directory that fails
  // ends the check.
  for (const std::string& directory : {selfupdate_records::launcher_generations_dir(layout), layout.root}) {
    auto not_creatable = [&](const platform::IoError& error) {
      return protocol::io_failure(
          fmt::format("self-update preflight: directory not creatable at {}: {}", directory, error.reason()));
    };
    auto read_only = [&](const platform::IoError& error) {
      return protocol::io_failure(
          fmt::format("self-update preflight: install location is read-only at {}: {}", directory, error.reason()));
    };
    // Failing to make or open the directory is "not creatable". Only failing to create or write
    // the probe is "read-only".
    if (auto made = fs.create_directories(directory, launcher_generations::kLauncherGenerationDirMode); !made)
      return not_creatable(made.error());
    auto dir = fs.open_directory(directory);
    if (!dir) return not_creatable(dir.error());
    // A probe left by a crash of an earlier process with this pid, or a link
    // put in its place, goes first: the probe is always a file of our own.
    (void)(*dir)->unlink(probe);
    auto file = (*dir)->create_file(probe, platform::kPrivateFileMode);
    if (!file) return read_only(file.error());
    // Write, then close, with the first failure kept in `written`. A failed close after a good
    // write still reports read-only.
    auto written = platform::write_all(**file, "writable");
    if (written) written = (*file)->close();
    // The handle is released before the unlink, and the probe is unlinked before any error is
    // returned, so no probe stays behind on failure either.
    file->reset();
    (void)(*dir)->unlink(probe);
    if (!written) return read_only(written.error());
  }
  return {};
}

std::string self_update_operation_id(std::uint64_t now_secs, platform::RandomSource& random) {
  // For example "op-selfup-1700000000-" followed by 32 hex digits. The random UUID keeps two
  // operations begun in the same second apart.
  return fmt::format("op-selfup-{}-{}", now_secs, platform::uuid_simple(random.uuid_v4()));
}

}  // namespace launcher_core::selfupdate_staging
