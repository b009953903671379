#pragma once
// The owner life's services over doubles: a recorded standard error, an
// environment and an executable path the test sets, a recorded detached
// start, and the self-update's start-up recovery with the stand-in for the
// rest, for the test to override.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "owner_life/life_services.hpp"
#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "platform/folder_watch.hpp"
#include "platform/process_identity.hpp"
#include "platform/random_source.hpp"
#include "selfupdate/owner_recovery.hpp"
#include "support/real_api_services.hpp"

namespace life_test {

namespace life = launcher_core::owner::life;

struct SpawnCall {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
};

struct LifeDoubles {
  // The clock and random source the owner and its handlers are given.
  platform::Clock* clock = &platform::system_clock();
  platform::RandomSource* random = &platform::system_random();
  std::map<std::string, std::string> env;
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
  life::LifeServices services() {
    const auto real = tamctl_test::real_api_services();
    life::LifeServices s{.system = {{real.files, *clock, real.processes, *random, real.spawner}, real.http}};
    s.self_update = launcher_core::selfupdate::self_update_stand_in(real.files);
    launcher_core::selfupdate::attach_startup_recovery(s.self_update,
                                                       {s.system.files, s.system.clock, s.system.processes});
    s.env = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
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
