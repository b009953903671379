/*
 * Runs the update checker for the `check_updates` command and for the scheduled poll. Each road
 * builds a `CheckerContext`, loads the checker state, selects targets and drops hidden channels.
 * `run_check` then fetches the documents on a scoped worker outside the checker lock, verifies and
 * records them under that lock, and publishes the resulting events once the lock is released. The
 * command takes its trust anchor and origin from an optional fixture and fetches every target. The
 * poll uses the persisted trust store, fetches only due targets and passes a cancel flag into its
 * run settings.
 */
#include "api/check_updates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "api/channel_visibility.hpp"
#include "api/handler_worker_texts.hpp"
#include "api/poll_settings.hpp"
#include "async/scoped_worker.hpp"
#include "checker/checker_state.hpp"
#include "checker/update_check.hpp"
#include "checker/update_fetch.hpp"
#include "checker/update_targets.hpp"
#include "install/install_store.hpp"
#include "owner_state/owner_state.hpp"

namespace launcher_core::api {

namespace {

using checker::CheckerAnchorSource;

// The fixture's trust and origin.
struct Source {
  // The trust anchor the verify step checks against; an `origin` of none leaves the origin to the
  // checker.
  CheckerAnchorSource anchor;
  std::optional<std::string> origin;
};

HandlerResult<Source> source_of(const CommandContext& context, const protocol::CheckUpdatesRequest& request) {
  // No fixture at all: the persisted store and no origin override.
  if (!request.fixture) return Source{CheckerAnchorSource::persisted(), std::nullopt};
  const protocol::CheckUpdatesFixture& fixture = *request.fixture;
  // An explicit key pair is honoured only in dev mode; in production the same fixture fails both
  // checks and is refused below.
  if (fixture.key_id && fixture.public_key_hex && context.is_dev()) {
    return Source{CheckerAnchorSource::fixture(*fixture.key_id, *fixture.public_key_hex), fixture.origin};
  }
  // A fixture with neither key keeps its origin: dev uses the dev test root and production the
  // persisted store, so in production a fixture can change only the origin.
  if (!fixture.key_id && !fixture.public_key_hex) {
    return Source{context.is_dev() ? CheckerAnchorSource::dev_test_root() : CheckerAnchorSource::persisted(),
                  fixture.origin};
  }
  // Reached with exactly one key, or with keys in production; the message tells which of the two.
  return std::unexpected(CoreError(CoreError::InvalidArgument{
      std::string(CheckUpdates::name), context.is_dev()
                                           ? "key_id and public_key_hex must be supplied together or not at all"
                                           : "fixture trust anchors are dev-only; refused in production mode"}));
}

// What a run needs before it selects targets: the data root, the install
// store and the settings of this run.
HandlerResult<checker::CheckerContext> run_settings(const CommandContext& context, const std::atomic<bool>* cancel) {
  // The data root doubles as the checker's state directory.
  if (!context.root()) return std::unexpected(CoreError(CoreError::Io{"checker state dir not configured"}));
  auto store = install_store_for(context);
  if (!store) return std::unexpected(CoreError(CoreError::Io{"install root not configured"}));
  // Read once per run, so a whole run works with one poll interval and one enrollment.
  const PollSettings settings = poll_settings(context);
  // The command passes a null `cancel`, so nothing can stop it; `stalls` starts empty.
  return checker::CheckerContext{
      .state_dir = *context.root(),
      .cancel = cancel,
      .store = std::move(*store),
      .poll_minutes = settings.poll_minutes,
      .dev_mode = context.is_dev() ? checker::CheckerDevMode::dev : checker::CheckerDevMode::production,
      .enrollment = settings.rollout_enrollment,
      .random = context.services().random,
      .http = context.services().http,
      .stalls = {},
  };
}

// Keeps the order of the pairs; only a "beta" pair can cost any file reads.
std::vector<checker::GameChannel> visible_only(const CommandContext& context, std::vector<checker::GameChannel> all) {
  std::vector<checker::GameChannel> visible;
  for (auto& pair : all) {
    if (channel_is_visible(context, pair.game, pair.channel)) visible.push_back(std::move(pair));
  }
  return visible;
}

// Fetch, then verify and record under the checker lock, then publish.
HandlerResult<protocol::CheckUpdatesResponse> run_check(CommandContext& context, const checker::CheckerContext& run,
                                                        const std::vector<checker::GameChannel>& targets,
                                                        const Source& source, std::uint64_t now,
                                                        checker::FetchForce force) {
  // The downloads run on a worker thread of their own, never on the
  // caller's.
  const checker::FetchRunner on_worker = [&](const std::vector<checker::UpdateFetchRequest>& requests) {
    using Documents = std::vector<HandlerResult<std::string>>;
    // A run that gives no outcome fails every target alike.
    return async::run_scoped<Documents>(
        kCheckerWorker,
        [&]() -> asio::awaitable<Documents> {
          co_return checker::update_fetch_documents(requests, run.http, run.stalls);
        },
        [&](std::string text) { return Documents(requests.size(), protocol::io_failure(std::move(text))); });
  };
  // Fetching happens before the lock is taken, so a slow download never holds up another check
  // that is recording.
  auto documents =
      checker::update_fetch_channel_documents(run, targets, source.origin, source.anchor, now, force, on_worker);
  // A failed fetch stage ends the run before anything is recorded or published.
  if (!documents) return std::unexpected(documents.error());
  std::expected<checker::CheckOutcome, CoreError> outcome;
  {
    std::lock_guard lock(context.checker_lock());
    // Dated when it records, under the lock, never before it began: dated
    // when it began, a check whose fetch took long would move back the
    // times that a check recording meanwhile had stored.
    const std::uint64_t recorded = std::max(now, owner_state::unix_now_secs(context.services().clock));
    // With `now` = 1000 and the clock at 1030 after the fetch, this records at 1030; a clock that
    // reads 990 still records at 1000.
    outcome = checker::update_check_verify(run, targets, source.anchor, recorded, *documents);
  }
  if (!outcome) return std::unexpected(outcome.error());
  // Published only after the checker lock is released; publishing takes the owner state's own
  // lock.
  publish_checker_events(context.owner_state().get(), std::move(outcome->events));
  // Only the summaries reach the reply; the events have gone to the owner state.
  return protocol::CheckUpdatesResponse{std::move(outcome->summaries)};
}

}  // namespace

void publish_checker_events(owner_state::SharedOwnerState* state, std::vector<protocol::CoreEvent> events) {
  // A missing owner state drops the events, and an empty batch never takes the lock.
  if (state == nullptr || events.empty()) return;
  auto locked = state->lock();
  for (auto& event : events) locked->publish_event(std::move(event));
}

HandlerResult<protocol::CheckUpdatesResponse> check_updates_with_fixtures(CommandContext& context,
                                                                          const protocol::CheckUpdatesRequest& request,
                                                                          std::uint64_t now) {
  // A null cancel flag: the command always runs to its end.
  auto run = run_settings(context, nullptr);
  if (!run) return std::unexpected(run.error());
  auto source = source_of(context, request);
  if (!source) return std::unexpected(source.error());
  // Loaded before selection, which reads it.
  auto state = checker::checker_state_load(run->store.files(), run->random, run->state_dir);
  if (!state) return std::unexpected(state.error());
  auto targets =
      checker::update_targets_select(request.game, request.channel, run->store.files(), run->store.root(), *state);
  // A selection error, such as an unsafe id in the request, is returned unchanged.
  if (!targets) return std::unexpected(targets.error());
  // A request that names a game or a channel is checked even where a
  // listing would hide it.
  if (!request.game && !request.channel) *targets = visible_only(context, std::move(*targets));
  // The command forces a fetch of each selected target; the poll below asks only for those that
  // are due.
  return run_check(context, *run, *targets, *source, now, checker::FetchForce::every_target);
}

HandlerResult<protocol::CheckUpdatesResponse> scheduler_poll(CommandContext& context,
                                                             const std::optional<std::string>& origin,
                                                             std::uint64_t now, const std::atomic<bool>& cancel) {
  auto run = run_settings(context, &cancel);
  if (!run) return std::unexpected(run.error());
  auto state = checker::checker_state_load(run->store.files(), run->random, run->state_dir);
  if (!state) return std::unexpected(state.error());
  // Unlike the command, the poll's selection cannot fail, and hidden pairs are always dropped.
  auto targets = visible_only(context, checker::update_targets_all(run->store.files(), run->store.root(), *state));
  // Always the persisted trust store; the caller chooses only the origin.
  return run_check(context, *run, targets, Source{CheckerAnchorSource::persisted(), origin}, now,
                   checker::FetchForce::due_only);
}

HandlerResult<protocol::CheckUpdatesResponse> handle_check_updates(CommandContext& context,
                                                                   protocol::CheckUpdatesRequest request) {
  // The start time is read once here and handed down to the run.
  return check_updates_with_fixtures(context, request, owner_state::unix_now_secs(context.services().clock));
}

}  // namespace launcher_core::api
