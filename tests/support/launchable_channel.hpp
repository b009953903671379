#pragma once
// A game channel a launch can start in dev mode: a generation placed as an
// install would leave it, its manifest naming the client contract's entry
// point, signed with a fixed test key whose anchor sits beside it in the
// dev cache, and made the channel's active generation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/activation_records.hpp"
#include "support/installed_channel.hpp"

namespace tamctl_test {

struct LaunchableBundle {
  std::vector<FixtureFile> files;
  std::uint64_t release_sequence = 1;
  std::uint64_t generation = 1;
  std::optional<std::uint32_t> max_instances;
  std::string main_class = "net.openplay.client.OpenPlay";
  // The runtime inventory's files (name, bytes): a runtime needs its Java
  // executable and its release file.
  std::vector<FixtureFile> runtime_files = {{"bin/java", "#!/bin/sh\n"}, {"release", "JAVA_VERSION=\"17.0.9\"\n"}};
};

// A manifest signed with the fixed test key, and that key as a fixture
// names it.
struct FixtureSignature {
  std::string sidecar;
  std::string key_id;
  std::string public_key_hex;
};

[[nodiscard]] FixtureSignature sign_with_fixture_key(const std::string& manifest);

// The bundle's manifest text.
[[nodiscard]] std::string launchable_manifest(const std::string& game, const std::string& channel,
                                              const LaunchableBundle& bundle);

// Places, signs and activates it; the active generation's reference.
launcher_core::install::GenerationRef place_launchable_generation(const std::string& installs, const std::string& game,
                                                                  const std::string& channel,
                                                                  const LaunchableBundle& bundle);

}  // namespace tamctl_test
