#pragma once
#include <array>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "archives/byte_source.hpp"

struct z_stream_s;

namespace launcher_core::archives {

// The decoded bytes of one gzip member read from `input` through a 32 KiB
// buffer; the stream ends with that member, and whatever follows it in
// the input is never read. Compressed input that ends before the member
// does is a failure ("gzip decode failed: unexpected end of stream"), as
// is corrupt data ("gzip decode failed: {the decoder's text}").
class GzipSource final : public ByteSource {
 public:
  // The decoder's state is allocated here; a failure is the decoder's text.
  [[nodiscard]] static std::expected<std::unique_ptr<GzipSource>, std::string> open(ByteSource& input);
  ~GzipSource() override;
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<char> buffer) override;

 private:
  explicit GzipSource(ByteSource& input);

  static constexpr std::size_t kInputBytes = 32 * 1024;
  ByteSource& input_;
  std::unique_ptr<z_stream_s> stream_;
  std::array<char, kInputBytes> buffer_{};
  bool input_ended_ = false;
  bool finished_ = false;
};

}  // namespace launcher_core::archives
