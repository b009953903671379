/*
 * Builds the params of get_news and get_important from their parsed records; the game moves across
 * and the runner options go unused.
 */
#include "runner/news_requests.hpp"

#include <cstdint>
#include <utility>

namespace tamctl::runner {

namespace protocol = launcher_core::protocol;
using protocol::CoreError;

std::expected<protocol::GetNewsRequest, CoreError> request_of(cli::GetNews command, const RunnerOptions&) {
  protocol::GetNewsRequest request{std::move(command.game), std::nullopt};
  // An absent limit stays null; a given one is cast to std::uint64_t.
  if (command.limit) request.limit = static_cast<std::uint64_t>(*command.limit);
  return request;
}

std::expected<protocol::GetImportantRequest, CoreError> request_of(cli::GetImportant command, const RunnerOptions&) {
  return protocol::GetImportantRequest{std::move(command.game)};
}

}  // namespace tamctl::runner
