// The arms of launch, stop_instance, focus_instance, list_instances,
// fetch_news, get_news and get_important.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "api/commands.hpp"
#include "runner/arms.hpp"
#include "runner/dev_refusals.hpp"
#include "runner/owner_call.hpp"
#include "runner/owner_paths.hpp"

namespace tamctl::runner {

namespace api = launcher_core::api;
namespace protocol = launcher_core::protocol;

// Sends launch with the operation id both inside the request and as the call's envelope id.
asio::awaitable<Answer> run_arm(cli::Launch command, ArmContext context) {
  // The id names the operation both in the envelope and in the params.
  std::optional<std::string> operation_id = command.operation_id;
  protocol::LaunchRequest request{std::move(command.game),         std::move(command.channel),
                                  std::move(command.profile),      std::move(command.extra_args),
                                  std::move(command.operation_id), std::move(command.expected_version),
                                  command.expected_generation};
  auto calling = call_owner<api::Launch>(context.session, std::move(request), std::move(operation_id));
  co_return co_await std::move(calling);
}

// Stop, focus, list instances and get important each map the record's fields straight into the
// request and make one call, with no client-side checks.
asio::awaitable<Answer> run_arm(cli::StopInstance command, ArmContext context) {
  protocol::StopInstanceRequest request{std::move(command.instance_id), command.force};
  auto calling = call_owner<api::StopInstance>(context.session, std::move(request));
  co_return co_await std::move(calling);
}

asio::awaitable<Answer> run_arm(cli::FocusInstance command, ArmContext context) {
  protocol::FocusInstanceRequest request{std::move(command.instance_id)};
  auto calling = call_owner<api::FocusInstance>(context.session, std::move(request));
  co_return co_await std::move(calling);
}

asio::awaitable<Answer> run_arm(cli::ListInstances command, ArmContext context) {
  protocol::ListInstancesRequest request{std::move(command.game)};
  auto calling = call_owner<api::ListInstances>(context.session, std::move(request));
  co_return co_await std::move(calling);
}

// A feed given outside dev mode is refused here; without one the owner
// fetches the official feeds.
asio::awaitable<Answer> run_arm(cli::FetchNews command, ArmContext context) {
  // The fixture starts empty, so a run without a feed sends none.
  protocol::FetchNewsRequest request{std::move(command.game), std::nullopt};
  if (command.feed) {
    // This check comes before any path is resolved, so a refused run sends nothing to the owner.
    if (!context.dev()) co_return std::unexpected(dev_only_refusal(api::FetchNews::name, DevOnlyOption::feed));
    // Each path goes through `paths`, built on the client's working directory; a failure is kept
    // there and checked once, after all four paths are taken.
    OwnerPaths paths(context.options.working_directory);
    protocol::DevNewsFixture fixture;
    fixture.feed_path = paths(*command.feed);
    // Without feed_sig, the signature path is the feed path with ".sig" appended, so "news.json"
    // gives "news.json.sig".
    fixture.sig_path = paths(command.feed_sig.value_or(fmt::format("{}.sig", *command.feed)));
    fixture.key_id = std::move(command.key_id);
    fixture.public_key_hex = std::move(command.public_key);
    fixture.image_overlay_dir = paths(command.image_dir);
    // A recorded path failure ends the arm with that error, and no request is sent.
    if (paths.failure()) co_return std::unexpected(*paths.failure());
    request.feed_fixture = std::move(fixture);
  }
  auto calling = call_owner<api::FetchNews>(context.session, std::move(request));
  co_return co_await std::move(calling);
}

asio::awaitable<Answer> run_arm(cli::GetNews command, ArmContext context) {
  protocol::GetNewsRequest request{std::move(command.game), std::nullopt};
  // A given limit is converted to the request's unsigned 64-bit field; without one the field stays
  // empty.
  if (command.limit) request.limit = static_cast<std::uint64_t>(*command.limit);
  auto calling = call_owner<api::GetNews>(context.session, std::move(request));
  co_return co_await std::move(calling);
}

asio::awaitable<Answer> run_arm(cli::GetImportant command, ArmContext context) {
  protocol::GetImportantRequest request{std::move(command.game)};
  auto calling = call_owner<api::GetImportant>(context.session, std::move(request));
  co_return co_await std::move(calling);
}

}  // namespace tamctl::runner
