/*
 * Reads a ZIP archive that is wholly in memory. `ZipCentralDirectory::read` finds the end record
 * by searching backwards, follows the ZIP64 locator when one sits just before it, and parses every
 * central-directory entry once so that a damaged directory fails before anything is used. `next`
 * then parses the same entries again, one per call. `ZipEntryReader::open` uses an entry's local
 * header only to find where its data begins. `read` then copies stored bytes or inflates deflated
 * ones, keeps a running CRC-32 and compares it with the entry's once no more output comes. Every
 * parser returns a failure text rather than throwing.
 */
#include "archives/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "text/utf8.hpp"

namespace launcher_core::archives {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034B50;
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::uint32_t kEndRecord = 0x06054B50;
constexpr std::uint32_t kZip64EndRecord = 0x06064B50;
constexpr std::uint32_t kZip64Locator = 0x07064B50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::uint8_t kUnixHost = 3;

// Little-endian, read from the highest byte down: the bytes 0x50 0x4B at `at` give 0x4B50. Nothing
// here checks bounds, so every caller first proves that the `width` bytes lie inside `bytes`.
std::uint64_t le(std::string_view bytes, std::uint64_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::uint64_t>(i)]);
  return value;
}
std::uint16_t le16(std::string_view b, std::uint64_t at) { return static_cast<std::uint16_t>(le(b, at, 2)); }
std::uint32_t le32(std::string_view b, std::uint64_t at) { return static_cast<std::uint32_t>(le(b, at, 4)); }
std::uint64_t le64(std::string_view b, std::uint64_t at) { return le(b, at, 8); }

// Whether `length` bytes from `at` lie within `size`.
bool within(std::uint64_t at, std::uint64_t length, std::uint64_t size) { return at <= size && length <= size - at; }

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Code points of the bytes 0x80 to 0xFF in code page 437, which a ZIP name
// without the UTF-8 flag is written in.
constexpr std::array<std::uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Encodes each high byte's code point as UTF-8. The table holds 16-bit values, so only two- and
// three-byte forms can occur: 0xE9 becomes 0xC3 0xA9, and 0x2591 becomes 0xE2 0x96 0x91. ASCII
// bytes pass through unchanged.
std::string from_cp437(std::string_view raw) {
  std::string text;
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text.push_back(c);
      continue;
    }
    const std::uint16_t cp = kCp437High[byte - 0x80];
    if (cp < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    } else {
      text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    }
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return text;
}

// Bytes that are already valid UTF-8, plain ASCII included, are kept as they are even without the
// flag. Only an unflagged name with invalid sequences is read as CP437.
std::expected<std::string, std::string> entry_name(std::string_view raw, std::uint16_t flags) {
  if (text::is_valid_utf8(raw)) return std::string(raw);
  if ((flags & kUtf8Flag) != 0) return fail("entry name flagged UTF-8 is not valid UTF-8");
  return from_cp437(raw);
}

// The ZIP64 extended information of a central-directory entry: the 64-bit
// values of the fields whose 32-bit form is all ones, in this order.
std::expected<void, std::string> apply_zip64_extra(std::string_view extra, ZipEntry& entry, bool size_ones,
                                                   bool compressed_ones, bool offset_ones) {
  // Walks the extra field as blocks of a 2-byte id and a 2-byte length. Fewer than 4 trailing
  // bytes end the walk unread.
  std::uint64_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = le16(extra, at);
    const std::uint16_t length = le16(extra, at + 2);
    if (!within(at + 4, length, extra.size())) return fail("entry extra field runs past its end");
    // Only the first 0x0001 block is used. It holds just the fields flagged as all ones, packed in
    // order: if only the compressed size is 0xFFFFFFFF, its first 8 bytes become
    // `compressed_size`. Any bytes after the needed fields are ignored.
    if (id == 0x0001) {
      std::uint64_t field = at + 4;
      const std::uint64_t end = at + 4 + length;
      for (auto [ones, target] :
           {std::pair{size_ones, &entry.uncompressed_size}, std::pair{compressed_ones, &entry.compressed_size},
            std::pair{offset_ones, &entry.local_header_offset}}) {
        if (!ones) continue;
        if (field + 8 > end) return fail("ZIP64 extra field is too short");
        *target = le64(extra, field);
        field += 8;
      }
      return {};
    }
    // The length was checked against the end above, so `at` never passes `extra.size()`.
    at += 4 + std::uint64_t{length};
  }
  // No ZIP64 block was found, yet some 32-bit field says its real value lives in one.
  if (size_ones || compressed_ones || offset_ones) return fail("ZIP64 extra field is missing");
  return {};
}

std::expected<ZipEntry, std::string> parse_entry(std::string_view archive, std::uint64_t at, std::uint64_t end,
                                                 std::uint64_t& next) {
  // The fixed 46 bytes must fit before the directory's end, not just before the archive's end, so
  // that an entry cannot run into the end records.
  if (!within(at, kCentralHeaderSize, end)) return fail("central directory entry cut short");
  if (le32(archive, at) != kCentralHeader) return fail("central directory entry has a bad signature");
  ZipEntry entry;
  // Reads the high byte of "version made by", which `unix_mode` compares with 3.
  entry.host = static_cast<std::uint8_t>(le16(archive, at + 4) >> 8);
  entry.flags = le16(archive, at + 8);
  entry.method = le16(archive, at + 10);
  entry.crc32 = le32(archive, at + 16);
  const std::uint32_t compressed = le32(archive, at + 20);
  const std::uint32_t size = le32(archive, at + 24);
  const std::uint16_t name_length = le16(archive, at + 28);
  const std::uint16_t extra_length = le16(archive, at + 30);
  const std::uint16_t comment_length = le16(archive, at + 32);
  entry.external_attributes = le32(archive, at + 38);
  const std::uint32_t offset = le32(archive, at + 42);
  // At most 3 × 0xFFFF, so the sum cannot overflow.
  const std::uint64_t variable = std::uint64_t{name_length} + extra_length + comment_length;
  if (!within(at + kCentralHeaderSize, variable, end)) return fail("central directory entry cut short");
  entry.compressed_size = compressed;
  entry.uncompressed_size = size;
  entry.local_header_offset = offset;
  // The extra field lies between the name and the comment.
  const std::string_view extra = archive.substr(at + kCentralHeaderSize + name_length, extra_length);
  constexpr std::uint32_t kOnes = 0xFFFFFFFF;
  if (auto applied = apply_zip64_extra(extra, entry, size == kOnes, compressed == kOnes, offset == kOnes); !applied) {
    return std::unexpected(applied.error());
  }
  auto name = entry_name(archive.substr(at + kCentralHeaderSize, name_length), entry.flags);
  if (!name) return std::unexpected(name.error());
  entry.name = std::move(*name);
  // Written only on success, so a caller may pass its own cursor both as `at` (a copy) and as
  // `next`.
  next = at + kCentralHeaderSize + variable;
  return entry;
}

// Where the end of central directory record starts: searched backwards
// from the end, over at most the longest comment.
std::expected<std::uint64_t, std::string> find_end_record(std::string_view archive) {
  if (archive.size() < kEndRecordSize) return fail("end of central directory record not found");
  // The record is 22 bytes and may be followed by a comment of up to 0xFFFF bytes. Candidates
  // therefore run from `last` down to 65535 bytes before it: for a 70000-byte archive, from 69978
  // down to 4443.
  const std::uint64_t last = archive.size() - kEndRecordSize;
  const std::uint64_t first = last > kMaxComment ? last - kMaxComment : 0;
  // Counts down from `last` to `first` inclusive without the unsigned index wrapping below zero.
  for (std::uint64_t at = last + 1; at-- > first;) {
    // A signature whose comment length would run past the archive is passed over, so matching
    // bytes inside a comment are not taken for the record.
    if (le32(archive, at) == kEndRecord && le16(archive, at + 20) <= archive.size() - at - kEndRecordSize) return at;
  }
  return fail("end of central directory record not found");
}

struct DirectoryPlace {
  std::uint64_t offset = 0, size = 0, count = 0;
};

std::expected<DirectoryPlace, std::string> find_directory(std::string_view archive) {
  auto end = find_end_record(archive);
  if (!end) return std::unexpected(end.error());
  // Offset, size and total entry count sit at +16, +12 and +10 of the end record. The count is the
  // total over all disks, not the count on this disk.
  DirectoryPlace place{le32(archive, *end + 16), le32(archive, *end + 12), le16(archive, *end + 10)};
  const bool disks = le16(archive, *end + 4) != 0 || le16(archive, *end + 6) != 0;
  // All ones in any of these fields means the real value lives only in the ZIP64 record.
  const bool needs_zip64 = place.count == 0xFFFF || place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF;
  // The locator, when present, is the 20 bytes just before the end record.
  const bool has_locator = *end >= kZip64LocatorSize && le32(archive, *end - kZip64LocatorSize) == kZip64Locator;
  if (!has_locator) {
    if (needs_zip64) return fail("ZIP64 end of central directory locator not found");
    if (disks) return fail("archives spanning several disks are not supported");
    return place;
  }
  // The locator's +8 holds the ZIP64 end record's offset from the archive's start. When a locator
  // exists, the ZIP64 values are used even if no 32-bit field was all ones.
  const std::uint64_t record = le64(archive, *end - kZip64LocatorSize + 8);
  if (!within(record, kZip64EndRecordSize, archive.size()) || le32(archive, record) != kZip64EndRecord) {
    return fail("ZIP64 end of central directory record not found");
  }
  if (le32(archive, record + 16) != 0 || le32(archive, record + 20) != 0) {
    return fail("archives spanning several disks are not supported");
  }
  // Total entry count, directory size and directory offset sit at +32, +40 and +48 of the ZIP64
  // record.
  return DirectoryPlace{le64(archive, record + 48), le64(archive, record + 40), le64(archive, record + 32)};
}

}  // namespace

std::optional<std::uint32_t> ZipEntry::unix_mode() const {
  const std::uint32_t mode = external_attributes >> 16;
  // A Unix-made entry whose high half is zero recorded no mode.
  if (host != kUnixHost || mode == 0) return std::nullopt;
  return mode;
}

std::expected<ZipCentralDirectory, std::string> ZipCentralDirectory::read(std::string_view archive) {
  auto place = find_directory(archive);
  if (!place) return std::unexpected(place.error());
  if (!within(place->offset, place->size, archive.size())) return fail("central directory lies outside the archive");
  const std::uint64_t end = place->offset + place->size;
  std::uint64_t at = place->offset;
  // Each entry takes at least 46 bytes, so even a count of 2^64-1 stops with "cut short" after at
  // most size/46 entries. The parsed entries are discarded; `next` parses them again.
  for (std::uint64_t i = 0; i < place->count; ++i) {
    auto entry = parse_entry(archive, at, end, at);
    if (!entry) return std::unexpected(entry.error());
  }
  return ZipCentralDirectory(archive, place->offset, end, place->count);
}

std::optional<ZipEntry> ZipCentralDirectory::next() {
  if (read_ == count_) return std::nullopt;
  // `read` parsed every entry already, so this parse cannot fail.
  auto entry = parse_entry(archive_, position_, end_, position_);
  if (!entry) return std::nullopt;
  ++read_;
  return std::move(*entry);
}

ZipEntryReader::ZipEntryReader(std::string_view data, std::uint32_t crc32, bool deflated)
    : data_(data), expected_crc_(crc32), stream_(deflated ? std::make_unique<z_stream_s>() : nullptr) {
  // zlib's initial CRC value, which each `read` extends over its output.
  crc_ = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
}

ZipEntryReader::~ZipEntryReader() {
  // `open` resets `stream_` when `inflateInit2` fails, so `inflateEnd` only ever sees a stream
  // that was initialised.
  if (stream_) inflateEnd(stream_.get());
}

std::expected<std::unique_ptr<ZipEntryReader>, std::string> ZipEntryReader::open(std::string_view archive,
                                                                                 const ZipEntry& entry) {
  if ((entry.flags & kEncryptedFlag) != 0) return fail("encrypted entries are not supported");
  if (entry.method != 0 && entry.method != 8) {
    return fail("compression method " + std::to_string(entry.method) + " is not supported");
  }
  const std::uint64_t at = entry.local_header_offset;
  if (!within(at, kLocalHeaderSize, archive.size()) || le32(archive, at) != kLocalHeader) {
    return fail("local file header not found");
  }
  // The local header's own name and extra lengths (+26, +28) fix where the data begins, since they
  // may differ from the central ones. The data size comes from the central entry.
  const std::uint64_t start = at + kLocalHeaderSize + le16(archive, at + 26) + le16(archive, at + 28);
  if (!within(start, entry.compressed_size, archive.size())) return fail("entry data runs past the archive");
  std::unique_ptr<ZipEntryReader> reader(
      new ZipEntryReader(archive.substr(start, entry.compressed_size), entry.crc32, entry.method == 8));
  if (reader->stream_) {
    // Negative window bits select raw deflate, with no zlib header or trailer, which is how ZIP
    // stores the data.
    if (const int status = inflateInit2(reader->stream_.get(), -MAX_WBITS); status != Z_OK) {
      reader->stream_.reset();
      return fail(std::string("deflate decoder failed to start: ") + zError(status));
    }
  }
  return reader;
}

std::expected<std::size_t, std::string> ZipEntryReader::finish() {
  // Set before the check, so a mismatch is reported once and later reads return 0.
  done_ = true;
  if (crc_ != expected_crc_) return fail("checksum mismatch");
  return 0;
}

std::expected<std::size_t, std::string> ZipEntryReader::read(std::span<char> buffer) {
  if (done_) return 0;
  // zlib counts in `uInt`, so a larger buffer is filled only up to that limit. An empty buffer
  // returns 0 without ending the entry.
  const std::size_t want = std::min<std::size_t>(buffer.size(), std::numeric_limits<uInt>::max());
  if (want == 0) return 0;
  std::size_t got = 0;
  if (!stream_) {
    got = std::min(want, data_.size());
    std::copy_n(data_.data(), got, buffer.data());
    data_.remove_prefix(got);
    // Stored data is exhausted: the end is reached and the CRC is checked.
    if (got == 0) return finish();
  } else {
    z_stream& stream = *stream_;
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(want);
    // Loops only until some output exists, so a call may return fewer bytes than the buffer holds.
    while (stream.avail_out == want) {
      if (stream.avail_in == 0) {
        // Input is handed to zlib in pieces of at most `uInt` bytes. `data_` keeps only the bytes
        // not yet handed over.
        const std::size_t step = std::min<std::size_t>(data_.size(), std::numeric_limits<uInt>::max());
        // zlib's `next_in` is not const, but inflate only reads through it.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data()));
        stream.avail_in = static_cast<uInt>(step);
        data_.remove_prefix(step);
      }
      const int status = inflate(&stream, Z_NO_FLUSH);
      // Any bytes after the deflate stream's end are never decoded. If the stream ended with no
      // new output, `got` is 0 and the CRC is checked.
      if (status == Z_STREAM_END) break;
      // zlib needs more input and none is left: the deflate data is cut short.
      if (status == Z_BUF_ERROR && stream.avail_in == 0 && data_.empty()) return fail("deflate data ends early");
      if (status != Z_OK && status != Z_BUF_ERROR) {
        return fail(std::string("deflate decode failed: ") + (stream.msg != nullptr ? stream.msg : zError(status)));
      }
    }
    got = want - stream.avail_out;
    // A later call after the stream ended yields nothing more, so it also ends here.
    if (got == 0) return finish();
  }
  crc_ =
      static_cast<std::uint32_t>(::crc32(crc_, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got)));
  return got;
}

}  // namespace launcher_core::archives
