/*
 * Streams a release payload from an artifact source into a freshly created staging file, counting
 * the bytes against the declared size and hashing each one as it is taken. stage_payload_download
 * removes any old entry, creates the file exclusively and feeds every chunk through a PayloadSink.
 * The sink buffers small chunks and writes large ones straight through. Its finish writes out the
 * buffer, syncs and closes the file, and reports the count with a lowercase hex digest.
 * payload_to_staging_file wraps this: it removes the file on any failure or size difference, and
 * leaves the digest comparison to staged_payload_digest_verdict.
 */
#include "selfupdate/payload_staging.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "crypto/sha256.hpp"
#include "launcher_generations/launcher_generation_staging.hpp"
#include "launcher_generations/self_update_errors.hpp"
#include "text/lower_hex.hpp"

namespace launcher_core::selfupdate {
namespace {

using protocol::CoreError;

// One helper builds the Io failure for every staging step, with `what` naming the step (file
// create, write, flush, sync) in the message.
std::unexpected<CoreError> staging_failed(std::string_view what, const std::string& path,
                                          const platform::IoError& error) {
  return protocol::io_failure(fmt::format("staging {} failed at {}: {}", what, path, error.reason()));
}

std::string bytes_text(std::uint64_t count) { return fmt::format("{} bytes", count); }

// The payload's bytes on their way into the staging file: counted against
// the declared size, buffered, hashed as they are written.
class PayloadSink {
 public:
  PayloadSink(platform::WritableFile& file, std::string_view url, std::uint64_t declared)
      : file_(file), url_(url), declared_(declared) {
    buffer_.reserve(kPayloadWriteBuffer);
  }

  std::expected<void, CoreError> take(std::string_view chunk) {
    // Saturating add: a sum that would wrap past the uint64 maximum is pinned at the maximum, so
    // it still exceeds any declared size and the check below fires instead of a small wrapped
    // count slipping through.
    count_ = chunk.size() > std::numeric_limits<std::uint64_t>::max() - count_
                 ? std::numeric_limits<std::uint64_t>::max()
                 : count_ + chunk.size();
    // Checked before hashing or buffering, so the chunk that crosses the declared size is neither
    // hashed nor written; e.g. with 100 declared and 90 taken, a 20-byte chunk makes 110 and is
    // refused whole.
    if (count_ > declared_) {
      return std::unexpected(
          launcher_generations::self_update_mismatch(std::string(url_), bytes_text(declared_), "larger"));
    }
    hash_.update(chunk);
    // The subtraction cannot underflow, because the buffer only grows by a chunk that fits or
    // after it was emptied, so it never passes kPayloadWriteBuffer.
    if (chunk.size() <= kPayloadWriteBuffer - buffer_.size()) {
      buffer_.append(chunk);
      return {};
    }
    // The buffer goes out first so bytes reach the file in the order they were taken.
    if (auto written = write_out(); !written) return staging_failed("write", file_.path(), written.error());
    // A chunk of 8192 bytes or more would fill the buffer on its own, so it is written directly; a
    // smaller one starts the now empty buffer.
    if (chunk.size() >= kPayloadWriteBuffer) {
      if (auto written = platform::write_all(file_, chunk); !written) {
        return staging_failed("write", file_.path(), written.error());
      }
      return {};
    }
    buffer_.append(chunk);
    return {};
  }

  // After a failed transfer: what was taken reaches the file as far as it
  // can, so the file holds every byte written before the failure.
  void abandon() { (void)write_out(); }

  // The buffer written out, then the file synced and closed.
  std::expected<StagedBytes, CoreError> finish() {
    if (auto written = write_out(); !written) return staging_failed("flush", file_.path(), written.error());
    if (auto synced = file_.sync(); !synced) return staging_failed("sync", file_.path(), synced.error());
    // A failed close is reported with the "flush" wording.
    if (auto closed = file_.close(); !closed) return staging_failed("flush", file_.path(), closed.error());
    return StagedBytes{count_, text::lower_hex(hash_.finish())};
  }

 private:
  platform::IoResult<void> write_out() {
    if (buffer_.empty()) return {};
    auto written = platform::write_all(file_, buffer_);
    // Cleared even when the write failed, so a later abandon or finish never writes the same bytes
    // twice.
    buffer_.clear();
    return written;
  }

  platform::WritableFile& file_;
  std::string_view url_;
  std::uint64_t declared_;
  std::uint64_t count_ = 0;
  std::string buffer_;
  crypto::Sha256 hash_;
};

}  // namespace

std::expected<StagedBytes, CoreError> stage_payload_download(platform::Directory& staging, std::string_view name,
                                                             const network::ArtifactSource& source,
                                                             std::string_view url, std::uint64_t declared) {
  // The full path is used only in error messages; every file operation goes through `staging` by
  // name.
  const std::string path = staging.child_path(name);
  // A leftover of an earlier attempt (or a link someone put there) goes as
  // it is; the new file is created exclusively, never through a link.
  if (auto removed = staging.unlink(name); !removed && !removed.error().not_found()) {
    return staging_failed("file create", path, removed.error());
  }
  auto file = staging.create_file(name, platform::kPrivateFileMode);
  if (!file) return staging_failed("file create", path, file.error());
  PayloadSink sink(**file, url, declared);
  // The sink lives in this frame and is captured by reference for the whole stream.
  auto streamed = source.stream_to_sink(url, [&](std::string_view chunk) { return sink.take(chunk); });
  if (!streamed) {
    // What was buffered is flushed before the source's error is returned, and a second write
    // failure is ignored; the file stays in place, and removal is left to the caller.
    sink.abandon();
    return std::unexpected(std::move(streamed.error()));
  }
  return sink.finish();
}

std::expected<void, CoreError> payload_to_staging_file(platform::Directory& staging, std::string_view name,
                                                       const network::ArtifactSource& source,
                                                       const PayloadExpectation& expected) {
  auto staged = stage_payload_download(staging, name, source, expected.url, expected.size);
  // Any staging failure removes the file; a failed removal is ignored so that the original error
  // is the one returned.
  if (!staged) {
    (void)staging.unlink(name);
    return std::unexpected(std::move(staged.error()));
  }
  // More than the declared size was already refused during the transfer, so this catches a short
  // payload, e.g. 100 bytes declared and 90 written.
  if (staged->size != expected.size) {
    (void)staging.unlink(name);
    return std::unexpected(
        launcher_generations::self_update_mismatch(expected.url, bytes_text(expected.size), bytes_text(staged->size)));
  }
  // With the size matched, the digest comparison and its refusal are left to
  // staged_payload_digest_verdict.
  return launcher_generations::staged_payload_digest_verdict(staging, name, expected.sha256, staged->sha256);
}

}  // namespace launcher_core::selfupdate
