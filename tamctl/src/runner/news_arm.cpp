// The arm of fetch_news: a feed fixture in dev mode.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "command_table/news_commands.hpp"
#include "runner/arms.hpp"
#include "runner/dev_refusals.hpp"
#include "runner/owner_call.hpp"

namespace tamctl::runner {

namespace command_table = launcher_core::command_table;
namespace protocol = launcher_core::protocol;

// A feed given outside dev mode is refused here; without one the owner
// fetches the official feeds.
asio::awaitable<Answer> run_arm(cli::FetchNews command, ArmContext context) {
  protocol::FetchNewsRequest request{std::move(command.game), std::nullopt};
  if (command.feed) {
    if (!context.dev())
      co_return std::unexpected(dev_only_refusal(command_table::FetchNews::name, DevOnlyOption::feed));
    protocol::DevNewsFixture fixture;
    fixture.feed_path = *command.feed;
    fixture.sig_path = command.feed_sig.value_or(fmt::format("{}.sig", *command.feed));
    fixture.key_id = std::move(command.key_id);
    fixture.public_key_hex = std::move(command.public_key);
    fixture.image_overlay_dir = std::move(command.image_dir);
    request.feed_fixture = std::move(fixture);
  }
  auto calling = call_owner<command_table::FetchNews>(context.session, std::move(request));
  co_return co_await std::move(calling);
}

}  // namespace tamctl::runner
