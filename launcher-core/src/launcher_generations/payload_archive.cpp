/*
 * Extracts a launcher payload archive through the unpack readers, with PayloadRules as the policy
 * they consult. Its admit skips directories, refuses links and other non-file kinds, and sends
 * each name and declared size through one PayloadAdmission. The other hooks turn reader and body
 * failures into payload_archive_rejected errors with fixed prefixes. One rules object, and so one
 * admission state, lives for each extraction call. The entry point picks tar or ZIP by the target
 * operating system, not by the bytes.
 */
#include "launcher_generations/payload_archive.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "archives/tar_reader.hpp"
#include "text/utf8.hpp"

namespace launcher_core::launcher_generations {
namespace {

using unpack::ArchiveFormat;
using unpack::MemberPlan;

// The file-type bits of a POSIX mode as a ZIP entry carries them; 0xA000 among them marks a
// symbolic link.
constexpr std::uint32_t kFileTypeMask = 0xF000;
constexpr std::uint32_t kSymbolicLinkType = 0xA000;

std::unexpected<protocol::CoreError> rejected(std::string_view reason) {
  return std::unexpected(payload_archive_rejected(reason));
}

// The payload's road through the unpacking: its kinds of entries, the
// admission of their names and sizes, and its words.
class PayloadRules final : public unpack::UnpackRules {
 public:
  explicit PayloadRules(const PayloadLimits& limits) : admission_(limits) {}

  std::expected<MemberPlan, protocol::CoreError> admit(const unpack::MemberHeader& member) override {
    std::string name;
    if (member.format == ArchiveFormat::tar) {
      switch (member.tar_type) {
        // The regular-file types of tar: '0' and the old NUL type.
        case '0':
        case '\0':
          break;
        case '5':
          // A directory gets an empty plan and never reaches the admission, so it uses none of the
          // caps.
          return MemberPlan{};
        case '1':
        case '2':
          return rejected("link entry in tar");
        case 'S':
          // The reader names a sparse file by its real name.
          return rejected(fmt::format("non-file tar entry '{}' ({})", text::utf8_lossy(member.name),
                                      archives::tar_type_name(member.tar_type)));
        default:
          return rejected(fmt::format("non-file tar entry ({})", archives::tar_type_name(member.tar_type)));
      }
      name = text::utf8_lossy(member.name);
    } else {
      if (member.directory) return MemberPlan{};
      if (member.zip_mode && (*member.zip_mode & kFileTypeMask) == kSymbolicLinkType) {
        return rejected(fmt::format("link entry '{}'", member.name));
      }
      name = std::string(member.name);
    }
    // Backslashes become separators before admission, so "a\b" and "a/b" count as the same name
    // for the duplicate check.
    std::replace(name.begin(), name.end(), '\\', '/');
    auto admitted = admission_.admit(name, member.size);
    if (!admitted) return rejected(admitted.error());
    // A ZIP entry the reader could not open is refused only after its name has passed, so a bad
    // name is the reason reported first.
    if (member.unreadable) return rejected(fmt::format("zip entry read failed: {}", *member.unreadable));
    return MemberPlan{MemberPlan::Step::file, std::move(*admitted)};
  }

  protocol::CoreError archive_unreadable(ArchiveFormat format, std::string_view reason) const override {
    return payload_archive_rejected(
        fmt::format("{}: {}", format == ArchiveFormat::tar ? "tar list failed" : "zip open failed", reason));
  }

  protocol::CoreError member_unreadable(ArchiveFormat format, std::string_view reason) const override {
    return payload_archive_rejected(fmt::format("{} entry failed: {}", unpack::format_word(format), reason));
  }

  // The zeros after the end count against the total cap as bodies do.
  std::uint64_t end_padding_allowance() const override { return admission_.bytes_left(); }

  protocol::CoreError body_refused(const unpack::MemberHeader& member, std::string_view, unpack::BodyFault fault,
                                   std::uint64_t read, std::string_view reason) const override {
    const std::string_view format = unpack::format_word(member.format);
    // Longer and shorter bodies get distinct texts; the shorter one reports how much arrived, for
    // example "entry ends after 10 of 20 bytes".
    switch (fault) {
      case unpack::BodyFault::unreadable:
        return payload_archive_rejected(fmt::format("{} entry body failed: {}", format, reason));
      case unpack::BodyFault::longer:
        return payload_archive_rejected(
            fmt::format("{} entry body failed: entry holds more than its declared {} bytes", format, member.size));
      case unpack::BodyFault::shorter:
        break;
    }
    return payload_archive_rejected(
        fmt::format("{} entry body failed: entry ends after {} of {} bytes", format, read, member.size));
  }

  std::expected<void, protocol::CoreError> archive_read(std::uint64_t files) const override {
    // An archive holding only directories, or nothing at all, is refused here once reading ends.
    if (files == 0) return rejected("archive holds no files");
    return {};
  }

 private:
  PayloadAdmission admission_;
};

}  // namespace

std::expected<void, protocol::CoreError> extract_tar_gz_payload(archives::ByteSource& compressed, PayloadSink& sink,
                                                                const PayloadLimits& limits) {
  PayloadRules rules(limits);
  return unpack::unpack_tar(compressed, rules, sink);
}

std::expected<void, protocol::CoreError> extract_zip_payload(std::string_view archive, PayloadSink& sink,
                                                             const PayloadLimits& limits) {
  PayloadRules rules(limits);
  return unpack::unpack_zip(archive, rules, sink);
}

std::expected<void, protocol::CoreError> payload_archive_extract(platform::OpenFile& payload, catalog::OsName os,
                                                                 PayloadSink& sink, const PayloadLimits& limits) {
  // Linux and macOS payloads are streamed through gzip and tar; only a Windows one is read whole
  // first.
  if (os != catalog::OsName::windows) {
    archives::FileSource compressed(payload);
    return extract_tar_gz_payload(compressed, sink, limits);
  }
  // The total cap bounds how much of the file is read into memory.
  auto archive = platform::read_all(payload, static_cast<std::size_t>(limits.total_bytes));
  if (!archive) {
    return std::unexpected(payload_archive_rejected(fmt::format("zip open failed: {}", archive.error().message())));
  }
  return extract_zip_payload(*archive, sink, limits);
}

}  // namespace launcher_core::launcher_generations
