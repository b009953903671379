#pragma once
// zlib streams for the patch engine: a raw or wrapped inflater and deflater
// that end themselves, and the text of a zlib failure. Only this module's
// files include it.
#include <zlib.h>

#include <string>

namespace launcher_core::patch::internal {

// The decoder's or encoder's own text for a failure `code` of `stream`.
inline std::string zlib_text(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  const char* text = zError(code);
  return text != nullptr ? text : "unknown zlib error";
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
