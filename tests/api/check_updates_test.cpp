// The two roads into the update checker as the owner takes them: what the
// check_updates command refuses before fetching anything, a poll cancelled
// by the owner's shutdown, and how the checker's events are published.
#include "api/check_updates.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "api/handler_fixture.hpp"

namespace {

using namespace handler_test;
namespace protocol = launcher_core::protocol;
using protocol::CoreError;
using protocol::CoreEvent;

TEST(CheckUpdates, RefusesWhatItCannotCheckBeforeFetchingAnything) {
  const std::optional<std::string> none;
  const auto fixture = [](std::string origin, std::optional<std::string> key_id, std::optional<std::string> key) {
    return protocol::CheckUpdatesFixture{std::move(origin), std::move(key_id), std::move(key)};
  };
  const std::string key(64, 'a');
  const struct {
    const char* label;
    api::DevMode dev;
    protocol::CheckUpdatesRequest request;
    std::string message;
  } cases[] = {
      {"a key id alone in production",
       api::DevMode::production,
       {none, none, fixture("http://127.0.0.1:9", "fixture-key-01", none)},
       "fixture trust anchors are dev-only; refused in production mode"},
      {"a key id alone in dev mode",
       api::DevMode::dev,
       {none, none, fixture("http://127.0.0.1:9", "k", none)},
       "key_id and public_key_hex must be supplied together or not at all"},
      {"a public key alone in dev mode",
       api::DevMode::dev,
       {none, none, fixture("http://127.0.0.1:9", none, key)},
       "key_id and public_key_hex must be supplied together or not at all"},
      {"both keys in production",
       api::DevMode::production,
       {none, none, fixture("http://127.0.0.1:9", "k", key)},
       "fixture trust anchors are dev-only; refused in production mode"},
      {"an unsafe game", api::DevMode::dev, {"Tamsel", "Live", std::nullopt}, "game is not a safe id"},
      {"an unsafe channel", api::DevMode::dev, {none, "Live", std::nullopt}, "channel is not a safe id"},
      {"an origin that is no http",
       api::DevMode::dev,
       {none, none, fixture("ftp://127.0.0.1", none, none)},
       "update endpoint origin scheme must be http(s)"},
  };
  for (const auto& c : cases) {
    DataRoot root;
    auto answer = api::handle_check_updates(*root.context(c.dev), c.request);
    ASSERT_FALSE(answer) << c.label;
    EXPECT_EQ(answer.error(), CoreError(CoreError::InvalidArgument{"check_updates", c.message})) << c.label;
    EXPECT_FALSE(std::filesystem::exists(root / "update-checker.json")) << c.label;
  }
  auto bare = api::CommandContext::create({});
  EXPECT_EQ(api::handle_check_updates(*bare, {}).error(), CoreError(CoreError::Io{"checker state dir not configured"}));
}

TEST(SchedulerPoll, AShutdownFlagSetStopsThePollBeforeItFetchesOrRecords) {
  DataRoot root;
  const std::atomic<bool> stopping{true};
  auto polled = api::scheduler_poll(*root.context(), "http://127.0.0.1:9", 1'800'000'000, stopping);
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error(), CoreError(CoreError::Cancelled{"scheduler-poll"}));
  EXPECT_FALSE(std::filesystem::exists(root / "update-checker.json"));
  EXPECT_EQ(root.state()->lock()->last_sequence(), 0u);
}

TEST(CheckerEvents, ArePublishedInOrderAndDroppedWithoutAnOwnerState) {
  DataRoot root;
  const CoreEvent first = CoreEvent::UpdateAvailable{"tamsel", "live", std::string(64, 'a'), 42};
  const CoreEvent second = CoreEvent::UpdateAvailable{"quon", "live", std::string(64, 'b'), 7};
  api::publish_checker_events(root.state().get(), {first, second});
  api::publish_checker_events(nullptr, {first});
  auto state = root.state()->lock();
  const auto& retained = state->events().retained();
  ASSERT_EQ(retained.size(), 2u);
  EXPECT_EQ(retained[0]->record.event, first);
  EXPECT_EQ(retained[1]->record.event, second);
}

}  // namespace
