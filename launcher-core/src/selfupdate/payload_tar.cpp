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
  // Each read goes straight to the tar reader, so the body serves whichever member the reader
  // stands on; one is made per member right after next().
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override { return reader_.read(buffer); }

 private:
  archives::TarReader& reader_;
};

}  // namespace

std::expected<void, protocol::CoreError> extract_tar_gz_payload(archives::ByteSource& compressed, PayloadSink& sink,
                                                                const PayloadLimits& limits) {
  auto gzip = archives::GzipSource::open(compressed);
  // A failed gzip open is reported with the "tar list failed" wording.
  if (!gzip) return internal::rejected(fmt::format("tar list failed: {}", gzip.error()));
  archives::TarReader reader(**gzip);
  PayloadAdmission admission(limits);
  // One buffer is allocated for the whole archive and reused for every member's body.
  std::vector<char> buffer(internal::kEntryBodyBuffer);
  for (;;) {
    auto member = reader.next();
    if (!member) return internal::rejected(fmt::format("tar entry failed: {}", member.error()));
    // An empty member result marks the end of the archive.
    if (!*member) break;
    const archives::TarMember& m = **member;
    // Regular files ('0' and '\0') are copied and directories ('5') are skipped without admission.
    // Hard and symbolic links, sparse files and every other type refuse the whole archive.
    switch (m.type_flag) {
      case '0':
      case '\0':
        break;
      case '5':
        continue;
      case '1':
      case '2':
        return internal::rejected("link entry in tar");
      case 'S':
        // The reader names a sparse file by its real name.
        return internal::rejected(fmt::format("non-file tar entry '{}' ({})", text::utf8_lossy(m.path),
                                              archives::tar_type_name(m.type_flag)));
      default:
        return internal::rejected(fmt::format("non-file tar entry ({})", archives::tar_type_name(m.type_flag)));
    }
    std::string name = text::utf8_lossy(m.path);
    // Backslashes become forward slashes before admission, so a name such as a\b is judged as a/b.
    std::replace(name.begin(), name.end(), '\\', '/');
    auto admitted = admission.admit(name, m.size);
    if (!admitted) return internal::rejected(admitted.error());
    MemberBody body(reader);
    // The member's size goes with the admitted entry; a failed copy is returned as it is.
    if (auto copied = internal::copy_entry_body(*admitted, m.size, body, sink, buffer, "tar entry body failed: ");
        !copied) {
      return copied;
    }
  }
  // Directories alone are not enough: an archive that admitted no regular file is refused.
  if (admission.admitted() == 0) return internal::rejected("archive holds no files");
  return {};
}

}  // namespace launcher_core::selfupdate
