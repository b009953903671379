#pragma once
// zlib streams for the patch engine: a raw or wrapped inflater and deflater
// that end themselves, the text of a zlib failure, and the feeding of a
// stream's input and output. Only this module's files include it.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "patch/byte_buffer.hpp"

namespace launcher_core::patch::internal {

// The decoder's or encoder's own text for a failure `code` of `stream`.
inline std::string zlib_text(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  const char* text = zError(code);
  return text != nullptr ? text : "unknown zlib error";
}

// Once `stream` has taken all its input, points it at the next piece of
// `input`: at most `piece` bytes from `fed` on (zlib counts its input in
// 32-bit units), added to `fed`.
inline void feed_input(z_stream& stream, std::string_view input, std::size_t& fed, std::size_t piece) {
  if (stream.avail_in != 0 || fed == input.size()) return;
  const std::size_t step = std::min(piece, input.size() - fed);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + fed));
  stream.avail_in = static_cast<uInt>(step);
  fed += step;
}

// Points `stream`'s output at fresh room at the end of `output`, and
// returns its size: `step` bytes, or one byte past `left` when less than
// `step` is left. That one byte tells that a bound was passed, so no more
// than it is ever produced beyond the bound.
inline std::size_t give_output_room(z_stream& stream, ByteBuffer& output, std::uint64_t left, std::size_t step) {
  const std::size_t room = left >= step ? step : static_cast<std::size_t>(left) + 1;
  output.reserve_more(room);
  stream.next_out = output.tail();
  stream.avail_out = static_cast<uInt>(room);
  return room;
}

// An inflater with the given window bits (negative: raw deflate; 16 + 15:
// gzip). `status` is the result of the initialisation.
class Inflater {
 public:
  explicit Inflater(int window_bits) { status_ = inflateInit2(&stream_, window_bits); }
  ~Inflater() {
    if (status_ == Z_OK) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  [[nodiscard]] int status() const { return status_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  int status_ = Z_STREAM_ERROR;
};

// A deflater with the given level, window bits (negative: raw deflate),
// memory level 8 and the default strategy.
class Deflater {
 public:
  Deflater(int level, int window_bits) {
    status_ = deflateInit2(&stream_, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  }
  ~Deflater() {
    if (status_ == Z_OK) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  [[nodiscard]] int status() const { return status_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  int status_ = Z_STREAM_ERROR;
};

}  // namespace launcher_core::patch::internal
