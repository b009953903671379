/*
 * Copies one archive member's bytes from a byte source into a new file in the staging directory.
 * The member is checked against the runtime limits before the file exists, and its length is
 * checked against its declared size after the copy. Only then is the file handed to the flusher
 * and counted in the caller's tally, which carries the written count across calls. finish_unpack
 * always ends the flusher's work, whether the unpack's outcome was a success or an error.
 */
#include "runtime/staged_member.hpp"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "cap_dir/cap_open.hpp"
#include "runtime/archive_member_name.hpp"

namespace launcher_core::runtime {
namespace {

constexpr std::size_t kMemberCopyBytes = 256 * 1024;
// A large member's pages are sent to the device every this many bytes as
// it is written, so its flush finds little left to do.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

using protocol::io_failure;

}  // namespace

// The refusal is kept only as display text inside an Io error.
std::expected<void, protocol::CoreError> check_member_name_for_unpack(std::string_view name) {
  auto checked = check_archive_member_name(name);
  if (!checked) return io_failure(checked.error().display());
  return {};
}

std::expected<void, protocol::CoreError> write_staged_member(const cap_dir::CapDir& staging, std::string_view name,
                                                             std::uint64_t declared, archives::ByteSource& data,
                                                             ArchiveFormat format, MemberTally& tally,
                                                             MemberFlusher& flusher, const UnpackOptions& options) {
  // Limits are checked on the declared size before anything is created, so a refused member leaves
  // nothing in staging.
  if (auto admitted = admit_runtime_member(declared, tally.written, tally.total, options.limits); !admitted) {
    return admitted;
  }
  auto file = cap_dir::cap_create_new_file(staging, name, options.member_mode);
  if (!file) {
    if (file.error().kind() == platform::IoKind::already_exists) {
      return io_failure(fmt::format("archive member collides in staging: {}", name));
    }
    return io_failure(fmt::format("staged member create failed: {}", file.error().message()));
  }
  // One byte past the declared size is enough to tell a member that runs
  // long; nothing beyond it is read.
  const std::uint64_t bound = declared == std::numeric_limits<std::uint64_t>::max() ? declared : declared + 1;
  // The buffer is never larger than the member needs. A 10-byte member gets an 11-byte buffer,
  // while a large member gets 256 KiB.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kMemberCopyBytes, bound)));
  std::uint64_t copied = 0;
  std::uint64_t writeback_started = 0;
  // The copy stops at bound or at the source's end, which reads as zero bytes. For example, with
  // declared size 10, a source holding 15 bytes copies 11 and is refused, and a source holding 8
  // copies 8 and is refused.
  while (copied < bound) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bound - copied));
    auto got = data.read(std::span<char>(buffer).first(want));
    if (!got) return io_failure(fmt::format("staged member write failed: {}", got.error()));
    if (*got == 0) break;
    if (auto written = platform::write_all(**file, std::string_view(buffer.data(), *got)); !written) {
      return io_failure(fmt::format("staged member write failed: {}", written.error().message()));
    }
    copied += *got;
    // Sends the pages of every full 8 MiB step written since the last mark, and leaves the rest
    // for the flush.
    if (copied - writeback_started >= kWritebackStep) {
      (*file)->start_writeback(writeback_started, copied - writeback_started);
      writeback_started = copied;
    }
  }
  // A member that runs short and one that runs long both get this one wording, with the byte count
  // actually copied.
  if (copied != declared) {
    return io_failure(fmt::format("{} member '{}' stream ended at {} of {} bytes",
                                  format == ArchiveFormat::tar ? "tar" : "zip", name, copied, declared));
  }
  // Only a member of exactly its declared size is handed over and counted. After any earlier
  // failure, the file never reaches the flusher and the tally stays unchanged.
  flusher.hand_over(std::move(*file), std::string(name));
  ++tally.written;
  return {};
}

std::expected<void, protocol::CoreError> finish_unpack(MemberFlusher& flusher,
                                                       std::expected<void, protocol::CoreError> outcome) {
  // On success, the flusher's own result decides the outcome. On failure, the flusher still
  // finishes and is given the earlier error.
  if (outcome) return flusher.finish();
  return flusher.finish_after(std::move(outcome.error()));
}

}  // namespace launcher_core::runtime
