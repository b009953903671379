#include "api/handlers.hpp"
#include "instances/supervisor_interface.hpp"
#include "json/number.hpp"
#include "owner_state/owner_state.hpp"

namespace launcher_core::api {

namespace {

// "--scale=<scale>" when the settings in force give the game a scale: the
// shortest decimal that reads back as the same number, no fraction for a
// whole one (2.0 is "--scale=2").
std::optional<std::string> scale_argument(CommandContext& context, const std::string& game) {
  const auto& state = context.owner_state();
  if (!state) return std::nullopt;
  auto locked = state->lock();
  const auto& per_game = locked->settings.per_game;
  auto entry = per_game.find(game);
  if (entry == per_game.end() || !entry->second.scale) return std::nullopt;
  return "--scale=" + json::plain_decimal(*entry->second.scale);
}

}  // namespace

// The profile is checked before anything else is read; the scale goes in
// front of the client's own arguments; the owner state lock is let go
// before the supervisor, which takes its own locks, is asked.
HandlerResult<protocol::LaunchResponse> handle_launch(CommandContext& context, protocol::LaunchRequest request) {
  if (auto profile = instances::validate_profile_id(request.profile); !profile) {
    return std::unexpected(std::move(profile.error()));
  }
  if (auto scale = scale_argument(context, request.game)) {
    request.extra_args.insert(request.extra_args.begin(), std::move(*scale));
  }
  auto supervisor = context.supervisor_for();
  if (!supervisor) return std::unexpected(std::move(supervisor.error()));
  return (*supervisor)->launch(std::move(request), {});
}

}  // namespace launcher_core::api
