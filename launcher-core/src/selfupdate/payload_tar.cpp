// The gzip-compressed tar road of the launcher payload archives.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "archives/gzip_source.hpp"
#include "archives/tar_reader.hpp"
#include "selfupdate/internal/payload_body.hpp"
#include "selfupdate/payload_archive.hpp"
#include "text/utf8.hpp"

namespace launcher_core::selfupdate {
namespace {

// The tar reader's data of the current member as a stream of its own.
class MemberBody final : public archives::ByteSource {
 public:
  explicit MemberBody(archives::TarReader& reader) : reader_(reader) {}
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override { return reader_.read(buffer); }

 private:
  archives::TarReader& reader_;
};

// What may follow a tar archive's end blocks: the padding to a whole
// record (10 KiB by default, never near this).
constexpr std::uint64_t kTrailingPadding = std::uint64_t{8} << 20;

// Reads the decompressed stream on past the archive's end blocks to the end
// of the gzip member, so that its trailer is read and checked: a stream
// cut short or failing its checksum there is refused like one cut in an
// entry. More padding than any tar writes is refused before it is all
// decompressed.
std::expected<void, protocol::CoreError> finish_stream(archives::ByteSource& gzip, std::span<char> buffer) {
  std::uint64_t tail = 0;
  for (;;) {
    auto got = gzip.read(buffer);
    if (!got) return internal::rejected(fmt::format("tar entry failed: {}", got.error()));
    if (*got == 0) return {};
    tail += *got;
    if (tail > kTrailingPadding) return internal::rejected("extraction cap exceeded");
  }
}

}  // namespace

std::expected<void, protocol::CoreError> extract_tar_gz_payload(archives::ByteSource& compressed, PayloadSink& sink,
                                                                const PayloadLimits& limits) {
  auto gzip = archives::GzipSource::open(compressed);
  if (!gzip) return internal::rejected(fmt::format("tar list failed: {}", gzip.error()));
  archives::TarReader reader(**gzip);
  PayloadAdmission admission(limits);
  std::vector<char> buffer(internal::kEntryBodyBuffer);
  for (;;) {
    auto member = reader.next();
    if (!member) return internal::rejected(fmt::format("tar entry failed: {}", member.error()));
    if (!*member) break;
    const archives::TarMember& m = **member;
    switch (m.type_flag) {
      case '0':
      case '\0':
        break;
      case '5':
        continue;
      case '1':
      case '2':
        return internal::rejected("link entry in tar");
      default:
        return internal::rejected(fmt::format("non-file tar entry ({})", archives::tar_type_name(m.type_flag)));
    }
    std::string name = text::utf8_lossy(m.path);
    std::replace(name.begin(), name.end(), '\\', '/');
    auto admitted = admission.admit(name, m.size);
    if (!admitted) return internal::rejected(admitted.error());
    MemberBody body(reader);
    if (auto copied = internal::copy_entry_body(*admitted, m.size, body, sink, buffer, "tar entry body failed: ");
        !copied) {
      return copied;
    }
  }
  if (admission.admitted() == 0) return internal::rejected("archive holds no files");
  return finish_stream(**gzip, buffer);
}

}  // namespace launcher_core::selfupdate
