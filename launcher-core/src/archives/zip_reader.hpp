#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archives/byte_source.hpp"

struct z_stream_s;

// A ZIP archive held in memory, read from its central directory, in the
// directory's order (the order that decides which of two clashing entries
// is refused). Entries are read as the directory describes them; the local
// headers only say where an entry's data starts. Failures are texts for
// the unpacking's messages.
namespace launcher_core::archives {

struct ZipEntry {
  std::string name;       // UTF-8 when the entry is flagged so (or its bytes are), else CP437 read as text
  std::uint8_t host = 0;  // the high byte of "version made by": 0 MS-DOS, 3 Unix, ...
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;

  // The Unix mode an entry made on Unix records in the high half of its
  // external attributes; none for other hosts, or when that half is 0.
  [[nodiscard]] std::optional<std::uint32_t> unix_mode() const;
};

class ZipCentralDirectory {
 public:
  // Finds the end of central directory record (and the ZIP64 one when the
  // archive needs it) and reads every entry once, so that a damaged
  // directory is refused before any entry is used: a missing end record,
  // several disks, a directory outside the archive, an entry cut short or
  // of another signature, a name flagged UTF-8 that is not.
  [[nodiscard]] static std::expected<ZipCentralDirectory, std::string> read(std::string_view archive);

  // The next entry in directory order; nullopt after the last.
  [[nodiscard]] std::optional<ZipEntry> next();

 private:
  ZipCentralDirectory(std::string_view archive, std::uint64_t start, std::uint64_t end, std::uint64_t count)
      : archive_(archive), position_(start), end_(end), count_(count) {}

  std::string_view archive_;
  std::uint64_t position_;
  std::uint64_t end_;
  std::uint64_t count_;
  std::uint64_t read_ = 0;
};

// The decompressed bytes of one entry, stored or deflated; anything else
// (encrypted entries, other methods, a local header that is missing or
// runs past the archive) is refused by `open`. At the end of the data the
// CRC-32 of what was read must be the entry's ("checksum mismatch"), and a
// deflate stream must end before its data does.
class ZipEntryReader final : public ByteSource {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<ZipEntryReader>, std::string> open(std::string_view archive,
                                                                                        const ZipEntry& entry);
  ~ZipEntryReader() override;
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<char> buffer) override;

 private:
  ZipEntryReader(std::string_view data, std::uint32_t crc32, bool deflated);
  [[nodiscard]] std::expected<std::size_t, std::string> finish();

  std::string_view data_;  // the compressed bytes not yet handed to the decoder
  std::uint32_t expected_crc_;
  std::unique_ptr<z_stream_s> stream_;  // set for deflated entries
  std::uint32_t crc_ = 0;
  bool done_ = false;
};

}  // namespace launcher_core::archives
