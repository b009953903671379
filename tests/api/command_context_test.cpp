// The command context and what it carries: the operation registry and its
// pruning, the byte accounting of installs, the poll settings, the owner's
// wiring, and the handler table with its stand-ins.
#include "api/command_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "api/handler_table.hpp"
#include "api/operation_handle.hpp"
#include "api/operation_registry.hpp"
#include "api/owner_handles.hpp"
#include "api/poll_settings.hpp"
#include "api/progress_totals.hpp"
#include "json/json.hpp"
#include "support/commands_by_name.hpp"
#include "support/real_api_services.hpp"

namespace {

namespace api = launcher_core::api;
namespace owner = launcher_core::owner_state;
namespace install = launcher_core::install;
namespace protocol = launcher_core::protocol;
using protocol::CoreError;

// The largest uint64_t; the saturation case adds past it to show that the sums stop there rather
// than wrap.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// --- Progress accounting ------------------------------------------------

struct Download {
  // One record_download report: the bytes done of the current artifact and that artifact's total.
  std::uint64_t done, total;
};
// One account call on the overall byte counts, applying mode with value.
struct Account {
  api::OverallBytesMode mode;
  std::uint64_t value;
};
using Step = std::variant<Download, Account>;
using Phase = api::ProgressTotals::Phase;

// Each case replays its steps in order on a fresh ProgressTotals, then compares the whole state
// and the overall figures returned by the last download report.
TEST(ProgressTotals, TransfersAnnouncementsAndSettlingAddUpAsTheInstallReportsThem) {
  using M = api::OverallBytesMode;
  // Worked example, the case of a report with another total: the 300 expected lose the 50 bytes
  // the first transfer never delivered, leaving 250. Its 50 done are credited, so the last report
  // reads 50 + 10 = 60 of 250.
  const struct {
    const char* label;
    std::vector<Step> steps;
    // Compared whole, so a change to any field of the state, including the transfer in progress,
    // fails the case.
    api::ProgressTotals::State state;
    api::ProgressTotals::Overall last;  // of the last download report
  } cases[] = {
      {"a report of (0, 0) is a complete transfer of nothing", {Download{0, 0}}, {{}, 0, Phase::settled, 0, 0}, {0, 0}},
      {"a transfer in progress, then complete",
       {Account{M::add_expected, 100}, Download{40, 100}, Download{100, 100}},
       {{}, 0, Phase::settled, 100, 100},
       {100, 100}},
      {"a transfer that restarts from zero credits what it had done and drops the rest",
       {Account{M::add_expected, 100}, Download{60, 100}, Download{0, 100}},
       {std::pair<std::uint64_t, std::uint64_t>{0, 100}, 0, Phase::settled, 60, 60},
       {60, 60}},
      {"a report with another total ends the previous transfer",
       {Account{M::add_expected, 300}, Download{50, 100}, Download{10, 200}},
       {std::pair<std::uint64_t, std::uint64_t>{10, 200}, 0, Phase::settled, 250, 50},
       {60, 250}},
      {"the overall total never falls below what is done",
       {Download{70, 100}},
       {std::pair<std::uint64_t, std::uint64_t>{70, 100}, 0, Phase::settled, 0, 0},
       {70, 70}},
      {"settling an estimate replaces it with the real figure",
       {Account{M::add_expected, 600}, Account{M::set_estimate, 500}, Account{M::settle, 50}},
       {{}, 500, Phase::settled, 150, 0},
       {0, 0}},
      {"settling during a transfer closes the transfer",
       {Account{M::add_expected, 100}, Download{30, 100}, Account{M::settle, 20}},
       {{}, 0, Phase::settled, 50, 30},
       {30, 100}},
      {"a completed transfer marks an estimate downloaded; settling it then keeps the total",
       {Account{M::set_estimate, 10}, Download{10, 10}, Account{M::settle, 5}},
       {{}, 10, Phase::settled, 5, 10},
       {10, 10}},
      {"an unknown mode settles",
       {Account{M::set_estimate, 10}, Account{static_cast<M>(9), 7}},
       {{}, 10, Phase::settled, 7, 0},
       {0, 0}},
      {"subtractions stop at zero",
       {Account{M::add_expected, 5}, Account{M::set_estimate, 50}, Account{M::settle, 0}},
       {{}, 50, Phase::settled, 0, 0},
       {0, 0}},
      {"additions stop at the largest value",
       {Account{M::add_expected, kMax}, Account{M::add_expected, 5}, Download{kMax, kMax}, Download{kMax, kMax}},
       {{}, 0, Phase::settled, kMax, kMax},
       {kMax, kMax}},
  };
  for (const auto& c : cases) {
    api::ProgressTotals totals;
    // Stays default-constructed when a case has no download step, which is why the cases that only
    // account expect {0, 0}.
    api::ProgressTotals::Overall last;
    for (const Step& step : c.steps) {
      // A Step holds exactly one alternative, so exactly one of these two calls runs per step.
      if (const auto* d = std::get_if<Download>(&step)) last = totals.record_download(d->done, d->total);
      if (const auto* a = std::get_if<Account>(&step)) totals.account(a->mode, a->value);
    }
    EXPECT_EQ(totals.state(), c.state) << c.label;
    EXPECT_EQ(last, c.last) << c.label;
  }
}

// Download reports go through the publishing callback into the owner state's retained events, with
// the shared totals filling in the overall fields.
TEST(ProgressTotals, EachReportIsPublishedAsADownloadProgressEvent) {
  auto state = std::make_shared<owner::SharedOwnerState>(owner::OwnerState("epoch-1"));
  auto totals = std::make_shared<api::ProgressTotals>();
  auto publish = api::publish_download_progress({"g", "live", "op-1"}, totals, state);
  auto account = api::account_overall_bytes(totals);
  // The expected 1000 are accounted before any transfer, so the first report of (0, 0) shows its
  // own percent as 100 while the overall total is already 1000.
  account(api::OverallBytesMode::add_expected, 1000);
  publish(0, 0);
  publish(250, 1000);
  // A second publisher over the same totals and with no operation id, so its event carries no
  // operation_id field.
  auto anonymous = api::publish_download_progress({"g", "beta", std::nullopt}, totals, state);
  // Its total of 3 differs from the earlier 1000, which ends the earlier transfer before this one
  // is counted.
  anonymous(1, 3);
  std::vector<std::string> events;
  // Events are compared as JSON text, so the field order and the printed form of percent are part
  // of what is checked.
  for (const auto& event : state->lock()->events().retained())
    events.push_back(launcher_core::json::to_text(event->record.event));
  EXPECT_EQ(
      events,
      (std::vector<std::string>{
          R"({"type":"DownloadProgress","data":{"operation_id":"op-1","game":"g","channel":"live","bytes_downloaded":0,"total_bytes":0,"percent":100.0,"overall_bytes_downloaded":0,"overall_total_bytes":1000}})",
          R"({"type":"DownloadProgress","data":{"operation_id":"op-1","game":"g","channel":"live","bytes_downloaded":250,"total_bytes":1000,"percent":25.0,"overall_bytes_downloaded":250,"overall_total_bytes":1000}})",
          // A new artifact: the first one's 250 bytes count as done and its
          // remaining 750 leave the expected total.
          R"({"type":"DownloadProgress","data":{"game":"g","channel":"beta","bytes_downloaded":1,"total_bytes":3,"percent":33.333336,"overall_bytes_downloaded":251,"overall_total_bytes":251}})",
      }));
  // Without an owner state the totals still move, and nothing is published.
  auto silent = api::publish_download_progress({"g", "live", std::nullopt}, totals, nullptr);
  // The same total of 3 as the transfer in progress, so this report continues it and, being
  // complete, credits its bytes.
  silent(3, 3);
  // 250 credited from the first artifact plus the 3 of the one just completed.
  EXPECT_EQ(totals->state().completed_bytes, 253u);
}

// --- The operation registry -----------------------------------------------

struct Entry {
  std::string id;
  // Unset means the operation is still running.
  std::optional<std::uint64_t> finished_at;
  // The finish order that count pruning ranks by; unset is ranked as the latest.
  std::optional<std::uint64_t> sequence;
};

// Sorted so that the comparison does not depend on the map's iteration order.
std::vector<std::string> ids_left(api::OperationMap& map) {
  std::vector<std::string> ids;
  for (const auto& [id, entry] : map) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Only the finish time and finish sequence are set; every other field of the entry keeps its
// default.
api::OperationMap registry_of(const std::vector<Entry>& entries) {
  api::OperationMap map;
  for (const auto& e : entries) {
    api::OperationEntry entry;
    entry.finished_at = e.finished_at;
    entry.finish_sequence = e.sequence;
    map.emplace(e.id, std::move(entry));
  }
  return map;
}

TEST(OperationRegistry, PruningRemovesFinishedEntriesOlderThanADayAndTheEarliestBeyondALimit) {
  constexpr std::uint64_t now = 1'000'000;
  const struct {
    const char* label;
    std::vector<Entry> entries;
    // Given as {age in seconds, count of finished entries}; empty braces use the defaults, a day
    // here and a count of 1,024 per the next test.
    api::PruneLimits limits;
    std::vector<std::string> left;
  } cases[] = {
      {"a day old stays, a day and a second goes",
       {{"day", now - 86'400, 1}, {"older", now - 86'401, 2}, {"fresh", now, 3}},
       {},
       {"day", "fresh"}},
      {"running entries are never removed", {{"running", std::nullopt, std::nullopt}}, {}, {"running"}},
      {"a finish in the future counts as age zero", {{"future", now + 5'000'000, 1}}, {}, {"future"}},
      {"beyond the limit the earliest finishes go",
       {{"a", now, 3}, {"b", now, 1}, {"c", now, 2}, {"run", std::nullopt, std::nullopt}},
       {86'400, 2},
       {"a", "c", "run"}},
      {"an entry without a sequence counts as the latest",
       {{"a", now, 5}, {"b", now, std::nullopt}, {"c", now, 7}},
       {86'400, 2},
       {"b", "c"}},
  };
  for (const auto& c : cases) {
    // A fresh map per case, since pruning edits it in place.
    auto map = registry_of(c.entries);
    api::prune_operation_registry(map, now, c.limits);
    EXPECT_EQ(ids_left(map), c.left) << c.label;
  }
}

TEST(OperationRegistry, AtTheRealLimitTheOneWithTheLowestSequenceGoesAndRunningOnesDoNotCount) {
  std::vector<Entry> finished;
  // Entry f{i} gets sequence 1,024 − i, and every finish time equals now.
  for (std::uint64_t i = 0; i < 1'025; ++i) finished.push_back({"f" + std::to_string(i), 10, 1'024 - i});
  auto map = registry_of(finished);
  // Without limits the defaults apply; all ages are zero, so only the count limit removes
  // anything.
  api::prune_operation_registry(map, 10);
  EXPECT_EQ(map.size(), 1'024u);
  EXPECT_FALSE(map.contains("f1024"));  // sequence 0

  std::vector<Entry> running;
  // 2,000 running entries exceed the count limit, yet none may go, since only finished entries are
  // counted or removed.
  for (int i = 0; i < 2'000; ++i) running.push_back({"r" + std::to_string(i), std::nullopt, std::nullopt});
  auto many = registry_of(running);
  api::prune_operation_registry(many, 10);
  EXPECT_EQ(many.size(), 2'000u);
}

TEST(OperationRegistry, TrackingSharesARunningEntryAndReplacesAFinishedOne) {
  api::OperationRegistry registry;
  api::CancelFlag first = registry.track("op-1");
  // Setting the flag lets a later check tell a fresh flag, which starts false, from this one.
  first->store(true);
  EXPECT_EQ(registry.track("op-1"), first);  // running: the same entry, the same flag

  // Finishing stamps the time and draws the next finish sequence.
  registry.finish("op-1", 100);
  registry.record_committed("op-1", {"op-1", "g", 4});
  // An id with no entry is ignored; the map stays at one entry.
  registry.record_committed("unknown", {"unknown", "g", 4});
  registry.with_locked([](api::OperationMap& map) {
    ASSERT_EQ(map.size(), 1u);
    const auto& entry = map.at("op-1");
    EXPECT_EQ(entry.finished_at, 100u);
    EXPECT_TRUE(entry.finish_sequence.has_value());
    EXPECT_EQ(entry.committed, (protocol::CommittedInstallIdentity{"op-1", "g", 4}));
  });

  // A finished entry is replaced, not reopened: new flag, no finish, no committed identity.
  api::CancelFlag second = registry.track("op-1");  // finished: a fresh entry
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->load());
  registry.with_locked([](api::OperationMap& map) {
    EXPECT_FALSE(map.at("op-1").finished());
    EXPECT_FALSE(map.at("op-1").committed.has_value());
  });
}

// Both finish at time 5, so only the sequence records that b finished first.
TEST(OperationRegistry, FinishesAreNumberedInTheOrderTheyHappen) {
  api::OperationRegistry registry;
  (void)registry.track("a");
  (void)registry.track("b");
  registry.finish("b", 5);
  registry.finish("a", 5);
  registry.with_locked(
      [](api::OperationMap& map) { EXPECT_LT(*map.at("b").finish_sequence, *map.at("a").finish_sequence); });
}

// The admission hook adds a registry entry for install commands only; launch leaves none.
TEST(OperationRegistry, AdmissionTracksInstallsOnlyAndTheCommitCallbackRecordsTheInstall) {
  auto registry = std::make_shared<api::OperationRegistry>();
  auto observe = api::track_install_operation_hook(registry);
  observe(*tamctl_test::row_named("install_update"), "op-1");
  observe(*tamctl_test::row_named("launch"), "op-2");
  auto commit = api::record_committed_install(registry, "op-1", "g");
  // The outcome's text is not part of the committed identity; only its number 9 is kept, next to
  // the operation id and game.
  commit(install::InstallOutcome{"ignored text", 9});
  registry->with_locked([](api::OperationMap& map) {
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("op-1").committed, (protocol::CommittedInstallIdentity{"op-1", "g", 9}));
  });
}

TEST(OperationHandle, StartsWithAFreshFlagOfItsOwnAndNoCallbacks) {
  auto handle = api::operation_handle_new("migrate-1", "migrate_existing", 77);
  EXPECT_EQ(handle.operation_id, "migrate-1");
  EXPECT_EQ(handle.command, "migrate_existing");
  EXPECT_EQ(handle.started_at, 77u);
  EXPECT_FALSE(handle.cancel_requested());
  EXPECT_FALSE(handle.hooks.on_commit || handle.hooks.on_progress || handle.hooks.on_overall_bytes);
  // hooks.cancel is the flag that cancel_requested reads.
  handle.hooks.cancel->store(true);
  EXPECT_TRUE(handle.cancel_requested());
}

// --- The context ----------------------------------------------------------

TEST(CommandContext, TheOwnerWiringAndTheFlags) {
  auto state = std::make_shared<owner::SharedOwnerState>(owner::OwnerState("epoch-1"));
  auto context = api::CommandContext::create(
      api::ContextConfig::for_owner("/data", api::DevMode::dev, state, tamctl_test::real_api_services()));
  EXPECT_EQ(context->root(), "/data");
  // The installs and runtimes directories are derived under the root.
  EXPECT_EQ(context->installs_dir(), "/data/installs");
  EXPECT_EQ(context->runtimes_dir(), "/data/runtimes");
  EXPECT_TRUE(context->is_dev());
  EXPECT_FALSE(context->is_readiness_only());
  context->set_readiness_only(api::ReadinessOnly::on);
  EXPECT_TRUE(context->is_readiness_only());
  // No owner handles until they are set.
  EXPECT_EQ(context->owner_handles(), nullptr);
  auto handles = std::make_shared<api::OwnerHandles>();
  handles->lock = std::make_shared<owner::OwnerLockSlot>();
  context->set_owner_handles(handles);
  EXPECT_EQ(context->owner_handles()->lock, handles->lock);

  // With owner settings untouched, the poll settings are 30 minutes on the stable enrollment.
  EXPECT_EQ(api::poll_settings(*context), (api::PollSettings{30, protocol::RolloutEnrollment::stable}));
  {
    // The block ends the lock before poll_settings reads the state again.
    auto locked = state->lock();
    locked->settings.poll_minutes = 5;
    locked->settings.rollout_enrollment = protocol::RolloutEnrollment::early;
  }
  // poll_settings reads the owner state's current settings, so the change is seen at once.
  EXPECT_EQ(api::poll_settings(*context), (api::PollSettings{5, protocol::RolloutEnrollment::early}));

  // A context with services only: no owner state, so default poll settings, and no root or
  // installs directory.
  auto bare = api::CommandContext::create({tamctl_test::real_api_services()});
  EXPECT_EQ(api::poll_settings(*bare), (api::PollSettings{30, protocol::RolloutEnrollment::stable}));
  EXPECT_FALSE(bare->root().has_value());
  EXPECT_FALSE(bare->installs_dir().has_value());
}

// --- Handlers ---------------------------------------------------------------

TEST(Handlers, TheDevGateAndTheDevWatchAnswer) {
  // With no dev setting, a context config is in production mode.
  auto production = api::CommandContext::create({tamctl_test::real_api_services()});
  api::ContextConfig dev_config{tamctl_test::real_api_services()};
  dev_config.dev = api::DevMode::dev;
  auto dev = api::CommandContext::create(std::move(dev_config));
  const std::string refusal = "dev diagnostics disabled in production mode; require explicit --dev mode";
  // The gate refuses in production with the command's own name and passes in dev mode.
  EXPECT_EQ(api::dev_mode_gate(api::DevMode::production, "dev.x").error(),
            CoreError(CoreError::DevCommandRefused{"dev.x", refusal}));
  EXPECT_TRUE(api::dev_mode_gate(api::DevMode::dev, "dev.x"));
  // dev.watch goes through the gate first, so production gets the refusal rather than the
  // not-implemented answer.
  EXPECT_EQ(api::handle_dev_watch(*production, {}).error(),
            CoreError(CoreError::DevCommandRefused{"dev.watch", refusal}));
  EXPECT_EQ(
      api::handle_dev_watch(*dev, {}).error(),
      CoreError(CoreError::NotImplemented{
          "dev.watch", "plan_01", "dev diagnostic observation feed is implemented in plan_01_scaffold-api-contract"}));
}

TEST(Handlers, EveryCommandHasAHandlerAndAnUnconfiguredContextRefuses) {
  const api::CommandHandlers handlers;
  std::string missing;
  // Visits each dispatched command type and collects the names that have no handler in the default
  // table.
  api::DispatchedCommands::for_each([&]<class C>(C) {
    if (!handlers.get<C>()) missing += std::string(C::name) + " ";
  });
  EXPECT_EQ(missing, "");
  auto context = api::CommandContext::create({tamctl_test::real_api_services()});
  // An unconfigured context has no news store, and the health ping is rejected rather than
  // failing.
  EXPECT_EQ(api::handle_get_news(*context, {}).error(), CoreError(CoreError::Io{"news store not configured"}));
  EXPECT_EQ(api::handle_self_update_health_ping(*context, {}), api::PingVerdict::rejected);

  api::CommandHandlers replaced;
  // replace swaps in a handler for one command type; get then returns it and calling it runs the
  // new code.
  replaced.replace<api::ListGames>([](api::CommandContext&) {
    return api::HandlerResult<protocol::ListGamesResponse>(protocol::ListGamesResponse{});
  });
  EXPECT_TRUE(replaced.get<api::ListGames>()(*context));
}

}  // namespace
