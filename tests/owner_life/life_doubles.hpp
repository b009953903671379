#pragma once
// The owner life's services over doubles: a recorded standard error, an
// environment and an executable path the test sets, a recorded detached
// start, and the self-update's start-up recovery with doubles for the
// rest (self_update_doubles), for the test to override.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovery_record.hpp"
#include "launcher_generations/launcher_generation_verify.hpp"
#include "owner_life/life_operations.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/folder_watch.hpp"
#include "platform/process_identity.hpp"
#include "platform/random_source.hpp"
#include "selfupdate_handoff/owner_recovery.hpp"
#include "support/real_api_services.hpp"

namespace life_test {

namespace life = launcher_core::owner_life;

namespace su = launcher_core::selfupdate_handoff;
namespace lg = launcher_core::launcher_generations;
namespace sr = launcher_core::selfupdate_records;

// The self-update as an owner of a development tree meets it: no pointer is
// ever read or written, nothing is seeded, the observer always lets the
// candidate contend again, no process is a bound upgrade child and every
// generation verifies; the discovery record is read through `fs`. The entry
// point of a generation is "<dir>/tamsel-launcher", its directory the
// executable's parent; no generation has a receipt. The start-up recovery and the journal reader are
// left empty.
inline su::SelfUpdateOperations self_update_doubles(platform::FileSystem& fs) {
  using launcher_core::protocol::CoreError;
  su::SelfUpdateOperations s;
  s.owner_discovery_read =
      [&fs](const sr::SelfUpdateLayout& layout) -> std::optional<launcher_core::discovery::IpcInfo> {
    auto info = launcher_core::discovery::read_discovery(fs, layout.root);
    if (!info) return std::nullopt;
    return std::move(*info);
  };
  s.owner_handoff_arbitrate = [](auto&&...) -> std::expected<su::HandoffVerdict, CoreError> {
    return su::HandoffVerdict{};
  };
  s.discard_stale_generation_pointer = [](const sr::SelfUpdateLayout&, const std::string&) { return false; };
  s.seed_generation_install =
      [](auto&&...) -> std::expected<std::optional<su::InstalledLauncherGeneration>, CoreError> {
    return std::nullopt;
  };
  s.is_bound_upgrade_child = [](const sr::SelfUpdateLayout&) { return false; };
  s.generation_pointer_read =
      [](const sr::SelfUpdateLayout&) -> std::expected<std::optional<sr::GenerationPointer>, CoreError> {
    return std::nullopt;
  };
  s.generation_entry_point = [](const std::string& dir) -> std::expected<std::string, CoreError> {
    return (std::filesystem::path(dir) / "tamsel-launcher").string();
  };
  s.generation_dir_from_entry_point = [](const std::string& exe) -> std::expected<std::string, CoreError> {
    std::filesystem::path parent = std::filesystem::path(exe).parent_path();
    if (parent.empty()) {
      return std::unexpected(CoreError(CoreError::Io{"upgrade child entry point has no parent directory"}));
    }
    return parent.string();
  };
  s.appimage_generation_self_verify = [](auto&&...) { return false; };
  s.installed_generation_verify = [](auto&&...) -> std::expected<void, CoreError> { return {}; };
  s.verified_launcher_generation_receipt =
      [](const std::string& dir) -> std::expected<lg::GenerationReceipt, CoreError> {
    return std::unexpected(lg::launcher_generation_receipt_missing(dir));
  };
  return s;
}

// The variables of a map the test changes as it goes, read at each lookup.
class MapEnvironment final : public platform::Environment {
 public:
  explicit MapEnvironment(const std::map<std::string, std::string>& variables) : variables_(variables) {}
  std::optional<std::string> value(std::string_view name) const override {
    auto it = variables_.find(std::string(name));
    if (it == variables_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<platform::EnvironmentVariable> variables() const override {
    std::vector<platform::EnvironmentVariable> out;
    for (const auto& [name, value] : variables_) out.push_back({name, value});
    return out;
  }

 private:
  const std::map<std::string, std::string>& variables_;
};

struct SpawnCall {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
};

struct LifeDoubles {
  // The file layer, clock and random source the owner and its handlers
  // are given (no file layer: the real one).
  platform::FileSystem* files = nullptr;
  platform::Clock* clock = &platform::system_clock();
  platform::RandomSource* random = &platform::system_random();
  std::map<std::string, std::string> env;
  MapEnvironment environment{env};
  std::optional<std::string> exe = "/opt/elsewhere/tamctl";
  std::string exe_error = "No such file or directory";
  std::optional<std::string> spawn_error;
  std::vector<SpawnCall> spawned;
  // The data root's watch for the lock watchdog; none by default, so the
  // watchdog looks every period.
  platform::FolderWatcher watch_folder;
  std::mutex mutex;
  std::string err;

  // Services that read and record through this object, which must outlive
  // them.
  life::LifeOperations services() {
    const auto real = tamctl_test::real_api_services();
    platform::FileSystem& fs = files ? *files : real.files;
    life::LifeOperations s{.system = {{fs, *clock, real.processes, *random, real.spawner, environment}, real.http}};
    s.self_update = self_update_doubles(fs);
    su::attach_startup_recovery(s.self_update, s.system, {});
    s.executable_path = [this]() -> std::expected<std::string, std::string> {
      if (!exe) return std::unexpected(exe_error);
      return *exe;
    };
    s.write_stderr = [this](std::string_view text) {
      std::lock_guard lock(mutex);
      err += text;
    };
    s.spawn_detached =
        [this](const std::string& program, const std::vector<std::string>& args,
               const std::vector<platform::EnvironmentChange>& changes) -> std::expected<void, std::string> {
      SpawnCall call{program, args, {}};
      for (const auto& c : changes) call.changes.emplace_back(c.name, c.value);
      spawned.push_back(std::move(call));
      if (spawn_error) return std::unexpected(*spawn_error);
      return {};
    };
    s.watch_folder = watch_folder;
    return s;
  }

  std::string stderr_text() {
    std::lock_guard lock(mutex);
    return err;
  }
};

}  // namespace life_test
