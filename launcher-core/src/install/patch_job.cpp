/*
 * Rebuilds one artifact in staging: it downloads the patch blob, copies the base file out of an
 * existing generation, applies the patch in memory and commits the output under the artifact's
 * name. Each step returns a hard error, which ends the whole staging, or a soft `PatchError`,
 * which only makes this patch unusable so that the artifact is fetched whole. `patched_bytes` runs
 * the steps in order and checks for a cancel between them. `run_patch_job` then removes both
 * helper files whatever happened, and removes the output part on every failure.
 */
#include "install/patch_job.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_remove.hpp"
#include "install/artifact_staging.hpp"
#include "install/generation_checks.hpp"
#include "patch/patch_apply.hpp"

namespace launcher_core::install {
namespace {

// Buffer size for copying the base and for reading the staged blob back.
constexpr std::size_t kChunk = 65'536;
// These caps are the same values `install_patch_limits` gives the engine, so the streamed reads
// stop where the engine would refuse anyway.
constexpr std::uint64_t kBlobCap = kMaxPatchSize;
constexpr std::uint64_t kBaseCap = kMaxPatchBaseSize;

using patch::PatchErrorKind;

// A hard failure ends the staging; a soft one only this patch.
using JobStep = InstallResult<std::optional<patch::PatchError>>;

// An engaged optional means "abandon this patch"; an empty one returned by a step means "go on".
std::optional<patch::PatchError> soft(PatchErrorKind kind, std::string message) {
  return patch::PatchError{kind, std::move(message)};
}

std::unexpected<CoreError> hard_io(std::string_view step, const platform::IoError& error) {
  return std::unexpected(io_context_error(step, error));
}

// Creates `relative` new beneath `staging` with its directories.
InstallResult<std::unique_ptr<platform::WritableFile>> create_staged(const cap_dir::CapDir& staging,
                                                                     std::string_view relative) {
  // A nested name has its parent path opened first, and a failure there is hard; a top-level name
  // goes straight to file creation.
  if (const auto slash = relative.rfind('/'); slash != std::string_view::npos) {
    if (auto dir = cap_dir::cap_open_dir_rel(staging, relative.substr(0, slash)); !dir) {
      return hard_io("staging dir create failed", dir.error());
    }
  }
  auto file = cap_dir::cap_create_new_file(staging, relative);
  if (!file) return hard_io("staged file create failed", file.error());
  return std::move(*file);
}

// The blob into P, checked against the diff's size and digest.
JobStep fetch_blob(const InstallStore& store, const cap_dir::CapDir& staging, const std::string& blob_name,
                   const catalog::Artifact& artifact, const catalog::ArtifactDiff& diff, const InstallOptions& options,
                   const network::ArtifactSource& source) {
  auto file = create_staged(staging, blob_name);
  if (!file) return std::unexpected(std::move(file.error()));
  // The blob is described as an artifact carrying the diff's URL, digest and size, so the stream
  // checks the download against the diff and not against the finished artifact.
  const catalog::Artifact blob{artifact.name, diff.url, diff.sha256, diff.size, false, std::nullopt, {}};
  // Progress is passed only when a hook is set; otherwise the stream gets a null pointer.
  const network::ProgressCallback* progress = options.hooks.on_progress ? &options.hooks.on_progress : nullptr;
  auto fetched = network::staged_stream_to_file(source, blob, **file, options.operation_id, *options.hooks.cancel,
                                                progress, *store.fs().clock, options.pacing);
  (void)(*file)->close();
  // The close result is ignored. A fetch that succeeded yields an empty optional, so the job goes
  // on.
  if (fetched) return std::nullopt;
  // Only a cancel ends the staging. A digest mismatch falls back as `PatchDigestMismatch`, and any
  // other fetch error, a network failure included, falls back as `Malformed`.
  if (fetched.error().is<CoreError::Cancelled>()) return std::unexpected(std::move(fetched.error()));
  if (fetched.error().is<CoreError::VerificationMismatch>()) {
    return soft(PatchErrorKind::PatchDigestMismatch, "patch blob failed verification");
  }
  return soft(PatchErrorKind::Malformed, fmt::format("patch blob fetch failed: {}", fetched.error().display()));
}

// The base file copied into B and kept in memory for the engine.
JobStep copy_base(const InstallStore& store, std::string_view game, std::string_view channel,
                  const cap_dir::CapDir& staging, const std::string& base_name, const PatchBase& entry,
                  const InstallOptions& options, std::string& base) {
  // The named generation or its file may have gone since the plan was made; that only makes the
  // base unusable, so it is soft.
  auto dir = install_resolve_generation_dir(store, game, channel, entry.base.digest, entry.base.generation);
  if (!dir) return soft(PatchErrorKind::BaseDigestMismatch, "patch base generation no longer opens");
  auto source = cap_dir::cap_open_regular_file(*dir, entry.diff.from, platform::FileAccess::read);
  if (!source) return soft(PatchErrorKind::BaseDigestMismatch, "patch base file no longer opens");
  auto copy = cap_dir::cap_create_new_file(staging, base_name);
  // Failing to create a file in staging is hard, because staging itself is then unusable.
  if (!copy) return hard_io("staged file create failed", copy.error());
  std::vector<char> buffer(kChunk);
  // The loop sets `outcome` and breaks instead of returning, so the copy is closed on every exit.
  JobStep outcome = std::nullopt;
  while (true) {
    if (options.cancelled()) {
      outcome = operation_cancelled(options);
      break;
    }
    auto got = (*source)->read(buffer);
    if (!got) {
      outcome = soft(PatchErrorKind::BaseDigestMismatch, "patch base file unreadable");
      break;
    }
    if (*got == 0) break;
    // Written as a subtraction so it cannot overflow: `base.size()` never passes `kBaseCap`,
    // because every append is checked first. With a cap of 100 and 90 bytes held, a 20-byte chunk
    // is refused.
    if (*got > kBaseCap - base.size()) {
      outcome = soft(PatchErrorKind::LimitExceeded, "patch base copy exceeds the work cap");
      break;
    }
    const std::string_view chunk(buffer.data(), *got);
    if (auto written = platform::write_all(**copy, chunk); !written) {
      outcome = hard_io("staged file write failed", written.error());
      break;
    }
    // `base` keeps the same bytes as the copy on disk, so the engine gets them without reading the
    // file back.
    base.append(chunk);
  }
  (void)(*copy)->close();
  return outcome;
}

// The staged blob read back whole.
JobStep read_blob(const cap_dir::CapDir& staging, const std::string& blob_name, std::string& blob) {
  // Failures here are hard, because this job has just written and closed the blob.
  auto file = cap_dir::cap_open_regular_file(staging, blob_name, platform::FileAccess::read);
  if (!file) return hard_io("staged file read failed", file.error());
  std::vector<char> buffer(kChunk);
  while (true) {
    auto got = (*file)->read(buffer);
    if (!got) return hard_io("staged file read failed", got.error());
    if (*got == 0) return std::nullopt;
    // The same overflow-free bound, here against the blob cap.
    if (*got > kBlobCap - blob.size()) return soft(PatchErrorKind::LimitExceeded, "staged blob exceeds the blob cap");
    blob.append(buffer.data(), *got);
  }
}

// Steps 1 to 10 of the job: the patched bytes, a fall-back or a hard failure.
InstallResult<std::variant<patch::ByteBuffer, patch::PatchError>> patched_bytes(
    const InstallStore& store, std::string_view game, std::string_view channel, const cap_dir::CapDir& staging,
    const catalog::Artifact& artifact, const PatchBase& entry, const InstallOptions& options,
    const network::ArtifactSource& source, const std::string& blob_name, const std::string& base_name) {
  using Result = std::variant<patch::ByteBuffer, patch::PatchError>;
  if (options.cancelled()) return operation_cancelled(options);
  auto fetched = fetch_blob(store, staging, blob_name, artifact, entry.diff, options, source);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // A soft error from a step becomes the `PatchError` alternative, which the caller turns into a
  // fall-back.
  if (*fetched) return Result(std::move(**fetched));
  if (options.cancelled()) return operation_cancelled(options);
  std::string base;
  auto copied = copy_base(store, game, channel, staging, base_name, entry, options, base);
  if (!copied) return std::unexpected(std::move(copied.error()));
  if (*copied) return Result(std::move(**copied));
  if (options.cancelled()) return operation_cancelled(options);
  std::string blob;
  auto read = read_blob(staging, blob_name, blob);
  if (!read) return std::unexpected(std::move(read.error()));
  if (*read) return Result(std::move(**read));
  if (options.cancelled()) return operation_cancelled(options);
  // The blob's digest, the base's expected hash, and the size and digest the output must reach.
  const patch::PatchExpectation expected{entry.diff.sha256, entry.diff.from_hash, artifact.size, artifact.sha256};
  // `base` is moved into the engine and is not used after this call.
  auto applied = patch::patch_apply_releasing_base(std::move(base), blob, expected, install_patch_limits(),
                                                   options.hooks.cancel.get());
  if (!applied) {
    // The engine stops early on a cancel; that ends the staging, not only
    // this patch.
    if (applied.error().kind == PatchErrorKind::Cancelled) return operation_cancelled(options);
    return Result(std::move(applied.error()));
  }
  return Result(std::move(*applied));
}

}  // namespace

// The first two fields are the same blob and base caps that the staged reads enforce.
patch::PatchLimits install_patch_limits() { return patch::PatchLimits{kBlobCap, kBaseCap, 100'000, 1'000'000}; }

InstallResult<PatchJobOutcome> run_patch_job(const InstallStore& store, std::string_view game, std::string_view channel,
                                             const cap_dir::CapDir& staging, const catalog::Artifact& artifact,
                                             const PatchBase& entry, const InstallOptions& options,
                                             const network::ArtifactSource& source) {
  // For an artifact "data.pak" the names are "data.pak.patch.part", "data.pak.base.part" and
  // "data.pak.part".
  const std::string blob_name = artifact.name + ".patch.part";
  const std::string base_name = artifact.name + ".base.part";
  const std::string output_name = artifact.name + ".part";
  auto made = patched_bytes(store, game, channel, staging, artifact, entry, options, source, blob_name, base_name);
  (void)cap_dir::cap_remove_file_rel(staging, blob_name);
  (void)cap_dir::cap_remove_file_rel(staging, base_name);
  // The helper files are already removed at this point, with removal errors ignored. Every failure
  // below also drops the output part.
  auto drop_output = [&] { (void)cap_dir::cap_remove_file_rel(staging, output_name); };
  if (!made) {
    drop_output();
    return std::unexpected(std::move(made.error()));
  }
  // A fall-back is a normal outcome, not an error; the caller downloads the artifact whole.
  if (auto* fall_back = std::get_if<patch::PatchError>(&*made)) {
    drop_output();
    return PatchJobOutcome{std::move(*fall_back)};
  }
  const auto& bytes = std::get<patch::ByteBuffer>(*made);
  // The output file is created only once all its bytes are built, so a partial output can come
  // only from a failed write, which is then removed.
  auto file = create_staged(staging, output_name);
  if (!file) {
    drop_output();
    return std::unexpected(std::move(file.error()));
  }
  auto written = platform::write_all(**file, bytes.view());
  (void)(*file)->close();
  if (!written) {
    drop_output();
    return hard_io("staged file write failed", written.error());
  }
  // `commit_staged_file` takes the part file to the artifact's name; if it fails, the part is
  // removed.
  if (auto committed = commit_staged_file(store.fs(), staging, output_name, artifact.name); !committed) {
    drop_output();
    return std::unexpected(std::move(committed.error()));
  }
  // An empty `fall_back` means the patch was used.
  return PatchJobOutcome{};
}

}  // namespace launcher_core::install
