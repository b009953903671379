#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/game_manifest.hpp"
#include "catalog/platform_bundle.hpp"
#include "catalog/runtime_descriptor.hpp"

// What a launch reads of one verified cached manifest: the bundle of this
// host's platform, with the game, channel and digest it was verified for.
namespace launcher_core::launch {

struct LaunchManifest {
  std::string game;
  std::string channel;
  std::string digest;  // 64 lowercase hex: the authorized manifest digest
  std::vector<catalog::Artifact> artifacts;
  catalog::RuntimeDescriptor runtime;
  std::string main_class;
  std::vector<std::string> jvm_args;
  std::optional<std::uint32_t> max_instances;
};

// The first bundle of `os`/`arch`, with the launch's identity; none when
// the manifest has no bundle for that platform (`wrong-target`).
[[nodiscard]] std::optional<LaunchManifest> launch_manifest_for_platform(const catalog::GameManifest& manifest,
                                                                         std::string_view game,
                                                                         std::string_view channel,
                                                                         std::string_view digest, std::string_view os,
                                                                         std::string_view arch);

}  // namespace launcher_core::launch
