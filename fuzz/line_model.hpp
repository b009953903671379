#pragma once
// What the line readers must deliver for a given byte stream, worked out
// from the whole stream at once rather than chunk by chunk as the readers
// do. The fuzz targets compare the two, so a chunk boundary that changes a
// result is a finding.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/line_reader.hpp"

namespace fuzz_line {

namespace ipc = launcher_core::ipc;
using launcher_core::protocol::CoreError;

enum class End { eof, reset };

// The text of the connection error the stream ends with in `End::reset`.
inline CoreError reset_error() { return ipc::io_error(asio::error_code(asio::error::connection_reset).message()); }

// Well-formed UTF-8 by the table of well-formed byte sequences of the
// Unicode standard (its Table 3-7), with the decoder texts of the frame
// check: the index of the sequence and how many of its bytes were valid.
inline std::optional<std::string> utf8_error(std::string_view s) {
  struct Row {
    std::uint8_t lead_lo, lead_hi, width, second_lo, second_hi;
  };
  static constexpr Row rows[] = {
      {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
      {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
      {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<std::uint8_t>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const Row* row = nullptr;
    for (const Row& r : rows)
      if (r.lead_lo <= lead && lead <= r.lead_hi) row = &r;
    if (!row) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    for (std::size_t k = 1; k < row->width; ++k) {
      if (i + k >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto b = static_cast<std::uint8_t>(s[i + k]);
      const std::uint8_t lo = k == 1 ? row->second_lo : 0x80;
      const std::uint8_t hi = k == 1 ? row->second_hi : 0xBF;
      if (b < lo || b > hi) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += row->width;
  }
  return std::nullopt;
}

// The owner's frames: every read until the end of the stream or an I/O
// failure. A frame of more than `limit` bytes fails on its byte limit + 1,
// and reading goes on right after that byte.
inline std::vector<ipc::LineResult> owner_frames(std::string_view bytes, std::size_t limit, End end) {
  std::vector<ipc::LineResult> out;
  auto frame = [&](const std::string& f) {
    if (auto bad = utf8_error(f))
      out.emplace_back(std::unexpected(ipc::frame_not_utf8(*bad)));
    else
      out.emplace_back(std::optional<std::string>(f));
  };
  std::string current;
  for (char c : bytes) {
    if (c == '\n') {
      frame(current);
      current.clear();
      continue;
    }
    current.push_back(c);
    if (current.size() > limit) {
      out.emplace_back(std::unexpected(ipc::frame_too_large(limit)));
      current.clear();
    }
  }
  if (end == End::reset) {
    out.emplace_back(std::unexpected(reset_error()));
    return out;
  }
  if (!current.empty()) frame(current);
  out.emplace_back(std::optional<std::string>());
  return out;
}

// The client's lines: every read until the end of the stream, an I/O
// failure or the first line that is too long. With a bound `max` (none
// when it is SIZE_MAX), a line of more than `max` bytes after its
// terminator is removed is too long; an unterminated last line keeps a
// carriage return it ends with.
struct ClientRead {
  std::optional<ipc::ClientLine> line;
  std::optional<CoreError> error;
};

inline std::vector<ClientRead> client_lines(std::string_view bytes, std::size_t max, End end) {
  const bool bounded = max != SIZE_MAX;
  std::vector<ClientRead> out;
  auto too_long = [&] {
    out.push_back({ipc::ClientLine{ipc::ClientLine::Kind::too_long, {}}, {}});
    return out;
  };
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lf = bytes.find('\n', pos);
    if (lf != std::string_view::npos) {
      std::string_view line = bytes.substr(pos, lf - pos);
      pos = lf + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (bounded && line.size() > max) return too_long();
      out.push_back({ipc::ClientLine{ipc::ClientLine::Kind::line, std::string(line)}, {}});
      continue;
    }
    const std::string_view last = bytes.substr(pos);
    // The reader stops a line one byte past the bound (room for a carriage
    // return) as soon as that byte is not one, before it waits for more.
    if (bounded && max < SIZE_MAX - 1 && (last.size() > max + 1 || (last.size() == max + 1 && last.back() != '\r'))) {
      return too_long();
    }
    if (end == End::reset) {
      out.push_back({{}, reset_error()});
      return out;
    }
    if (last.empty()) {
      out.push_back({ipc::ClientLine{ipc::ClientLine::Kind::end_of_stream, {}}, {}});
      return out;
    }
    if (bounded && last.size() > max) return too_long();
    out.push_back({ipc::ClientLine{ipc::ClientLine::Kind::line, std::string(last)}, {}});
    pos = bytes.size();
  }
}

}  // namespace fuzz_line
