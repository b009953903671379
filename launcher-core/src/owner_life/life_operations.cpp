#include "owner_life/life_operations.hpp"

#include "catalog/platform_words.hpp"
#include "platform/detached_process.hpp"
#include "platform/environment.hpp"
#include "platform/folder_watch.hpp"
#include "platform/host.hpp"
#include "platform/mount_table.hpp"
#include "platform/services.hpp"

namespace launcher_core::owner_life {

LifeOperations system_life_operations(std::function<void(std::string_view)> write_stderr, api::DevMode dev) {
  // The owner trusts the compiled-in roots and connects where a URL says.
  static const network::HttpClientSettings compiled_in_roots;
  LifeOperations s{.system = api::Services{platform::system_services(), compiled_in_roots}};
  // The build's own platform: a generation must be one for it.
  const auto os = json::from_word<catalog::OsName>(platform::host_os());
  const auto arch = json::from_word<catalog::ArchName>(platform::host_arch());
  s.self_update = selfupdate_handoff::self_update_operations(
      s.system, platform::process_mount_table(), os.value_or(catalog::OsName::linux),
      arch.value_or(catalog::ArchName::x86_64), dev == api::DevMode::dev);
  // The life speaks of these failures in the system's words alone.
  s.executable_path = []() -> std::expected<std::string, std::string> {
    auto path = platform::current_executable_path();
    if (!path) return std::unexpected(path.error().reason());
    return *std::move(path);
  };
  s.write_stderr = std::move(write_stderr);
  s.spawn_detached = [](const std::string& program, const std::vector<std::string>& args,
                        const std::vector<platform::EnvironmentChange>& changes) -> std::expected<void, std::string> {
    auto started = platform::spawn_detached_process(program, args, changes);
    if (!started) return std::unexpected(started.error().reason());
    return {};
  };
  s.watch_folder = platform::watch_folder;
  return s;
}

}  // namespace launcher_core::owner_life
