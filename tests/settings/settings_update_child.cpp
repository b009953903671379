// A second process for the lock tests: applies `count` updates of one key
// (values 1..count) to the store at `root`, each its own read-modify-write
// cycle under `.settings.lock`.
//   settings_update_child <root> <working dir> poll_minutes|download_bandwidth_limit_kbps <count>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/settings_store.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <root> <working dir> <key> <count>\n", argv[0]);
    return 2;
  }
  const std::string key = argv[3];
  const long count = std::strtol(argv[4], nullptr, 10);
  launcher_core::settings::SettingsStore store(argv[1], platform::posix_file_system(), argv[2]);
  for (long i = 1; i <= count; ++i) {
    launcher_core::protocol::SetSettingsRequest patch;
    if (key == "poll_minutes") {
      patch.poll_minutes = static_cast<std::uint32_t>(i);
    } else {
      patch.download_bandwidth_limit_kbps = static_cast<std::uint32_t>(i);
    }
    auto updated = launcher_core::settings::settings_update(store, patch);
    if (!updated) {
      std::fprintf(stderr, "%s\n", updated.error().display().c_str());
      return 1;
    }
  }
  return 0;
}
