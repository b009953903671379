#pragma once
#include <array>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "archives/byte_source.hpp"

struct z_stream_s;

namespace launcher_core::archives {

// The decoded bytes of a gzip file read from `input` through a 32 KiB
// buffer: every member in turn, as `gzip -d` reads a file made by `cat
// a.gz b.gz`, each member's trailer checked. After the last member only
// zero bytes may follow (padding, which `gzip -d` passes over without a
// word); anything else there ("gzip decode failed: trailing data after
// the last member") is refused where `gzip -d` warns that it ignored it,
// so that no archive is taken for whole with bytes of it dropped.
// Compressed input that ends inside a member, its header or its magic
// included, is a failure ("gzip decode failed: unexpected end of stream"),
// as is corrupt data ("gzip decode failed: {the decoder's text}").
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

  // Keeps the compressed bytes not yet decoded and reads more after them.
  [[nodiscard]] std::expected<void, std::string> refill();
  // After a member's end: whether another member starts, the decoder
  // reset for it; false once nothing but zeros is left.
  [[nodiscard]] std::expected<bool, std::string> another_member();

  static constexpr std::size_t kInputBytes = 32 * 1024;
  ByteSource& input_;
  std::unique_ptr<z_stream_s> stream_;
  std::array<char, kInputBytes> buffer_{};
  bool input_ended_ = false;
  bool member_ended_ = false;  // a member's trailer was read; what follows it not yet
  bool finished_ = false;
};

}  // namespace launcher_core::archives
