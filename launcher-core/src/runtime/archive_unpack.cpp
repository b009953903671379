// A runtime archive unpacked into its staging directory through the
// unpacking's tar or ZIP arm (unpack/unpack_road.hpp), with the runtime's
// rules and its staging as the sink (runtime_unpack_road.hpp). Failures of
// its own:
//   "staged archive open failed: {}"          "archive.bin" cannot be opened
//   "staged archive read failed: {}"          its first 4 bytes (or, for a ZIP, its bytes) cannot be read
//   "staged archive exceeds the size limit"   a ZIP over `max_zip_archive` bytes
//   InvalidArgument "runtime archive is neither gzip-tar nor zip (magic mismatch)"
#include "runtime/archive_unpack.hpp"

#include <fmt/format.h>

#include <array>

#include "archives/byte_source.hpp"
#include "cap_dir/cap_open.hpp"
#include "runtime/runtime_unpack_road.hpp"

namespace launcher_core::runtime {
namespace {

using protocol::io_failure;

enum class ArchiveKind : std::uint8_t { gzip_tar, zip };

std::expected<ArchiveKind, protocol::CoreError> detect_archive(const cap_dir::CapDir& staging) {
  auto file = cap_dir::cap_open_regular_file(staging, kStagedArchiveName, platform::FileAccess::read);
  if (!file) return io_failure(fmt::format("staged archive open failed: {}", file.error().message()));
  std::array<char, 4> magic{};
  archives::FileSource source(**file);
  auto got = archives::read_full(source, magic);
  if (!got) return io_failure(fmt::format("staged archive read failed: {}", got.error()));
  if (*got < magic.size()) return io_failure("staged archive read failed: the archive ends before its first 4 bytes");
  if (magic[0] == '\x1F' && magic[1] == '\x8B') return ArchiveKind::gzip_tar;
  if (std::string_view(magic.data(), magic.size()) == "PK\x03\x04") return ArchiveKind::zip;
  return std::unexpected(protocol::CoreError(protocol::CoreError::InvalidArgument{
      "resolve_runtime", "runtime archive is neither gzip-tar nor zip (magic mismatch)"}));
}

// The whole ZIP archive, never more than `cap` bytes held: its size is
// asked first, and the read stops one byte past the cap whatever the file
// does meanwhile.
std::expected<std::string, protocol::CoreError> read_zip_archive(const cap_dir::CapDir& staging, std::uint64_t cap) {
  auto file = cap_dir::cap_open_regular_file(staging, kStagedArchiveName, platform::FileAccess::read);
  if (!file) return io_failure(fmt::format("staged archive open failed: {}", file.error().message()));
  auto info = (*file)->stat();
  if (!info) return io_failure(fmt::format("staged archive read failed: {}", info.error().message()));
  if (info->size > cap) return io_failure("staged archive exceeds the size limit");
  std::string bytes(static_cast<std::size_t>(info->size) + 1, '\0');
  std::size_t used = 0;
  archives::FileSource source(**file);
  while (used < bytes.size()) {
    auto got = source.read(std::span<char>(bytes).subspan(used));
    if (!got) return io_failure(fmt::format("staged archive read failed: {}", got.error()));
    if (*got == 0) break;
    used += *got;
  }
  if (used > cap) return io_failure("staged archive exceeds the size limit");
  bytes.resize(used);
  return bytes;
}

// The end of an unpacking whose members were flushed on the flusher's
// threads: its own result, unless a flush of an earlier member failed,
// which an unpacking that flushed each member in line would have stopped
// at first. Every flush has ended when it returns.
std::expected<void, protocol::CoreError> finish_unpack(MemberFlusher& flusher,
                                                       std::expected<void, protocol::CoreError> outcome) {
  if (outcome) return flusher.finish();
  return flusher.finish_after(std::move(outcome.error()));
}

}  // namespace

std::expected<void, protocol::CoreError> unpack_runtime_archive(const cap_dir::CapDir& staging,
                                                                const RuntimeOperation& operation,
                                                                const UnpackOptions& options) {
  auto kind = detect_archive(staging);
  if (!kind) return std::unexpected(kind.error());
  RuntimeUnpackRules rules(operation, options.limits);
  if (*kind == ArchiveKind::gzip_tar) {
    auto file = cap_dir::cap_open_regular_file(staging, kStagedArchiveName, platform::FileAccess::read);
    if (!file) return io_failure(fmt::format("staged archive open failed: {}", file.error().message()));
    archives::FileSource compressed(**file);
    MemberFlusher flusher(options.flush_threads, options.flushes_waiting);
    StagingMemberSink sink(staging, flusher, options);
    return finish_unpack(flusher, unpack::unpack_tar(compressed, rules, sink));
  }
  auto archive = read_zip_archive(staging, options.limits.max_zip_archive);
  if (!archive) return std::unexpected(archive.error());
  MemberFlusher flusher(options.flush_threads, options.flushes_waiting);
  StagingMemberSink sink(staging, flusher, options);
  return finish_unpack(flusher, unpack::unpack_zip(*archive, rules, sink));
}

}  // namespace launcher_core::runtime
