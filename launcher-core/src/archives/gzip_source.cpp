#include "archives/gzip_source.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace launcher_core::archives {
namespace {

std::string gzip_failed(const z_stream& stream, int code) {
  const char* text = stream.msg != nullptr ? stream.msg : zError(code);
  return std::string("gzip decode failed: ") + (text != nullptr ? text : "unknown error");
}

std::string cut_short() { return "gzip decode failed: unexpected end of stream"; }

constexpr unsigned char kGzipMagic[] = {0x1F, 0x8B};

}  // namespace

GzipSource::GzipSource(ByteSource& input) : input_(input), stream_(std::make_unique<z_stream_s>()) {}

GzipSource::~GzipSource() { inflateEnd(stream_.get()); }

std::expected<std::unique_ptr<GzipSource>, std::string> GzipSource::open(ByteSource& input) {
  std::unique_ptr<GzipSource> source(new GzipSource(input));
  if (const int status = inflateInit2(source->stream_.get(), 16 + MAX_WBITS); status != Z_OK) {
    // inflateEnd on a stream that never started is harmless.
    return std::unexpected(gzip_failed(*source->stream_, status));
  }
  return source;
}

std::expected<void, std::string> GzipSource::refill() {
  z_stream& stream = *stream_;
  const std::size_t kept = stream.avail_in;
  if (kept > 0) std::memmove(buffer_.data(), stream.next_in, kept);
  auto got = input_.read(std::span<char>(buffer_).subspan(kept));
  if (!got) return std::unexpected(got.error());
  if (*got == 0) input_ended_ = true;
  stream.next_in = reinterpret_cast<Bytef*>(buffer_.data());
  stream.avail_in = static_cast<uInt>(kept + *got);
  return {};
}

std::expected<bool, std::string> GzipSource::another_member() {
  z_stream& stream = *stream_;
  const auto not_a_member = [] {
    return std::unexpected(std::string("gzip decode failed: trailing data after the last member"));
  };
  // Zeros after a member are padding, however many, when nothing but the
  // end of the input follows them; a member never starts with a zero.
  bool padded = false;
  for (;;) {
    const Bytef* at = stream.next_in;
    const Bytef* data = std::find_if(at, at + stream.avail_in, [](Bytef b) { return b != 0; });
    padded = padded || data != at;
    stream.avail_in -= static_cast<uInt>(data - at);
    stream.next_in += data - at;
    if (stream.avail_in > 0 && padded) return not_a_member();
    if (stream.avail_in >= sizeof kGzipMagic || input_ended_) break;
    if (auto filled = refill(); !filled) return std::unexpected(filled.error());
  }
  if (stream.avail_in == 0) return false;
  const std::size_t seen = std::min<std::size_t>(stream.avail_in, sizeof kGzipMagic);
  if (std::memcmp(stream.next_in, kGzipMagic, seen) != 0) return not_a_member();
  if (seen < sizeof kGzipMagic) return std::unexpected(cut_short());
  if (const int status = inflateReset(&stream); status != Z_OK) return std::unexpected(gzip_failed(stream, status));
  return true;
}

std::expected<std::size_t, std::string> GzipSource::read(std::span<char> buffer) {
  z_stream& stream = *stream_;
  const std::size_t want = std::min<std::size_t>(buffer.size(), std::numeric_limits<uInt>::max());
  if (want == 0) return 0;
  stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
  stream.avail_out = static_cast<uInt>(want);
  // The buffer is filled whole (unless a member or the file ends), so a member's
  // bytes reach its file in as few writes as the copy buffer allows.
  while (!finished_ && stream.avail_out > 0) {
    if (member_ended_) {
      // A member's last bytes are handed out before what follows it is
      // looked at.
      if (stream.avail_out != want) break;
      auto more = another_member();
      if (!more) return std::unexpected(more.error());
      finished_ = !*more;
      member_ended_ = false;
      continue;
    }
    if (stream.avail_in == 0 && !input_ended_) {
      if (auto filled = refill(); !filled) return std::unexpected(filled.error());
    }
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      member_ended_ = true;
    } else if (status == Z_BUF_ERROR) {
      if (input_ended_ && stream.avail_in == 0) return std::unexpected(cut_short());
    } else if (status != Z_OK) {
      return std::unexpected(gzip_failed(stream, status));
    }
  }
  return want - stream.avail_out;
}

}  // namespace launcher_core::archives
