// Telling the two formats apart. Failures:
//   "staged archive open failed: {}"   "archive.bin" cannot be opened
//   "staged archive read failed: {}"   its first 4 bytes cannot be read
//   InvalidArgument "runtime archive is neither gzip-tar nor zip (magic mismatch)"
#include "runtime/archive_unpack.hpp"

#include <fmt/format.h>

#include <array>

#include "archives/byte_source.hpp"
#include "cap_dir/cap_open.hpp"
#include "runtime/archive_formats.hpp"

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

}  // namespace

std::expected<void, protocol::CoreError> unpack_runtime_archive(const cap_dir::CapDir& staging,
                                                                const RuntimeOperation& operation,
                                                                const UnpackOptions& options) {
  auto kind = detect_archive(staging);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == ArchiveKind::gzip_tar) return unpack_gzip_tar(staging, operation, options);
  return unpack_zip(staging, operation, options);
}

}  // namespace launcher_core::runtime
