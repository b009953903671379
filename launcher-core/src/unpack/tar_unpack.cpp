// The tar arm: a gzip file's tar stream, member by member.
#include <vector>

#include "archives/gzip_source.hpp"
#include "archives/tar_reader.hpp"
#include "unpack/internal/member_body.hpp"
#include "unpack/unpack_road.hpp"

namespace launcher_core::unpack {
namespace {

// The tar reader's data of the current member as a stream of its own.
class MemberData final : public archives::ByteSource {
 public:
  // Keeps only a reference, so the reader must outlive it; each read takes from whichever member
  // the reader is on.
  explicit MemberData(archives::TarReader& reader) : reader_(reader) {}
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override { return reader_.read(buffer); }

 private:
  archives::TarReader& reader_;
};

}  // namespace

std::expected<void, protocol::CoreError> unpack_tar(archives::ByteSource& compressed, UnpackRules& rules,
                                                    UnpackSink& sink) {
  auto gzip = archives::GzipSource::open(compressed);
  if (!gzip) return std::unexpected(rules.archive_unreadable(ArchiveFormat::tar, gzip.error()));
  archives::TarReader reader(**gzip);
  std::vector<char> buffer(internal::kBodyBuffer);
  std::uint64_t files = 0;
  // Checked before each header: after a sink failure from an earlier file the loop stops and
  // success is returned, leaving the report to the sink's owner.
  while (!sink.failed_early()) {
    auto next = reader.next(rules.end_padding_allowance());
    // A successful read with no member is the stream's end; it is reported before `before_member`,
    // while a failed header read is reported only after `before_member` has let the road go on.
    if (next && !*next) return rules.archive_read(files);
    if (auto going = rules.before_member(); !going) return going;
    if (!next) return std::unexpected(rules.member_unreadable(ArchiveFormat::tar, next.error()));
    const archives::TarMember& member = **next;
    const MemberHeader header{.format = ArchiveFormat::tar,
                              .name = member.path,
                              .directory = member.type_flag == '5',
                              .tar_type = member.type_flag,
                              .size = member.size};
    auto admitted = internal::admit_member(header, rules, sink);
    if (!admitted) return std::unexpected(std::move(admitted.error()));
    // Skipped members and directories are not read here and are not counted in `files`.
    if (!*admitted) continue;
    const std::string& name = **admitted;
    MemberData data(reader);
    if (auto copied = internal::copy_member_body(header, name, data, rules, sink, buffer); !copied) {
      return copied;
    }
    // Counts only files whose bodies were copied in full; `archive_read` receives this count at
    // the end.
    ++files;
  }
  return {};
}

}  // namespace launcher_core::unpack
