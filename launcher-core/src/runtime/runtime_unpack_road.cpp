/*
 * Supplies the runtime cache's side of the generic unpacking. RuntimeUnpackRules is asked before
 * each member whether to stop. It then admits or refuses the member's header and turns it into a
 * directory or file plan, and its other methods word the readers' and bodies' failures. Its file
 * counters are never reset, so each admit sees every earlier file of the archive.
 * StagingMemberSink carries out each plan in the staging directory: it makes directories, creates
 * and writes files, and hands each finished file to the flusher.
 */
#include "runtime/runtime_unpack_road.hpp"

#include <fmt/format.h>

#include "archives/tar_reader.hpp"
#include "cap_dir/cap_open.hpp"
#include "runtime/archive_member_name.hpp"
#include "text/utf8.hpp"

namespace launcher_core::runtime {
namespace {

using protocol::io_failure;
using unpack::ArchiveFormat;
using unpack::MemberPlan;

// These are the type bits of a zip entry's recorded Unix mode. A mode passes only when its type
// bits equal the value that matches the entry's own directory flag.
constexpr std::uint32_t kFileTypeMask = 0xF000;
constexpr std::uint32_t kDirectoryType = 0x4000;
constexpr std::uint32_t kRegularType = 0x8000;

// A large member's pages are sent to the device every this many bytes as
// it is written, so its flush finds little left to do.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

// The display text of a refused member name, as an `Io` failure.
std::expected<void, protocol::CoreError> check_member_name_for_unpack(std::string_view name) {
  // Only the refusal's display text is kept, so every name refusal surfaces as a plain Io error.
  auto checked = check_archive_member_name(name);
  if (!checked) return io_failure(checked.error().display());
  return {};
}

}  // namespace

std::expected<void, protocol::CoreError> RuntimeUnpackRules::before_member() {
  // The flag is read once per call, and the operation's id goes into the Cancelled error.
  if (operation_.cancelled())
    return std::unexpected(protocol::CoreError(protocol::CoreError::Cancelled{operation_.operation_id}));
  return {};
}

std::expected<MemberPlan, protocol::CoreError> RuntimeUnpackRules::admit(const unpack::MemberHeader& member) {
  const bool tar = member.format == ArchiveFormat::tar;
  if (tar && !text::is_valid_utf8(member.name)) {
    return io_failure("tar entry path unreadable: path is not valid UTF-8");
  }
  if (!tar && member.unreadable) return io_failure(fmt::format("zip entry unreadable: {}", *member.unreadable));
  // The enclosure check runs on the raw zip name, before normalisation, so it judges the name as
  // the archive recorded it.
  if (!tar && !zip_member_name_enclosed(member.name)) {
    return io_failure(fmt::format("refusing unsafe zip member '{}'", member.name));
  }
  // The directory flag picks the shape that normalisation assumes. The normalised name is what
  // gets checked and what the plan carries.
  std::string name =
      normalise_archive_member_name(member.name, member.directory ? MemberShape::directory : MemberShape::file);
  if (auto checked = check_member_name_for_unpack(name); !checked) return std::unexpected(std::move(checked.error()));
  // A tar directory is planned before its type byte is looked at, so directory entries never reach
  // the type check.
  if (tar && member.directory) return MemberPlan{MemberPlan::Step::directory, std::move(name)};
  // '0' and NUL are the tar regular-file types. Any other type, such as a link, a device or a
  // sparse file, is refused with its name.
  if (tar && member.tar_type != '0' && member.tar_type != '\0') {
    return io_failure(
        fmt::format("refusing non-regular tar member '{}' ({})", name, archives::tar_type_name(member.tar_type)));
  }
  // A zip entry with no recorded mode skips this check. For example, mode 0120777 has type bits
  // 0xA000, which matches neither value, so the entry is refused and shown as mode 120777.
  if (!tar && member.zip_mode &&
      (*member.zip_mode & kFileTypeMask) != (member.directory ? kDirectoryType : kRegularType)) {
    return io_failure(fmt::format("refusing non-regular zip member '{}' (mode {:o})", name, *member.zip_mode));
  }
  // Only files reach the member limits; directories cost nothing against them.
  if (member.directory) return MemberPlan{MemberPlan::Step::directory, std::move(name)};
  if (auto admitted = admit_runtime_member(member.size, files_, total_, limits_); !admitted) {
    return std::unexpected(std::move(admitted.error()));
  }
  // files_ rises only after the member passes the limits, so a refused file is never counted.
  ++files_;
  return MemberPlan{MemberPlan::Step::file, std::move(name)};
}

protocol::CoreError RuntimeUnpackRules::archive_unreadable(ArchiveFormat format, std::string_view reason) const {
  // The format picks which of the two reader phrases comes before the reason.
  return protocol::CoreError::Io{
      fmt::format("{}: {}", format == ArchiveFormat::tar ? "tar listing failed" : "zip open failed", reason)};
}

protocol::CoreError RuntimeUnpackRules::member_unreadable(ArchiveFormat format, std::string_view reason) const {
  return protocol::CoreError::Io{fmt::format("{} entry unreadable: {}", unpack::format_word(format), reason)};
}

std::uint64_t RuntimeUnpackRules::end_padding_allowance() const {
  // Saturates at zero. With max_output 100, a total_ of 70 leaves 30, while a total_ of 120 gives
  // 0 rather than wrapping around.
  return total_ < limits_.max_output ? limits_.max_output - total_ : 0;
}

protocol::CoreError RuntimeUnpackRules::body_refused(const unpack::MemberHeader& member, std::string_view name,
                                                     unpack::BodyFault fault, std::uint64_t read,
                                                     std::string_view reason) const {
  // An unreadable body is worded as a staged write failure that carries the reader's reason. Any
  // other fault reports how far the stream got, e.g. "tar member 'a/b' stream ended at 10 of 20
  // bytes".
  if (fault == unpack::BodyFault::unreadable) {
    return protocol::CoreError::Io{fmt::format("staged member write failed: {}", reason)};
  }
  return protocol::CoreError::Io{fmt::format("{} member '{}' stream ended at {} of {} bytes",
                                             unpack::format_word(member.format), name, read, member.size)};
}

std::expected<void, protocol::CoreError> StagingMemberSink::make_directory(std::string_view name) {
  // Only success matters here; the opened directory handle is dropped at once.
  if (auto made = cap_dir::cap_open_dir_rel(staging_, name); !made) {
    return io_failure(fmt::format("staging dir create failed: {}", made.error().message()));
  }
  return {};
}

std::expected<void, protocol::CoreError> StagingMemberSink::begin_file(std::string_view name, std::uint64_t) {
  // Creation requires that nothing already exists at the name, so two members that normalise to
  // one name fail here instead of overwriting each other.
  auto file = cap_dir::cap_create_new_file(staging_, name, options_.member_mode);
  if (!file) {
    if (file.error().kind() == platform::IoKind::already_exists) {
      return io_failure(fmt::format("archive member collides in staging: {}", name));
    }
    return io_failure(fmt::format("staged member create failed: {}", file.error().message()));
  }
  // The per-file counters are reset so that writeback ranges start at the new file's offset 0.
  file_ = std::move(*file);
  name_ = std::string(name);
  written_ = 0;
  writeback_started_ = 0;
  return {};
}

std::expected<void, protocol::CoreError> StagingMemberSink::write(std::string_view bytes) {
  if (auto written = platform::write_all(*file_, bytes); !written) {
    return io_failure(fmt::format("staged member write failed: {}", written.error().message()));
  }
  written_ += bytes.size();
  // For example, once 9 MiB has been written, bytes 0 to 9 MiB are sent and the mark moves to 9
  // MiB. Whatever lies less than 8 MiB past the last mark is left for the flush.
  if (written_ - writeback_started_ >= kWritebackStep) {
    file_->start_writeback(writeback_started_, written_ - writeback_started_);
    writeback_started_ = written_;
  }
  return {};
}

std::expected<void, protocol::CoreError> StagingMemberSink::end_file() {
  // The open file moves to the flusher, so the sink holds no file until the next begin_file.
  // end_file itself always succeeds; a flusher failure is reported through failed_early.
  flusher_.hand_over(std::move(file_), std::move(name_));
  return {};
}

}  // namespace launcher_core::runtime
