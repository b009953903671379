#pragma once
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace launcher_core::async {

// Runs `root` to completion on the calling thread and returns its value.
// The root coroutine and every continuation of it run here, on a private
// single-threaded context; work it spawns onto the runtime's executor runs
// on the workers. The error is the message of an exception that escaped
// `root`, or a note that it was dropped without finishing.
template <class T>
[[nodiscard]] std::expected<T, std::string> block_on(asio::awaitable<T> root) {
  asio::io_context here(1);
  std::optional<std::expected<T, std::string>> outcome;
  auto describe = [](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return std::string(e.what());
    } catch (...) {
      return std::string("unknown exception");
    }
  };
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(here, std::move(root), [&](std::exception_ptr error) {
      if (error)
        outcome.emplace(std::unexpected(describe(error)));
      else
        outcome.emplace();
    });
  } else {
    asio::co_spawn(here, std::move(root), [&](std::exception_ptr error, T value) {
      if (error)
        outcome.emplace(std::unexpected(describe(error)));
      else
        outcome.emplace(std::move(value));
    });
  }
  here.run();
  if (!outcome) return std::unexpected(std::string("async main was dropped before it finished"));
  return std::move(*outcome);
}

}  // namespace launcher_core::async
