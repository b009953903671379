// get_settings and set_settings: what they answer, write and publish, and
// the order in which they take their locks.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/handler_fixture.hpp"
#include "api/handlers.hpp"
#include "settings/settings_lock.hpp"
#include "settings/settings_store.hpp"
#include "support/spawned_child.hpp"

namespace {

using namespace handler_test;
namespace protocol = launcher_core::protocol;
namespace settings = launcher_core::settings;
using protocol::CoreError;
using protocol::CoreEvent;
using Keys = std::vector<std::string>;

// The keys of every SettingsChanged the owner state holds, oldest first,
// each with its sequence number.
std::vector<std::pair<std::uint64_t, Keys>> published(const DataRoot& root) {
  std::vector<std::pair<std::uint64_t, Keys>> out;
  auto state = root.state()->lock();
  for (const auto& event : state->events().retained()) {
    const auto* changed = event->record.event.get_if<CoreEvent::SettingsChanged>();
    out.emplace_back(event->record.sequence, changed ? changed->updated_keys : Keys{"<another event>"});
  }
  return out;
}

std::uint32_t stored_poll_minutes(const DataRoot& root) {
  return settings::settings_load_unlocked(settings::SettingsStore(root.path(), platform::posix_file_system()))
      .settings.poll_minutes;
}

TEST(SetSettings, ThePatchIsSavedAnsweredAndAnnouncedWithItsKeysInTheFixedOrder) {
  const struct {
    const char* label;
    std::string patch;  // JSON of the request
    Keys keys;
  } cases[] = {
      {"one field", R"({"poll_minutes":45})", {"poll_minutes"}},
      {"the stored value again", R"({"poll_minutes":30})", {"poll_minutes"}},
      {"all five in another order",
       R"({"per_game":{},"rollout_enrollment":"early","tray_on_close":false,"download_bandwidth_limit_kbps":5,)"
       R"("poll_minutes":60})",
       {"poll_minutes", "download_bandwidth_limit_kbps", "tray_on_close", "rollout_enrollment", "per_game"}},
  };
  for (const auto& c : cases) {
    DataRoot root;
    auto context = root.context();
    auto patch = launcher_core::json::from_text<protocol::SetSettingsRequest>(c.patch);
    ASSERT_TRUE(patch) << c.label;
    auto answer = api::handle_set_settings(*context, *patch);
    ASSERT_TRUE(answer) << c.label << ": " << answer.error().display();
    EXPECT_EQ(answer->updated_keys, c.keys) << c.label;
    EXPECT_EQ(answer->settings.poll_minutes, patch->poll_minutes.value_or(30)) << c.label;
    EXPECT_EQ(stored_poll_minutes(root), answer->settings.poll_minutes) << c.label;
    EXPECT_EQ(root.state()->lock()->settings, static_cast<const protocol::LauncherSettings&>(answer->settings))
        << c.label;
    EXPECT_EQ(published(root), (std::vector<std::pair<std::uint64_t, Keys>>{{1, c.keys}})) << c.label;
  }
}

TEST(SetSettings, AnEmptyPatchAnswersTheStoredSettingsAndPublishesNothing) {
  DataRoot root;
  root.file("settings.json", R"({"schema_version":1,"poll_minutes":45,"download_bandwidth_limit_kbps":0,)"
                             R"("tray_on_close":true,"rollout_enrollment":"stable","per_game":{}})");
  auto answer = api::handle_set_settings(*root.context(), {});
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->settings.poll_minutes, 45u);
  EXPECT_EQ(answer->updated_keys, Keys{});
  EXPECT_TRUE(published(root).empty());
  EXPECT_EQ(root.state()->lock()->settings.poll_minutes, 45u);
}

TEST(SetSettings, AnOutOfBoundsPatchIsRefusedBeforeAnyFileIsTouched) {
  DataRoot root;
  protocol::SetSettingsRequest patch;
  patch.download_bandwidth_limit_kbps = 1'000'001;
  EXPECT_EQ(
      api::handle_set_settings(*root.context(), patch).error(),
      CoreError(CoreError::InvalidArgument{
          "set_settings", "download_bandwidth_limit_kbps must be between 0 (unlimited) and 1000000, got 1000001"}));
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
  EXPECT_TRUE(published(root).empty());
}

TEST(SetSettings, AFailedSaveLeavesTheSnapshotAndPublishesNothing) {
  DataRoot root;
  root.dir("settings.json");  // no file can be read or replaced there
  protocol::SetSettingsRequest patch;
  patch.poll_minutes = 45;
  auto answer = api::handle_set_settings(*root.context(), patch);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is<CoreError::Io>()) << answer.error().display();
  EXPECT_EQ(root.state()->lock()->settings.poll_minutes, 30u);
  EXPECT_TRUE(published(root).empty());
}

TEST(GetSettings, AnswersTheStoredSettingsAndRefreshesTheSnapshot) {
  const std::string stored = R"({"schema_version":1,"poll_minutes":45,"download_bandwidth_limit_kbps":0,)"
                             R"("tray_on_close":true,"rollout_enrollment":"stable","per_game":{}})";
  const struct {
    const char* label;
    std::function<void(const DataRoot&)> setup;
    std::uint32_t poll_minutes;
    std::optional<bool> degraded;
  } cases[] = {
      {"a fresh root has the defaults", [](auto&) {}, 30, std::nullopt},
      {"a healthy file", [&](auto& r) { r.file("settings.json", stored); }, 45, std::nullopt},
      {"invalid text falls back to the backup",
       [&](auto& r) {
         r.file("settings.json", "{nope");
         r.file("settings.json.bak", stored);
       },
       45, true},
      {"invalid text without a backup gives the defaults", [](auto& r) { r.file("settings.json", "{nope"); }, 30, true},
  };
  for (const auto& c : cases) {
    DataRoot root;
    c.setup(root);
    auto context = root.context();
    auto answer = api::handle_get_settings(*context);
    ASSERT_TRUE(answer) << c.label;
    EXPECT_EQ(answer->poll_minutes, c.poll_minutes) << c.label;
    EXPECT_EQ(answer->degraded, c.degraded) << c.label;
    EXPECT_EQ(api::handle_snapshot(*context)->settings.poll_minutes, c.poll_minutes) << c.label;
    EXPECT_TRUE(published(root).empty()) << c.label;
  }
}

// Whether another thread holds `mutex` now.
bool held_elsewhere(std::mutex& mutex) {
  if (!mutex.try_lock()) return true;
  mutex.unlock();
  return false;
}

// Two set_settings at once: the first holds the settings lock while it
// waits for `.settings.lock`, saves and releases that file lock before it
// waits for the owner state; the second waits for the settings lock all
// along, so the two never interleave.
TEST(SettingsLockOrder, SettingsLockThenSettingsFileLockThenOwnerState) {
  DataRoot root;
  auto context = root.context();
  const settings::SettingsStore store(root.path(), platform::posix_file_system());
  std::optional<settings::HeldSettingsLock> file_lock;
  {
    auto taken = settings::HeldSettingsLock::take(store);
    ASSERT_TRUE(taken);
    file_lock.emplace(std::move(*taken));
  }

  protocol::SetSettingsRequest first_patch, second_patch;
  first_patch.poll_minutes = 45;
  second_patch.poll_minutes = 50;
  auto first = std::async(std::launch::async, [&] { return api::handle_set_settings(*context, first_patch); });
  // The first holds the settings lock while it waits for the file lock,
  // and holds nothing of the owner state.
  ASSERT_TRUE(tamctl_test::eventually([&] { return held_elsewhere(context->settings_lock()); }));
  EXPECT_EQ(root.state()->lock()->settings.poll_minutes, 30u);
  auto second = std::async(std::launch::async, [&] { return api::handle_set_settings(*context, second_patch); });

  {
    auto state = root.state()->lock();
    file_lock.reset();
    // The first saves, then lets the file lock go before it waits for the
    // owner state that this test holds: the test can take the file lock.
    ASSERT_TRUE(tamctl_test::eventually([&] { return stored_poll_minutes(root) == 45; }));
    EXPECT_TRUE(settings::HeldSettingsLock::take(store).has_value());
    EXPECT_TRUE(held_elsewhere(context->settings_lock()));
    // Nothing announced while the snapshot is not replaced.
    EXPECT_EQ(state->settings.poll_minutes, 30u);
    EXPECT_EQ(state->last_sequence(), 0u);
    // The second has not touched the file.
    EXPECT_EQ(stored_poll_minutes(root), 45u);
  }
  auto first_answer = first.get();
  auto second_answer = second.get();
  ASSERT_TRUE(first_answer && second_answer);
  EXPECT_EQ(first_answer->settings.poll_minutes, 45u);
  EXPECT_EQ(second_answer->settings.poll_minutes, 50u);
  EXPECT_EQ(stored_poll_minutes(root), 50u);
  EXPECT_EQ(root.state()->lock()->settings.poll_minutes, 50u);
  EXPECT_EQ(published(root),
            (std::vector<std::pair<std::uint64_t, Keys>>{{1, {"poll_minutes"}}, {2, {"poll_minutes"}}}));
}

}  // namespace
