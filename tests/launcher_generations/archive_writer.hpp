#pragma once
// Payload archives written by the tests themselves, byte by byte, so that
// a case can say exactly what a hostile archive holds: names no tool
// writes, links, devices, sizes that lie, streams cut short.
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace payload_test {

// A ustar stream: one 512-byte header per member, its data padded to the
// next block, two zero blocks at the end.
class TarWriter {
 public:
  // A member of type `type` whose header declares `declared` bytes
  // (`data`'s size unless given) and which carries `data`.
  TarWriter& member(std::string_view name, char type, std::string data = {},
                    std::optional<std::uint64_t> declared = std::nullopt) {
    if (name.size() > 100) throw std::invalid_argument("ustar name over 100 bytes");
    std::string header(512, '\0');
    name.copy(header.data(), name.size());
    put(header, 100, fmt::format("{:07o}", 0755));
    put(header, 108, "0000000");
    put(header, 116, "0000000");
    put(header, 124, fmt::format("{:011o}", declared.value_or(data.size())));
    put(header, 136, "00000000000");
    header[156] = type;
    if (type == '1' || type == '2') put(header, 157, "target");
    put(header, 257,
        std::string_view("ustar\0"
                         "00",
                         8));
    std::fill_n(header.begin() + 148, 8, ' ');
    unsigned sum = 0;
    for (char c : header) sum += static_cast<unsigned char>(c);
    put(header, 148, fmt::format("{:06o}", sum));
    header[154] = '\0';
    bytes_ += header;
    bytes_ += data;
    bytes_.append((512 - data.size() % 512) % 512, '\0');
    return *this;
  }
  TarWriter& file(std::string_view name, std::string data) { return member(name, '0', std::move(data)); }
  TarWriter& directory(std::string_view name) { return member(name, '5'); }

  // The stream with its end blocks.
  [[nodiscard]] std::string bytes() const { return bytes_ + std::string(1024, '\0'); }
  // The stream as written so far, without end blocks.
  [[nodiscard]] const std::string& unfinished() const { return bytes_; }

 private:
  static void put(std::string& header, std::size_t at, std::string_view text) {
    text.copy(header.data() + at, text.size());
  }
  std::string bytes_;
};

// `plain` as one gzip member.
inline std::string gzip(std::string_view plain) {
  z_stream s{};
  if (deflateInit2(&s, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&s, plain.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  s.avail_in = static_cast<uInt>(plain.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

// A ZIP archive of stored entries.
class ZipWriter {
 public:
  // An entry named `name` as stored, holding `data`; with a Unix mode the
  // entry says it was made on Unix and records the mode. `corrupt_crc`
  // records a checksum the data does not have.
  ZipWriter& entry(std::string_view name, std::string_view data, std::optional<std::uint32_t> unix_mode = std::nullopt,
                   bool corrupt_crc = false) {
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    if (corrupt_crc) crc ^= 1;
    const auto offset = static_cast<std::uint32_t>(local_.size());
    le32(local_, 0x04034b50);
    le16(local_, 20);
    le16(local_, 0);  // flags
    le16(local_, 0);  // stored
    le16(local_, 0);
    le16(local_, 0x21);
    le32(local_, crc);
    le32(local_, static_cast<std::uint32_t>(data.size()));
    le32(local_, static_cast<std::uint32_t>(data.size()));
    le16(local_, static_cast<std::uint16_t>(name.size()));
    le16(local_, 0);
    local_ += name;
    local_ += data;

    le32(central_, 0x02014b50);
    le16(central_, static_cast<std::uint16_t>((unix_mode ? 3 << 8 : 0) | 20));
    le16(central_, 20);
    le16(central_, 0);
    le16(central_, 0);
    le16(central_, 0);
    le16(central_, 0x21);
    le32(central_, crc);
    le32(central_, static_cast<std::uint32_t>(data.size()));
    le32(central_, static_cast<std::uint32_t>(data.size()));
    le16(central_, static_cast<std::uint16_t>(name.size()));
    le16(central_, 0);
    le16(central_, 0);
    le16(central_, 0);
    le16(central_, 0);
    le32(central_, unix_mode ? *unix_mode << 16 : 0);
    le32(central_, offset);
    central_ += name;
    ++count_;
    return *this;
  }

  [[nodiscard]] std::string bytes() const {
    std::string out = local_ + central_;
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    le16(out, count_);
    le16(out, count_);
    le32(out, static_cast<std::uint32_t>(central_.size()));
    le32(out, static_cast<std::uint32_t>(local_.size()));
    le16(out, 0);
    return out;
  }

 private:
  static void le16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  }
  static void le32(std::string& out, std::uint32_t v) {
    le16(out, static_cast<std::uint16_t>(v & 0xffff));
    le16(out, static_cast<std::uint16_t>(v >> 16));
  }
  std::string local_;
  std::string central_;
  std::uint16_t count_ = 0;
};

}  // namespace payload_test
