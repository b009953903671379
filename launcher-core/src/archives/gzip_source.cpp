#include "archives/gzip_source.hpp"

#include <zlib.h>

#include <limits>

namespace launcher_core::archives {
namespace {

std::string gzip_failed(const z_stream& stream, int code) {
  const char* text = stream.msg != nullptr ? stream.msg : zError(code);
  return std::string("gzip decode failed: ") + (text != nullptr ? text : "unknown error");
}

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

std::expected<std::size_t, std::string> GzipSource::read(std::span<char> buffer) {
  z_stream& stream = *stream_;
  const std::size_t want = std::min<std::size_t>(buffer.size(), std::numeric_limits<uInt>::max());
  if (want == 0) return 0;
  stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
  stream.avail_out = static_cast<uInt>(want);
  // The buffer is filled whole (unless the member ends), so a member's
  // bytes reach its file in as few writes as the copy buffer allows.
  while (!finished_ && stream.avail_out > 0) {
    if (stream.avail_in == 0 && !input_ended_) {
      auto got = input_.read(buffer_);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) input_ended_ = true;
      stream.next_in = reinterpret_cast<Bytef*>(buffer_.data());
      stream.avail_in = static_cast<uInt>(*got);
    }
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      finished_ = true;
    } else if (status == Z_BUF_ERROR) {
      if (input_ended_ && stream.avail_in == 0)
        return std::unexpected(std::string("gzip decode failed: unexpected end of stream"));
    } else if (status != Z_OK) {
      return std::unexpected(gzip_failed(stream, status));
    }
  }
  return want - stream.avail_out;
}

}  // namespace launcher_core::archives
