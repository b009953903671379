#pragma once
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <expected>
#include <string_view>

#include "ipc/deadline.hpp"
#include "ipc/transport_error.hpp"

namespace launcher_core::ipc {

inline constexpr std::chrono::nanoseconds kLineWriteTimeout = std::chrono::seconds{5};

[[nodiscard]] CoreError write_timed_out(std::chrono::nanoseconds timeout);
[[nodiscard]] CoreError write_failed(const std::string& reason);

// Writes `line` (which already ends in "\n") completely within `timeout`:
// partial writes are continued. A slow peer ends in IpcError "IPC write
// timed out after 5s; peer treated as disconnected", a broken one in "IPC
// write failed: <reason>". The line may be partly written when either
// happens.
template <class Stream>
asio::awaitable<std::expected<void, CoreError>> ipc_write_line_timed(
    Stream& stream, std::string_view line, std::chrono::nanoseconds timeout = kLineWriteTimeout) {
  auto write_all = [&]() -> asio::awaitable<std::tuple<asio::error_code, std::size_t>> {
    co_return co_await asio::async_write(stream, asio::buffer(line.data(), line.size()),
                                         asio::experimental::as_tuple(asio::use_awaitable));
  };
  auto outcome = co_await within(timeout, write_all());
  if (!outcome) co_return std::unexpected(write_timed_out(timeout));
  auto [ec, written] = *outcome;
  if (ec) co_return std::unexpected(write_failed(ec.message()));
  if (written != line.size()) co_return std::unexpected(write_failed("write accepted no bytes"));
  co_return std::expected<void, CoreError>{};
}

}  // namespace launcher_core::ipc
