// The ZIP path. Failures, beside those of writing a file member:
//   "staged archive open failed: {}", "staged archive read failed: {}"
//   "staged archive exceeds the size limit"  over `max_zip_archive` bytes
//   "zip open failed: {}"                    the central directory
//   "zip entry unreadable: {}"               an entry that cannot be opened
//   "refusing unsafe zip member '{}'"        a raw name that leaves the archive
//   the name rule's refusal                  as its display text
//   "refusing non-regular zip member '{}' (mode {})"   a recorded Unix file
//                                            type that does not fit the entry
//   "staging dir create failed: {}"          a directory entry
#include <fmt/format.h>

#include <limits>

#include "archives/zip_reader.hpp"
#include "cap_dir/cap_open.hpp"
#include "runtime/archive_formats.hpp"
#include "runtime/archive_member_name.hpp"
#include "runtime/staged_member.hpp"

namespace launcher_core::runtime {
namespace {

using protocol::io_failure;

constexpr std::uint32_t kFileTypeMask = 0xF000;
constexpr std::uint32_t kDirectoryType = 0x4000;
constexpr std::uint32_t kRegularType = 0x8000;

// The whole archive, never more than `cap` bytes held: its size is asked
// first, and the read stops one byte past the cap whatever the file does
// meanwhile.
std::expected<std::string, protocol::CoreError> read_archive(const cap_dir::CapDir& staging, std::uint64_t cap) {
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

std::expected<void, protocol::CoreError> unpack_entry(const cap_dir::CapDir& staging, std::string_view archive,
                                                      const archives::ZipEntry& entry, MemberTally& tally,
                                                      MemberFlusher& flusher, const UnpackOptions& options) {
  auto reader = archives::ZipEntryReader::open(archive, entry);
  if (!reader) return io_failure(fmt::format("zip entry unreadable: {}", reader.error()));
  if (!zip_member_name_enclosed(entry.name)) {
    return io_failure(fmt::format("refusing unsafe zip member '{}'", entry.name));
  }
  const bool directory = entry.name.ends_with('/') || entry.name.ends_with('\\');
  const std::string name =
      normalise_archive_member_name(entry.name, directory ? MemberShape::directory : MemberShape::file);
  if (auto checked = check_member_name_for_unpack(name); !checked) return checked;
  if (auto mode = entry.unix_mode(); mode && (*mode & kFileTypeMask) != (directory ? kDirectoryType : kRegularType)) {
    return io_failure(fmt::format("refusing non-regular zip member '{}' (mode {:o})", name, *mode));
  }
  if (directory) {
    if (auto made = cap_dir::cap_open_dir_rel(staging, name); !made) {
      return io_failure(fmt::format("staging dir create failed: {}", made.error().message()));
    }
    return {};
  }
  return write_staged_member(staging, name, entry.uncompressed_size, **reader, ArchiveFormat::zip, tally, flusher,
                             options);
}

std::expected<void, protocol::CoreError> unpack_entries(const cap_dir::CapDir& staging,
                                                        const RuntimeOperation& operation, std::string_view archive,
                                                        archives::ZipCentralDirectory& directory,
                                                        MemberFlusher& flusher, const UnpackOptions& options) {
  MemberTally tally;
  // A failed flush ends the unpacking as soon as it is seen.
  while (!flusher.failed()) {
    auto entry = directory.next();
    if (!entry) break;
    if (operation.cancelled())
      return std::unexpected(protocol::CoreError(protocol::CoreError::Cancelled{operation.operation_id}));
    if (auto unpacked = unpack_entry(staging, archive, *entry, tally, flusher, options); !unpacked) return unpacked;
  }
  return {};
}

}  // namespace

std::expected<void, protocol::CoreError> unpack_zip(const cap_dir::CapDir& staging, const RuntimeOperation& operation,
                                                    const UnpackOptions& options) {
  auto archive = read_archive(staging, options.limits.max_zip_archive);
  if (!archive) return std::unexpected(archive.error());
  auto directory = archives::ZipCentralDirectory::read(*archive);
  if (!directory) return io_failure(fmt::format("zip open failed: {}", directory.error()));
  MemberFlusher flusher(options.flush_threads, options.flushes_waiting);
  return finish_unpack(flusher, unpack_entries(staging, operation, *archive, *directory, flusher, options));
}

}  // namespace launcher_core::runtime
