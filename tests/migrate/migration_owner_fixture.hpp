#pragma once
// An owner for migrations in a temporary directory: a data root with its
// settings store and owner state, a user's home, a place for sources, and a
// supervisor the test scripts.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "api/fake_supervisor.hpp"
#include "migrate/migration_owner.hpp"
#include "migrate/running_migrations.hpp"
#include "network/http_client_settings.hpp"
#include "owner_state/owner_state.hpp"
#include "platform/clock.hpp"
#include "platform/random_source.hpp"
#include "settings/settings_store.hpp"
#include "support/real_services.hpp"
#include "support/temp_dir.hpp"

// Failures show as text rather than as bytes.
namespace launcher_core::protocol {
inline void PrintTo(const CoreError& error, std::ostream* os) { *os << error.debug(); }
inline void PrintTo(const MigrationSettingsStep& step, std::ostream* os) {
  *os << "{" << step.status << ", \"" << step.detail << "\", " << step.profile.value_or("<no profile>") << "}";
}
inline void PrintTo(const FetchLogEntry& entry, std::ostream* os) {
  *os << "{" << entry.url << ", " << static_cast<int>(entry.kind) << ", \"" << entry.detail << "\"}";
}
inline void PrintTo(const MissingFile& file, std::ostream* os) {
  *os << "{" << file.artifact << ", \"" << file.reason << "\"}";
}
inline void PrintTo(const PerSourceSettings& result, std::ostream* os) {
  *os << result.game << "/" << result.channel << " ";
  PrintTo(result.step, os);
}
template <class T>
void PrintTo(const std::expected<T, CoreError>& result, std::ostream* os) {
  if (result) {
    *os << "a value";
  } else {
    *os << result.error().debug();
  }
}
}  // namespace launcher_core::protocol

namespace migrate_test {

namespace migrate = launcher_core::migrate;
namespace owner = launcher_core::owner_state;
namespace protocol = launcher_core::protocol;
namespace settings = launcher_core::settings;

// A refusal of migrate_existing with `message`.
inline protocol::CoreError refused(std::string message) {
  return protocol::CoreError::InvalidArgument{"migrate_existing", std::move(message)};
}

class MigrationOwnerFixture {
 public:
  explicit MigrationOwnerFixture(migrate::OwnerMode mode = migrate::OwnerMode::dev) : mode_(mode) {
    std::filesystem::create_directories(path("root"));
    std::filesystem::create_directories(path("home"));
  }

  [[nodiscard]] std::string path(const std::string& relative) const { return dir_ / relative; }
  [[nodiscard]] std::string root() const { return path("root"); }
  [[nodiscard]] std::string home() const { return path("home"); }
  // The install root, as the owner places it under the data root.
  [[nodiscard]] std::string installs() const { return path("root/installs"); }

  // Creates the file (and its missing parents) with `content`.
  void file(const std::string& relative, const std::string& content) const {
    const std::filesystem::path target = path(relative);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
  }
  // A settings.json whose `per_game` map is the JSON `per_game`.
  void stored_per_game(const std::string& per_game) const {
    file("root/settings.json", R"({"schema_version":1,"poll_minutes":30,"download_bandwidth_limit_kbps":0,)"
                               R"("tray_on_close":true,"rollout_enrollment":"stable","per_game":)" +
                                   per_game + "}");
  }
  void dir(const std::string& relative) const { std::filesystem::create_directories(path(relative)); }

  // A live instance of `game` with `status`.
  void instance(const std::string& id, const std::string& game, const std::string& status) {
    protocol::InstanceSummary summary;
    summary.instance_id = id;
    summary.game = game;
    summary.status = status;
    supervisor_->instances[id] = summary;
  }

  // The owner as a request sees it; without a data root the settings
  // have no store. The migration reaches files through `files`.
  [[nodiscard]] migrate::MigrationOwner owner(bool with_root = true,
                                              platform::FileSystem& files = platform::posix_file_system()) {
    std::optional<settings::SettingsStore> store;
    if (with_root) store.emplace(root(), platform::posix_file_system());
    return migrate::MigrationOwner{
        .mode = mode_,
        .services = tamctl_test::real_services_with({.files = &files, .clock = &clock_}),
        .data_root = with_root ? std::optional<std::string>(root()) : std::nullopt,
        .installs = launcher_core::install::install_store_open(installs(), platform::posix_file_system(),
                                                               platform::system_clock()),
        .settings = {settings_lock_, std::move(store), state_},
        .supervisor = supervisor_,
        .home = home(),
        .registered_programs = {},
        .running = running_,
        .http = http_,
        // The owner runs it on a worker thread; here the test's thread will do.
        .install_worker = [](const migrate::InstallWork& work) { return work(); },
    };
  }

  [[nodiscard]] settings::LoadedSettings stored() const {
    return settings::settings_load_unlocked(settings::SettingsStore(root(), platform::posix_file_system()));
  }
  [[nodiscard]] const std::shared_ptr<owner::SharedOwnerState>& state() const { return state_; }

  // The keys of every SettingsChanged published, oldest first.
  [[nodiscard]] std::vector<std::vector<std::string>> settings_changes() const {
    std::vector<std::vector<std::string>> out;
    auto state = state_->lock();
    for (const auto& event : state->events().retained()) {
      if (const auto* changed = event->record.event.get_if<protocol::CoreEvent::SettingsChanged>()) {
        out.push_back(changed->updated_keys);
      }
    }
    return out;
  }

 private:
  tamctl_test::TempDir dir_;
  migrate::OwnerMode mode_;
  platform::ManualClock clock_;
  std::mutex settings_lock_;
  std::shared_ptr<owner::SharedOwnerState> state_ =
      std::make_shared<owner::SharedOwnerState>(owner::OwnerState(std::string("0f0e0d0c-0b0a-4908-8706-050403020100")));
  std::shared_ptr<handler_test::FakeSupervisor> supervisor_ = std::make_shared<handler_test::FakeSupervisor>();
  migrate::RunningMigrations running_;
  launcher_core::network::HttpClientSettings http_;
};

}  // namespace migrate_test
