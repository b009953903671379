// The two roads into the update checker as the owner takes them: what the
// check_updates command refuses before fetching anything, a poll cancelled
// by the owner's shutdown, a poll against the loopback, and how the
// checker's events are published.
#include "api/check_updates.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "api/handler_fixture.hpp"
#include "checker/checker_state.hpp"
#include "crypto/sha256.hpp"
#include "openssl_signer.hpp"
#include "platform/clock.hpp"
#include "support/http_test_server.hpp"
#include "support/real_api_services.hpp"
#include "trust/trust_store.hpp"
#include "trust/trust_store_file.hpp"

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
  auto bare = api::CommandContext::create({tamctl_test::real_api_services()});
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

launcher_core::network::HttpClientSettings direct_transport() {
  launcher_core::network::HttpClientSettings direct;
  direct.proxy = "";
  return direct;
}

std::string fixture_manifest() {
  return tamctl_test::read_text(std::string(TAMCTL_TEST_DATA) + "/documents/manifest.json");
}

// A data root that trusts a test signer, a loopback origin serving what it
// signed, and a production context over the root whose clock starts at
// `start`, as the owner's reads the time of its own checks.
class SignedOrigin {
 public:
  explicit SignedOrigin(std::uint64_t start)
      : clock(std::chrono::system_clock::time_point{std::chrono::seconds{start}}) {
    namespace trust = launcher_core::trust;
    EXPECT_TRUE(trust::trust_store_persist(
        platform::posix_file_system(),
        trust::trust_store_new({1, std::string(catalog_test::kFixtureKeyId), signer.public_key_hex()}),
        root / "trust-store.json", platform::system_clock()));
    context = api::CommandContext::create(
        api::ContextConfig::for_owner(root.path(), api::DevMode::production, root.state(),
                                      api::Services{tamctl_test::real_services_with(clock), direct}));
  }

  // Serves `bytes`, signed, as the manifest of `game`'s live channel.
  void serve(std::string_view game, const std::string& bytes) {
    server.route(fmt::format("/{}/live/manifest.json", game), {.body = bytes});
    server.route(fmt::format("/{}/live/manifest.json.sig", game),
                 {.body = signer.sidecar(launcher_core::catalog::SigningRole::manifest, bytes)});
  }

  DataRoot root;
  catalog_test::OpensslSigner signer;
  test_support::HttpTestServer server;
  const launcher_core::network::HttpClientSettings direct = direct_transport();
  platform::ManualClock clock;
  std::shared_ptr<api::CommandContext> context;
};

// A poll against signed manifests on the loopback: the first announces
// both visible channels, the next one a minute later finds nothing due and
// asks the origin nothing.
TEST(SchedulerPoll, ChecksOnlyTheDueVisibleChannelsAndPublishesTheirEvents) {
  constexpr std::uint64_t kNow = 1'800'000'000;
  SignedOrigin site(kNow);
  std::string manifest = fixture_manifest();
  manifest.replace(manifest.find(R"("rollout": 0.25)"), 15, R"("rollout": 1.0)");
  std::string quon = manifest;
  quon.replace(quon.find(R"("game": "tamsel")"), 16, R"("game": "quon")");
  site.serve("tamsel", manifest);
  site.serve("quon", quon);

  const std::atomic<bool> running{false};
  auto first = api::scheduler_poll(*site.context, site.server.origin(), kNow, running);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_EQ(first->updates.size(), 2u);
  {
    auto state = site.root.state()->lock();
    const auto& retained = state->events().retained();
    ASSERT_EQ(retained.size(), 2u);
    const auto sha = launcher_core::crypto::sha256_hex;
    EXPECT_EQ(retained[0]->record.event, CoreEvent(CoreEvent::UpdateAvailable{"tamsel", "live", sha(manifest), 42}));
    EXPECT_EQ(retained[1]->record.event, CoreEvent(CoreEvent::UpdateAvailable{"quon", "live", sha(quon), 42}));
  }
  EXPECT_EQ(site.server.requests("/tamsel/beta/manifest.json"), 0u);  // not visible in production

  auto later = api::scheduler_poll(*site.context, site.server.origin(), kNow + 60, running);
  ASSERT_TRUE(later) << later.error().display();
  EXPECT_EQ(later->updates, first->updates);
  EXPECT_EQ(site.server.requests("/tamsel/live/manifest.json"), 1u);
  EXPECT_EQ(site.root.state()->lock()->last_sequence(), 2u);
}

// A check whose fetch is held up while another check records the same
// channel: it records at the time it records, never at the time it began,
// so the stored times never move back.
TEST(CheckUpdates, ACheckThatRecordsAfterAnotherNeverMovesItsTimesBack) {
  namespace checker = launcher_core::checker;
  constexpr std::uint64_t kBegun = 1'800'000'000;
  constexpr std::uint64_t kMeanwhile = kBegun + 90;
  SignedOrigin site(kBegun);
  site.serve("tamsel", fixture_manifest());
  const protocol::CheckUpdatesRequest request{
      "tamsel", "live", protocol::CheckUpdatesFixture{site.server.origin(), std::nullopt, std::nullopt}};

  // Held at the checker lock after its fetch, as a slow fetch would hold it.
  std::unique_lock held(site.context->checker_lock());
  api::HandlerResult<protocol::CheckUpdatesResponse> slow = std::unexpected(CoreError{});
  std::thread checking([&] { slow = api::handle_check_updates(*site.context, request); });
  // Its request reached the origin, so it has read its starting time.
  for (int i = 0; i < 10'000 && site.server.requests("/tamsel/live/manifest.json") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  EXPECT_EQ(site.server.requests("/tamsel/live/manifest.json"), 1u);  // the thread is joined below, whatever
  // Meanwhile another check records the channel 90 s later.
  site.clock.advance(std::chrono::seconds{90});
  site.root.file("update-checker.json", fmt::format(R"({{"schema":1,"machine_roll":0.5,"channels":{{"tamsel/live":)"
                                                    R"({{"last_successful_check":{0},"last_attempt":{0},)"
                                                    R"("backoff_until":0,"rollout_verdict":"up_to_date"}}}}}})",
                                                    kMeanwhile));
  held.unlock();
  checking.join();

  ASSERT_TRUE(slow) << slow.error().display();
  ASSERT_EQ(slow->updates.size(), 1u);
  EXPECT_EQ(slow->updates[0].last_checked, kMeanwhile);
  auto state =
      checker::checker_state_load(platform::posix_file_system(), site.context->services().random, site.root.path());
  ASSERT_TRUE(state) << state.error().display();
  const auto& snapshot = state->channels.at("tamsel/live");
  EXPECT_EQ(snapshot.last_attempt, kMeanwhile);
  EXPECT_EQ(snapshot.last_successful_check, kMeanwhile);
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
