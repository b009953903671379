#pragma once
// Install roots built by hand, as an install commit would leave them: a
// cached manifest with its receipt, a placed generation with its completion
// record, and the channel's activation record.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "install/activation_records.hpp"

namespace tamctl_test {

struct FixtureFile {
  std::string name;   // relative path inside the generation
  std::string bytes;  // its content
};

// Where a fixture manifest's artifacts are fetched from and who signed it.
struct ManifestShape {
  std::string url_base = "https://releases.tamselgames.com/live";  // each artifact's URL is "<url_base>/<name>"
  std::string key_id = "k1";
  // Artifact name -> the JSON array text of its `diffs`.
  std::map<std::string, std::string> diffs;
};

// A game manifest of `game`/`channel` at `release_sequence` whose one
// bundle, for the host platform (linux/x86_64), lists `files` with their
// sizes and SHA-256s.
[[nodiscard]] std::string fixture_manifest(const std::string& game, const std::string& channel,
                                           std::uint64_t release_sequence, const std::vector<FixtureFile>& files,
                                           const ManifestShape& shape = {});

// Which cache area holds the manifest.
enum class FixtureArea { verified, dev };

// Writes beneath the install root `installs`: the manifest and its receipt
// in the cache, the files in versions/<digest>/<generation>/ and the
// completion record. The placed generation's reference.
launcher_core::install::GenerationRef place_fixture_generation(
    const std::string& installs, const std::string& game, const std::string& channel, std::uint64_t release_sequence,
    const std::vector<FixtureFile>& files, std::uint64_t generation, FixtureArea area = FixtureArea::verified);

// The same with the manifest's text given (its bundle must list `files`).
launcher_core::install::GenerationRef place_manifest_generation(const std::string& installs, const std::string& game,
                                                                const std::string& channel, const std::string& manifest,
                                                                std::uint64_t release_sequence,
                                                                const std::vector<FixtureFile>& files,
                                                                std::uint64_t generation, FixtureArea area);

// Writes `record` as the channel's activation.json (directories created).
void write_fixture_activation(const std::string& installs, const std::string& game, const std::string& channel,
                              const launcher_core::install::ActivationRecord& record);

// The directory of a placed generation.
[[nodiscard]] std::string generation_path(const std::string& installs, const std::string& game,
                                          const std::string& channel, const launcher_core::install::GenerationRef& ref);

}  // namespace tamctl_test
