/*
 * Builds the LifeServices bundle the owner runs with in production. File system, clock and process
 * probe point at objects from platform accessors, while environment lookup, the executable path
 * and detached spawning are lambdas that forward to platform calls. Only the standard-error writer
 * comes from the caller.
 */
#include "owner/life/life_services.hpp"

#include "platform/current_process.hpp"

namespace launcher_core::owner::life {

LifeServices system_life_services(std::function<void(std::string_view)> write_stderr) {
  LifeServices s;
  s.fs = &platform::posix_file_system();
  s.clock = &platform::system_clock();
  s.probe = &platform::system_process_probe();
  s.self_update = selfupdate::self_update_stand_in();
  s.env = [](const char* name) { return platform::environment_variable(name); };
  s.executable_path = [] { return platform::current_executable_path(); };
  s.write_stderr = std::move(write_stderr);
  s.spawn_detached = [](const std::string& program, const std::vector<std::string>& args,
                        const std::vector<platform::EnvironmentChange>& changes) {
    return platform::spawn_detached_process(program, args, changes);
  };
  return s;
}

}  // namespace launcher_core::owner::life
