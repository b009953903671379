/*
 * Streams a launcher payload into a staging file and turns the shared staged-sink faults into
 * self-update errors. `payload_to_staging_file` wraps `stage_payload`, so any failure unlinks the
 * file, including a failed close. `stage_payload` clears the name and creates the file. It then
 * lets `network::staged_stream_to_file` count, hash and sync the bytes. `payload_wording` is
 * passed as the callback that words each fault.
 */
#include "selfupdate_staging/payload_staging.hpp"

#include <fmt/format.h>

#include <utility>

#include "network/staged_file_sink.hpp"
#include "protocol/self_update_errors.hpp"

namespace launcher_core::selfupdate_staging {
namespace {

using protocol::CoreError;

std::unexpected<CoreError> staging_failed(std::string_view what, std::string_view path,
                                          const platform::IoError& error) {
  return protocol::io_failure(fmt::format("staging {} failed at {}: {}", what, path, error.reason()));
}

std::string bytes_text(std::uint64_t count) { return fmt::format("{} bytes", count); }

// The self-update's words for the faults of a staged payload.
CoreError payload_wording(network::StagedFault fault, const network::StagedFaultFacts& facts) {
  const catalog::Artifact& payload = facts.artifact;
  switch (fault) {
    case network::StagedFault::larger:
      // A payload declared as 100 bytes and refused for an oversize chunk reads {url, "100 bytes",
      // "larger"}; the count written so far is not reported.
      return protocol::self_update_mismatch(payload.url, bytes_text(payload.size), "larger");
    case network::StagedFault::shorter:
      // A declared 100 bytes whose stream ended after 60 gives {url, "100 bytes", "60 bytes"}.
      return protocol::self_update_mismatch(payload.url, bytes_text(payload.size), bytes_text(facts.written));
    case network::StagedFault::other_digest:
      // A digest mismatch names the file's path rather than the URL, with the expected and the
      // found digest.
      return protocol::self_update_mismatch(std::string(facts.path), payload.sha256, std::string(facts.digest));
    case network::StagedFault::write_failed:
      // `.error()` unwraps the unexpected from `staging_failed` into the bare `CoreError` this
      // callback must return.
      return staging_failed("write", facts.path, *facts.error).error();
    case network::StagedFault::sync_failed:
      // `sync_failed` breaks so that the return after the switch handles it, leaving every path
      // with a return.
      break;
  }
  return staging_failed("sync", facts.path, *facts.error).error();
}

std::expected<void, CoreError> stage_payload(platform::Directory& staging, std::string_view name,
                                             const network::ArtifactSource& source,
                                             const PayloadExpectation& expected) {
  const std::string path = staging.child_path(name);
  // A leftover of an earlier attempt (or a link someone put there) goes as
  // it is; the new file is created exclusively, never through a link.
  if (auto removed = staging.unlink(name); !removed && !removed.error().not_found()) {
    return staging_failed("file create", path, removed.error());
  }
  auto file = staging.create_file(name, platform::kPrivateFileMode);
  if (!file) return staging_failed("file create", path, file.error());
  // The artifact is built from the expectation, so the sink checks size and digest against the
  // release's own values.
  const catalog::Artifact payload{
      std::string(name), expected.url, expected.sha256, expected.size, false, std::nullopt, {}};
  if (auto streamed =
          network::staged_stream_to_file(source, payload, **file, network::StagedStream{.wording = payload_wording});
      !streamed) {
    // The stream's error is returned as it is. `file` closes when it leaves scope, and then the
    // wrapper unlinks the name.
    return streamed;
  }
  // A failed close counts as a failed stage, so the wrapper removes the file even though size and
  // digest already matched.
  if (auto closed = (*file)->close(); !closed) return staging_failed("flush", path, closed.error());
  return {};
}

}  // namespace

std::expected<void, CoreError> payload_to_staging_file(platform::Directory& staging, std::string_view name,
                                                       const network::ArtifactSource& source,
                                                       const PayloadExpectation& expected) {
  auto staged = stage_payload(staging, name, source, expected);
  // The unlink result is discarded so that the caller sees the staging error, not the cleanup's.
  if (!staged) (void)staging.unlink(name);
  return staged;
}

}  // namespace launcher_core::selfupdate_staging
