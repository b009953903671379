// The gzip-tar path. Failures, beside those of writing a file member:
//   "staged archive open failed: {}"        "archive.bin" cannot be opened
//   "tar listing failed: {}"                the decoder cannot start
//   "tar entry unreadable: {}"              a header that cannot be read, or
//                                           data after the archive's end
//   "tar entry path unreadable: {}"         a path that is not UTF-8 text
//   the name rule's refusal                 as its display text
//   "staging dir create failed: {}"         a directory member
//   "refusing non-regular tar member '{}' ({})"   any type but 0, NUL and 5
//                                           (a sparse file, GNU or pax, as "GNUSparse")
#include <fmt/format.h>

#include "archives/gzip_source.hpp"
#include "archives/tar_reader.hpp"
#include "cap_dir/cap_open.hpp"
#include "runtime/archive_formats.hpp"
#include "runtime/archive_member_name.hpp"
#include "runtime/staged_member.hpp"
#include "text/utf8.hpp"

namespace launcher_core::runtime {
namespace {

using protocol::io_failure;

std::expected<void, protocol::CoreError> unpack_member(const cap_dir::CapDir& staging, archives::TarReader& reader,
                                                       const archives::TarMember& member, MemberTally& tally,
                                                       MemberFlusher& flusher, const UnpackOptions& options) {
  if (!text::is_valid_utf8(member.path)) return io_failure("tar entry path unreadable: path is not valid UTF-8");
  const bool directory = member.type_flag == '5';
  const std::string name =
      normalise_archive_member_name(member.path, directory ? MemberShape::directory : MemberShape::file);
  if (auto checked = check_member_name_for_unpack(name); !checked) return checked;
  if (directory) {
    if (auto made = cap_dir::cap_open_dir_rel(staging, name); !made) {
      return io_failure(fmt::format("staging dir create failed: {}", made.error().message()));
    }
    return {};
  }
  if (member.type_flag != '0' && member.type_flag != '\0') {
    return io_failure(
        fmt::format("refusing non-regular tar member '{}' ({})", name, archives::tar_type_name(member.type_flag)));
  }
  // The tar reader hands out exactly the member's data.
  struct MemberData final : archives::ByteSource {
    explicit MemberData(archives::TarReader& r) : reader(r) {}
    std::expected<std::size_t, std::string> read(std::span<char> buffer) override { return reader.read(buffer); }
    archives::TarReader& reader;
  } data(reader);
  return write_staged_member(staging, name, member.size, data, ArchiveFormat::tar, tally, flusher, options);
}

std::expected<void, protocol::CoreError> unpack_members(const cap_dir::CapDir& staging,
                                                        const RuntimeOperation& operation, archives::TarReader& reader,
                                                        MemberFlusher& flusher, const UnpackOptions& options) {
  MemberTally tally;
  for (;;) {
    // A failed flush ends the unpacking as soon as it is seen.
    if (flusher.failed()) return {};
    auto member = reader.next();
    if (member && !*member) return {};
    if (operation.cancelled())
      return std::unexpected(protocol::CoreError(protocol::CoreError::Cancelled{operation.operation_id}));
    if (!member) return io_failure(fmt::format("tar entry unreadable: {}", member.error()));
    if (auto unpacked = unpack_member(staging, reader, **member, tally, flusher, options); !unpacked) return unpacked;
  }
}

}  // namespace

std::expected<void, protocol::CoreError> unpack_gzip_tar(const cap_dir::CapDir& staging,
                                                         const RuntimeOperation& operation,
                                                         const UnpackOptions& options) {
  auto file = cap_dir::cap_open_regular_file(staging, kStagedArchiveName, platform::FileAccess::read);
  if (!file) return io_failure(fmt::format("staged archive open failed: {}", file.error().message()));
  archives::FileSource compressed(**file);
  auto gzip = archives::GzipSource::open(compressed);
  if (!gzip) return io_failure(fmt::format("tar listing failed: {}", gzip.error()));
  archives::TarReader reader(**gzip);
  MemberFlusher flusher(options.flush_threads, options.flushes_waiting);
  return finish_unpack(flusher, unpack_members(staging, operation, reader, flusher, options));
}

}  // namespace launcher_core::runtime
