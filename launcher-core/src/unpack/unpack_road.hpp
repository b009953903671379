#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "archives/byte_source.hpp"
#include "protocol/core_error.hpp"

// Unpacking an archive: one arm reads a gzip-compressed tar stream member by
// member, the other a ZIP archive held in memory entry by entry. Each
// member's header is judged once, by the rules of the road that unpacks
// (which members it takes as what, under which names, within which limits),
// before any byte of its body is read; each file it admits streams into the
// road's sink, exactly the bytes its header declares. The Java runtimes and
// the launcher payloads bring their own rules, words and sink; the arms, the
// order of their steps and the bounds of a body are the same for both.
namespace launcher_core::unpack {

enum class ArchiveFormat : std::uint8_t { tar, zip };

// "tar" or "zip", as the roads' texts name a format.
[[nodiscard]] std::string_view format_word(ArchiveFormat format);

// A member as its header gives it, nothing of it judged yet.
struct MemberHeader {
  ArchiveFormat format = ArchiveFormat::tar;
  std::string_view name;                  // as the archive stores it: raw bytes for tar, the reader's text for ZIP
  bool directory = false;                 // a tar member of type '5'; a ZIP entry whose name ends in "/" or "\"
  char tar_type = 0;                      // tar: the header's own type flag ("S" for a sparse file)
  std::optional<std::uint32_t> zip_mode;  // ZIP: the Unix mode the entry records
  std::uint64_t size = 0;                 // the body's declared size
  // ZIP: why the entry's body cannot be read (encrypted, another method, a
  // local header past the archive); the rules say where that refuses it.
  std::optional<std::string_view> unreadable;
};

// What the rules make of a member.
struct MemberPlan {
  enum class Step : std::uint8_t { skip, directory, file };
  Step step = Step::skip;
  std::string name;  // beneath the sink, "/"-separated
};

// How an admitted file's body failed.
enum class BodyFault : std::uint8_t {
  unreadable,  // the reader failed (its text is the reason)
  longer,      // it holds more than declared: one byte past it was read
  shorter,     // it ended before its declared size
};

// Where the admitted members go, in archive order. A failure ends the
// unpacking with that failure, unchanged.
class UnpackSink {
 public:
  virtual ~UnpackSink() = default;
  // A directory member the rules took as one. A sink that makes the
  // directories of each file as the file comes needs nothing here.
  [[nodiscard]] virtual std::expected<void, protocol::CoreError> make_directory(std::string_view name);
  // One file: `begin_file`, its body in pieces through `write` (never more
  // than `size` bytes in all), then `end_file` once all `size` came.
  [[nodiscard]] virtual std::expected<void, protocol::CoreError> begin_file(std::string_view name,
                                                                            std::uint64_t size) = 0;
  [[nodiscard]] virtual std::expected<void, protocol::CoreError> write(std::string_view bytes) = 0;
  [[nodiscard]] virtual std::expected<void, protocol::CoreError> end_file() = 0;
  // Whether a failure of a file handed over earlier, which the sink's owner
  // reports once the arm returns, has come already: the arm then stops
  // before the next member and returns as if the archive had ended.
  [[nodiscard]] virtual bool failed_early() const { return false; }
};

// A road's judgement and words.
class UnpackRules {
 public:
  virtual ~UnpackRules() = default;
  // Asked after each header is read and before it is judged (or before its
  // read failure is reported): where a road that can be cancelled stops.
  [[nodiscard]] virtual std::expected<void, protocol::CoreError> before_member();
  // Every check of one member's name, kind and size, in the road's order:
  // what it becomes, or the refusal.
  [[nodiscard]] virtual std::expected<MemberPlan, protocol::CoreError> admit(const MemberHeader& member) = 0;
  // The archive cannot be read as its format at all (the gzip decoder
  // cannot start, the ZIP central directory is damaged): `reason` is the
  // reader's text.
  [[nodiscard]] virtual protocol::CoreError archive_unreadable(ArchiveFormat format, std::string_view reason) const = 0;
  // A tar header cannot be read, or the stream holds more than the archive.
  [[nodiscard]] virtual protocol::CoreError member_unreadable(ArchiveFormat format, std::string_view reason) const = 0;
  // How many zero bytes may pad a tar stream after its end, beyond a
  // record of tar's default size: what the road's limit on the bytes it
  // takes leaves once the files admitted so far are counted, so that
  // padding of any length is read, and none past that limit. Asked before
  // each header is read.
  [[nodiscard]] virtual std::uint64_t end_padding_allowance() const = 0;
  // An admitted file's body, `name` as planned: `read` bytes came (one past
  // the declared size for `longer`), `reason` is the reader's text for
  // `unreadable`.
  [[nodiscard]] virtual protocol::CoreError body_refused(const MemberHeader& member, std::string_view name,
                                                         BodyFault fault, std::uint64_t read,
                                                         std::string_view reason) const = 0;
  // Every member was read; `files` were admitted as files.
  [[nodiscard]] virtual std::expected<void, protocol::CoreError> archive_read(std::uint64_t files) const;
};

// The tar stream in the gzip file `compressed` (every member of it, as
// `gzip -d` reads them), member by member. Only zeros may follow the tar
// stream's end blocks, as many as the rules' `end_padding_allowance`, and
// the gzip file's last member (archives/tar_reader.hpp,
// archives/gzip_source.hpp); a sparse member is described as type "S"
// under its real name and never read.
[[nodiscard]] std::expected<void, protocol::CoreError> unpack_tar(archives::ByteSource& compressed, UnpackRules& rules,
                                                                  UnpackSink& sink);

// The ZIP archive `archive`, held whole by the caller, entry by entry in
// central-directory order; each entry's data stored or inflated and checked
// against its CRC-32 at its end.
[[nodiscard]] std::expected<void, protocol::CoreError> unpack_zip(std::string_view archive, UnpackRules& rules,
                                                                  UnpackSink& sink);

}  // namespace launcher_core::unpack
