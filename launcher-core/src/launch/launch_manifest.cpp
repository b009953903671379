#include "launch/launch_manifest.hpp"

#include "catalog/platform_words.hpp"

namespace launcher_core::launch {

std::optional<LaunchManifest> launch_manifest_for_platform(const catalog::GameManifest& manifest, std::string_view game,
                                                           std::string_view channel, std::string_view digest,
                                                           std::string_view os, std::string_view arch) {
  for (const catalog::PlatformBundle& bundle : manifest.platforms) {
    if (catalog::os_word(bundle.os) != os || catalog::arch_word(bundle.arch) != arch) continue;
    return LaunchManifest{std::string(game), std::string(channel), std::string(digest), bundle.artifacts,
                          bundle.runtime,    bundle.main_class,    bundle.jvm_args,     manifest.max_instances};
  }
  return std::nullopt;
}

}  // namespace launcher_core::launch
