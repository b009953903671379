#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace launcher_core::ipc {

// The receive buffer of one connection and the byte-level rules of its line
// framing, apart from the socket so they can be reasoned about (and tested)
// on their own. Bytes that arrive after a line feed stay here for the next
// line.
class LineBuffer {
 public:
  static constexpr std::size_t kCapacity = 8192;

  enum class Scan {
    complete,    // a line feed was consumed; `line` holds the bytes before it
    need_more,   // the buffer is empty and the line goes on
    over_limit,  // the line passed `limit` bytes: exactly limit + 1 of its
                 // bytes were consumed and `line` is cleared
  };

  // Moves the bytes of the current line into `line` (which holds what
  // earlier calls gathered), consuming the line feed but not storing it.
  // With a limit, a line is refused on the very byte that crosses it, so it
  // never occupies more than limit + 1 bytes, line feed or not.
  Scan take_line(std::string& line, std::optional<std::size_t> limit);

  // Where to receive into; only valid when the buffer is empty.
  [[nodiscard]] std::span<char> receive_area();
  void received(std::size_t count);
  [[nodiscard]] bool empty() const { return begin_ == end_; }

 private:
  std::array<char, kCapacity> bytes_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace launcher_core::ipc
