#include "archives/tar_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

namespace launcher_core::archives {
namespace {

constexpr std::uint64_t kMaxExtensionRecord = std::uint64_t{1} << 20;
constexpr std::size_t kBlockSize = 512;
// Zeros after the first end block that every archive may carry, whatever
// the caller's bound: the second end block and the rest of a record of
// tar's default size (20 blocks).
constexpr std::uint64_t kDefaultRecord = 20 * kBlockSize;
constexpr char kSparseType = 'S';
constexpr char kHardLinkType = '1';
constexpr char kDirectoryType = '5';

// Header fields: offset and width.
struct Field {
  std::size_t offset, width;
};
constexpr Field kName{0, 100};
constexpr Field kSize{124, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeFlag = 156;
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kPrefix{345, 155};

std::string_view field(std::span<const char> block, Field f) {
  return std::string_view(block.data() + f.offset, f.width);
}

std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

bool is_ustar(std::span<const char> block) {
  return field(block, kMagic) == std::string_view("ustar\0", 6) && field(block, kVersion) == "00";
}

bool is_gnu(std::span<const char> block) {
  return field(block, kMagic) == "ustar " && field(block, kVersion) == std::string_view(" \0", 2);
}

std::expected<std::uint64_t, std::string> parse_octal(std::string_view text, std::string_view what) {
  text = up_to_nul(text);
  while (!text.empty() && (text.front() == ' ')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(fmt::format("numeric field {} is not a number", what));
  }
  return value;
}

// An octal number, or a big-endian binary one when the first byte has its
// high bit set (base-256, for sizes of 8 GiB and more).
std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
  const auto first = static_cast<unsigned char>(text[0]);
  if ((first & 0x80) == 0) return parse_octal(text, what);
  if (first != 0x80) return std::unexpected(fmt::format("numeric field {} is out of range", what));
  std::uint64_t value = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (value >> 56 != 0) return std::unexpected(fmt::format("numeric field {} is out of range", what));
    value = (value << 8) | static_cast<unsigned char>(text[i]);
  }
  return value;
}

// The stored checksum equals the sum of the header's bytes with the
// checksum field read as spaces, counted unsigned (or signed, as some old
// writers did).
std::expected<void, std::string> check_checksum(std::span<const char> block) {
  auto stored = parse_octal(field(block, kChecksum), "checksum");
  if (!stored) return std::unexpected(stored.error());
  std::int64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    const bool in_checksum = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.width;
    const char c = in_checksum ? ' ' : block[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  const auto want = static_cast<std::int64_t>(*stored);
  if (want != unsigned_sum && want != signed_sum) return std::unexpected(std::string("header checksum mismatch"));
  return {};
}

std::string header_path(std::span<const char> block) {
  std::string name(up_to_nul(field(block, kName)));
  if (!is_ustar(block)) return name;
  const std::string_view prefix = up_to_nul(field(block, kPrefix));
  return prefix.empty() ? name : std::string(prefix) + "/" + name;
}

// The records of a pax extended header: "<length> <key>=<value>\n" each,
// the length counting the whole record.
struct PaxValues {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
  // Keys "GNU.sparse.*" make the member a sparse file whose data is a map
  // and the pieces it places; "GNU.sparse.name" is then its real name (the
  // path is a made-up "GNUSparseFile.<pid>/..." one).
  bool sparse = false;
  std::optional<std::string> sparse_name;
};

std::expected<PaxValues, std::string> parse_pax(std::string_view records) {
  PaxValues values;
  while (!records.empty()) {
    const std::size_t space = records.find(' ');
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(records.data(), records.data() + std::min(space, records.size()), length);
    if (space == std::string_view::npos || error != std::errc() || end != records.data() + space ||
        length <= space + 1 || length > records.size() || records[length - 1] != '\n') {
      return std::unexpected(std::string("malformed pax extended header"));
    }
    const std::string_view record = records.substr(space + 1, length - space - 2);
    records.remove_prefix(length);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) return std::unexpected(std::string("malformed pax extended header"));
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key.starts_with("GNU.sparse.")) values.sparse = true;
    if (key == "path") {
      values.path = std::string(value);
    } else if (key == "GNU.sparse.name") {
      values.sparse_name = std::string(value);
    } else if (key == "size") {
      std::uint64_t size = 0;
      auto [size_end, size_error] = std::from_chars(value.data(), value.data() + value.size(), size);
      if (value.empty() || size_error != std::errc() || size_end != value.data() + value.size()) {
        return std::unexpected(std::string("pax size is not a number"));
      }
      values.size = size;
    }
  }
  return values;
}

std::uint64_t padding_after(std::uint64_t size) { return (kBlockSize - size % kBlockSize) % kBlockSize; }

// What follows the end of an archive where the first byte that is not a
// zero lies at `data` in `piece`, which starts at `offset` of the tar
// stream on a block boundary: a whole block there whose checksum verifies
// is another archive's header.
std::string after_the_end(std::span<const char> piece, std::size_t data, std::uint64_t offset) {
  const std::size_t block = data - data % kBlockSize;
  if (block + kBlockSize <= piece.size() && check_checksum(piece.subspan(block, kBlockSize))) {
    return fmt::format(
        "data after the end of the archive: another archive's header at byte {} of the tar stream "
        "(archives joined end to end are refused: make one archive of all the files)",
        offset + block);
  }
  return fmt::format(
      "data after the end of the archive: non-zero bytes at byte {} of the tar stream (only zeros may follow the "
      "end)",
      offset + data);
}

}  // namespace

std::expected<std::size_t, std::string> TarReader::CountedSource::read(std::span<char> buffer) {
  auto got = source_.read(buffer);
  if (got) offset_ += *got;
  return got;
}

std::expected<void, std::string> TarReader::skip(std::uint64_t count) {
  std::array<char, 16 * 1024> scratch;
  while (count > 0) {
    auto got = source_.read(std::span<char>(scratch).first(std::min<std::uint64_t>(count, scratch.size())));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(std::string("unexpected end of archive"));
    count -= *got;
  }
  return {};
}

std::expected<std::string, std::string> TarReader::read_record(std::uint64_t size) {
  if (size > kMaxExtensionRecord) {
    return std::unexpected(
        fmt::format("extension record of {} bytes exceeds the {} byte bound", size, kMaxExtensionRecord));
  }
  std::string record(size, '\0');
  auto got = read_full(source_, record);
  if (!got) return std::unexpected(got.error());
  if (*got != size) return std::unexpected(std::string("unexpected end of archive in an extension record"));
  if (auto skipped = skip(padding_after(size)); !skipped) return std::unexpected(skipped.error());
  return record;
}

std::expected<void, std::string> TarReader::finish(std::uint64_t end, std::uint64_t end_padding) {
  const std::uint64_t bound =
      end_padding > kAnyEndPadding - kDefaultRecord ? kAnyEndPadding : end_padding + kDefaultRecord;
  // Read a piece at a time, however long the padding: whole blocks, so
  // that a header after the end starts on a block of a piece.
  std::array<char, 32 * kBlockSize> piece;
  std::uint64_t padding = 0;
  for (;;) {
    const std::uint64_t offset = source_.offset();
    auto got = read_full(source_, piece);
    if (!got) return std::unexpected(got.error());
    const std::span<const char> bytes(piece.data(), *got);
    const auto data = std::find_if(bytes.begin(), bytes.end(), [](char c) { return c != 0; });
    if (data != bytes.end()) {
      return std::unexpected(after_the_end(bytes, static_cast<std::size_t>(data - bytes.begin()), offset));
    }
    padding += *got;
    if (padding > bound) {
      return std::unexpected(
          fmt::format("more than {} bytes of zeros follow the end of the archive at byte {} of the tar stream, past "
                      "the limit on what is read",
                      bound, end));
    }
    if (*got < piece.size()) break;
  }
  finished_ = true;
  return {};
}

std::expected<std::optional<TarMember>, std::string> TarReader::next(std::uint64_t end_padding) {
  if (refused_) return std::unexpected(*refused_);
  if (finished_) return std::nullopt;
  if (ended_) return std::unexpected(std::string("unexpected end of archive"));
  if (auto skipped = skip(remaining_ + padding_); !skipped) return std::unexpected(skipped.error());
  remaining_ = padding_ = 0;

  std::optional<std::string> long_name;
  bool long_link = false;
  std::optional<PaxValues> pax;
  for (;;) {
    const std::uint64_t at = source_.offset();
    Block block;
    auto got = read_full(source_, block);
    if (!got) return std::unexpected(got.error());
    const bool extensions = long_name || long_link || pax;
    const bool zeros = *got == kBlockSize && std::all_of(block.begin(), block.end(), [](char c) { return c == 0; });
    if (*got == 0 || zeros) {
      if (extensions) return std::unexpected(std::string("extension records with no member after them"));
      if (auto finished = finish(at, end_padding); !finished) return std::unexpected(finished.error());
      return std::nullopt;
    }
    if (*got != kBlockSize) return std::unexpected(std::string("unexpected end of archive in a header"));
    if (auto checked = check_checksum(block); !checked) return std::unexpected(checked.error());
    auto size = parse_number(field(block, kSize), "size");
    if (!size) return std::unexpected(size.error());
    const char type = block[kTypeFlag];
    const bool recognised = is_ustar(block) || is_gnu(block);
    if (recognised && (type == 'L' || type == 'K' || type == 'x')) {
      auto record = read_record(*size);
      if (!record) return std::unexpected(record.error());
      if (type == 'L') {
        if (long_name) return std::unexpected(std::string("two long name records for one member"));
        // The name is written with a terminating NUL.
        if (record->ends_with('\0')) record->pop_back();
        long_name = std::move(*record);
      } else if (type == 'K') {
        if (long_link) return std::unexpected(std::string("two long link records for one member"));
        long_link = true;
      } else {
        if (pax) return std::unexpected(std::string("two pax extended headers for one member"));
        auto values = parse_pax(*record);
        if (!values) return std::unexpected(values.error());
        pax = std::move(*values);
      }
      continue;
    }
    TarMember member;
    member.type_flag = type;
    const bool pax_size = pax && pax->size;
    if (type == kDirectoryType || (type == kHardLinkType && !pax_size)) {
      // A directory's size is what the writer's disk said of it, a hard
      // link's size field that of the file it links to: GNU tar and Python
      // read no data after these headers (bsdtar reads none for their size
      // fields, but takes a directory's pax size for data), and taking the
      // size for data would skip the next member's header as data.
      member.size = 0;
    } else {
      member.size = pax_size ? *pax->size : *size;
    }
    if (pax && pax->sparse_name) {
      member.path = std::move(*pax->sparse_name);
    } else if (long_name) {
      member.path = std::move(*long_name);
    } else if (pax && pax->path) {
      member.path = std::move(*pax->path);
    } else {
      member.path = header_path(block);
    }
    if (type == kSparseType || (pax && pax->sparse)) {
      // Neither its map nor its pieces are a file's bytes, and a GNU
      // sparse header may be followed by more blocks of its map that its
      // size does not count: nothing is read past this header.
      member.type_flag = kSparseType;
      refused_ = fmt::format("sparse member '{}' is not read", member.path);
      return member;
    }
    remaining_ = member.size;
    padding_ = padding_after(member.size);
    return member;
  }
}

std::expected<std::size_t, std::string> TarReader::read(std::span<char> buffer) {
  if (refused_) return std::unexpected(*refused_);
  if (remaining_ == 0 || ended_) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
  auto got = source_.read(buffer.first(want));
  if (!got) return got;
  if (*got == 0) ended_ = true;
  remaining_ -= *got;
  return got;
}

std::string tar_type_name(char flag) {
  switch (flag) {
    case '1':
      return "Link";
    case '2':
      return "Symlink";
    case '3':
      return "Char";
    case '4':
      return "Block";
    case '6':
      return "Fifo";
    case '7':
      return "Continuous";
    case 'L':
      return "GNULongName";
    case 'K':
      return "GNULongLink";
    case 'S':
      return "GNUSparse";
    case 'g':
      return "XGlobalHeader";
    case 'x':
      return "XHeader";
    default:
      return fmt::format("__Nonexhaustive({})", static_cast<unsigned>(static_cast<unsigned char>(flag)));
  }
}

}  // namespace launcher_core::archives
