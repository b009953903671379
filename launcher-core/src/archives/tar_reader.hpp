#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "archives/byte_source.hpp"

namespace launcher_core::archives {

// One member of a tar stream as its header describes it.
struct TarMember {
  std::string path;      // raw bytes: a GNU long name, else a pax "path", else the header's (ustar prefix joined);
                         // a sparse file's real name
  char type_flag = '0';  // the header's own type byte, whatever it means; "S" for every sparse file
  // The bytes of data that follow the header: its declared size (a pax
  // "size" wins over the header's), except that a directory carries none,
  // whatever its size field or a pax "size" says (as GNU tar and Python
  // read it; bsdtar takes a pax "size" for data), and a hard link none
  // unless a pax "size" gives it its file's bytes (as GNU tar and bsdtar
  // read it). The module's README gives what each reference reads.
  std::uint64_t size = 0;
};

// Reads a tar stream member by member, straight from the header blocks so
// that every member keeps its real type flag: nothing is taken for a
// regular file or a directory by its name or by a reader's guess.
//
// GNU long-name ("L") and long-link ("K") records and pax extended headers
// ("x") in a header that carries the ustar or GNU magic are applied to the
// member that follows them and are not members themselves; every other
// header is a member (a pax global header "g" included). A header block of
// zeros, or the end of the stream at a header boundary, ends the archive;
// after end blocks the stream is read to its end (so that a compressed
// stream's own end is reached and checked), a piece at a time, and may hold
// nothing but zeros: a writer pads its last record with them, whatever size
// its records have ("tar -b 20480" writes 10 MiB ones). An archive with
// anything else after its end, another archive's header (a block whose
// checksum verifies) or other bytes, is refused rather than read in part,
// with what it is and its byte offset in the tar stream. How many zeros may
// follow is the caller's bound (`next`), beyond a record of tar's default
// size that every archive may end with.
//
// A sparse file, a GNU "S" member or one whose pax header holds
// "GNU.sparse.*" keys (whatever its type byte), is never read: its data is
// a map and the pieces it places, not the file's bytes. It is reported
// with the type "S" under its real name (a pax "GNU.sparse.name" wins over
// the made-up "GNUSparseFile.<n>/..." path), for the caller to refuse as
// it refuses every other kind of member it does not take; the reader
// itself goes no further: reading its data or the next member fails with
// "sparse member '{path}' is not read".
//
// Failures are texts for "tar entry unreadable: {}": a header cut short, a
// bad checksum, a numeric field that is no number, a second extension of
// one kind for one member, extensions with no member after them, data
// after the end of the archive ("data after the end of the archive:
// another archive's header at byte {offset} of the tar stream (...)" or
// "...: non-zero bytes at byte {offset} ..."), zeros past the caller's
// bound, and extension records over 1 MiB (names are far shorter; nothing
// the stream says is allocated beyond that).
// How a member's type flag is named when a member of that type is refused:
// "Link", "Symlink", "Char", "Block", "Fifo", "Continuous", "GNULongName",
// "GNULongLink", "GNUSparse", "XGlobalHeader", "XHeader", and
// "__Nonexhaustive({byte})" for any other flag.
[[nodiscard]] std::string tar_type_name(char flag);

class TarReader {
 public:
  explicit TarReader(ByteSource& source) : source_(source) {}

  // No bound on the zeros after the end but the stream's own end.
  static constexpr std::uint64_t kAnyEndPadding = std::numeric_limits<std::uint64_t>::max();

  // The next member, or nullopt at the end of the archive. Skips what is
  // left of the previous member's data first. Should the archive end here,
  // at most `end_padding` zero bytes beyond a default record's worth may
  // follow its end blocks; the caller's limit on what it reads decides
  // how many.
  [[nodiscard]] std::expected<std::optional<TarMember>, std::string> next(std::uint64_t end_padding = kAnyEndPadding);

  // The current member's data: at most `buffer.size()` bytes, 0 once the
  // declared size was read or when the stream ends early (the caller
  // compares what it got with the declared size).
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<char> buffer);

 private:
  using Block = std::array<char, 512>;

  // The stream as the reader pulls it, counting the bytes it gave, so
  // that a refusal can say where in the tar stream it stopped.
  class CountedSource final : public ByteSource {
   public:
    explicit CountedSource(ByteSource& source) : source_(source) {}
    [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<char> buffer) override;
    [[nodiscard]] std::uint64_t offset() const { return offset_; }

   private:
    ByteSource& source_;
    std::uint64_t offset_ = 0;
  };

  [[nodiscard]] std::expected<void, std::string> skip(std::uint64_t count);
  [[nodiscard]] std::expected<std::string, std::string> read_record(std::uint64_t size);
  // Reads what follows the end of the archive, which lies at `end` of the
  // tar stream: zeros only, and at most `end_padding` beyond a default
  // record's worth.
  [[nodiscard]] std::expected<void, std::string> finish(std::uint64_t end, std::uint64_t end_padding);

  CountedSource source_;
  std::uint64_t remaining_ = 0;         // data bytes of the current member not yet read
  std::uint64_t padding_ = 0;           // zeros after them, up to the next block
  bool ended_ = false;                  // the stream ended inside the current member's data
  bool finished_ = false;               // the end blocks and what follows them were read
  std::optional<std::string> refused_;  // why nothing is read after a sparse member
};

}  // namespace launcher_core::archives
