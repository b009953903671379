#pragma once
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

// Streams of bytes that the archive readers pull from: an open file, bytes
// in memory, a gzip decoder over another stream. Failures are the text of
// whoever failed (the file layer, the decoder), for the unpacking to put
// into its own message.
namespace launcher_core::archives {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // At most `buffer.size()` bytes; 0 only at the end of the stream.
  [[nodiscard]] virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

// Reads `buffer.size()` bytes unless the stream ends first; how many came.
[[nodiscard]] std::expected<std::size_t, std::string> read_full(ByteSource& source, std::span<char> buffer);

// An open file from its current offset; an interrupted read is retried.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(platform::OpenFile& file) : file_(file) {}
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<char> buffer) override;

 private:
  platform::OpenFile& file_;
};

// Bytes held by the caller, who keeps them alive.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<char> buffer) override;

 private:
  std::string_view bytes_;
};

}  // namespace launcher_core::archives
