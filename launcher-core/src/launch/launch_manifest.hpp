#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/game_manifest.hpp"
#include "catalog/platform_bundle.hpp"
#include "catalog/runtime_descriptor.hpp"
#include "install/install_store.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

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

// What a launch needs of the install store and the data root to prove its
// manifest again.
struct ReverifyInputs {
  const install::InstallStore& installs;
  platform::FileSystem& files;
  std::string data_root;
  bool dev_mode = false;
};

// The cached manifest of `digest` proven again from what is on disk: in
// production against the persisted trust store through its receipt, in dev
// mode against the `.devkey` anchor beside the dev cache. Nothing is kept
// between launches.
[[nodiscard]] std::expected<LaunchManifest, protocol::CoreError> launch_manifest_reverify(const ReverifyInputs& in,
                                                                                          std::string_view game,
                                                                                          std::string_view channel,
                                                                                          std::string_view digest);

}  // namespace launcher_core::launch
