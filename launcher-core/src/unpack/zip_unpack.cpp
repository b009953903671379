// The ZIP arm: an archive held in memory, in central-directory order.
#include <vector>

#include "archives/zip_reader.hpp"
#include "unpack/internal/member_body.hpp"
#include "unpack/unpack_road.hpp"

namespace launcher_core::unpack {

std::expected<void, protocol::CoreError> unpack_zip(std::string_view archive, UnpackRules& rules, UnpackSink& sink) {
  auto directory = archives::ZipCentralDirectory::read(archive);
  if (!directory) return std::unexpected(rules.archive_unreadable(ArchiveFormat::zip, directory.error()));
  std::vector<char> buffer(internal::kBodyBuffer);
  std::uint64_t files = 0;
  while (!sink.failed_early()) {
    auto entry = directory->next();
    if (!entry) return rules.archive_read(files);
    if (auto going = rules.before_member(); !going) return going;
    // Opened before the entry is judged, so that the rules can put a body
    // that cannot be read where their order of checks has it.
    auto data = archives::ZipEntryReader::open(archive, *entry);
    MemberHeader header{.format = ArchiveFormat::zip,
                        .name = entry->name,
                        .directory = entry->name.ends_with('/') || entry->name.ends_with('\\'),
                        .zip_mode = entry->unix_mode(),
                        .size = entry->uncompressed_size};
    if (!data) header.unreadable = data.error();
    auto admitted = internal::admit_member(header, rules, sink);
    if (!admitted) return std::unexpected(std::move(admitted.error()));
    if (!*admitted) continue;
    const std::string& name = **admitted;
    // A rule that admits an entry whose body cannot be read is refused here.
    if (!data) return std::unexpected(rules.body_refused(header, name, BodyFault::unreadable, 0, data.error()));
    if (auto copied = internal::copy_member_body(header, name, **data, rules, sink, buffer); !copied) {
      return copied;
    }
    ++files;
  }
  return {};
}

}  // namespace launcher_core::unpack
