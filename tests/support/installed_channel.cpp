/*
 * Builds install-root fixtures on disk as an install commit would lay them out. fixture_manifest
 * renders a single-platform game manifest whose artifact entries carry sizes and SHA-256s computed
 * from the given bytes. place_manifest_generation names everything after the SHA-256 of the exact
 * manifest text: the cached manifest and its receipt, the versions/<digest>/<generation> directory
 * with the files, and the completion record. place_fixture_generation chains the two with the
 * default shape. write_fixture_activation and generation_path fill in the activation record and
 * the directory layout.
 */
#include "support/installed_channel.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "crypto/sha256.hpp"
#include "install/completion_records.hpp"
#include "trust/install_receipt.hpp"

namespace tamctl_test {
namespace {

namespace fs = std::filesystem;
namespace lc = launcher_core;

// Creates missing parent directories and truncates any existing file. It throws if the stream is
// in a failed state after writing, so a fixture that could not be written stops the test.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string fixture_manifest(const std::string& game, const std::string& channel, std::uint64_t release_sequence,
                             const std::vector<FixtureFile>& files, const ManifestShape& shape) {
  std::string artifacts;
  for (const auto& file : files) {
    if (!artifacts.empty()) artifacts += ",";
    const auto diffs = shape.diffs.find(file.name);
    artifacts += fmt::format(R"({{"name":"{}","url":"{}/{}","sha256":"{}","size":{},"diffs":{}}})", file.name,
                             shape.url_base, file.name, lc::crypto::sha256_hex(file.bytes), file.bytes.size(),
                             diffs != shape.diffs.end() ? diffs->second : "[]");
  }
  // The runtime entry is fixed text: its digests are constant strings, not computed from any bytes
  // written here.
  const std::string file_digest(64, 'd');
  const std::string runtime =
      R"({"version":"17.0.9","url":"https://s3.eu-west-2.amazonaws.com/cdn.tamselgames.com/runtimes/jre.tar.gz",)"
      R"("sha256":")" +
      std::string(64, 'c') + R"(","size":1,"files":[{"name":"bin/java","sha256":")" + file_digest +
      R"(","size":1},{"name":"release","sha256":")" + file_digest + R"(","size":1}]})";
  // The doubled braces are literal braces in fmt; the manifest has exactly one platform,
  // linux/x86_64.
  return fmt::format(
      R"({{"schema":1,"purpose":"game-manifest","game":"{}","channel":"{}","flavor":"public","release_sequence":{},)"
      R"("not_after":4102444800,"key_id":"{}","news":{{"feed_url":"https://releases.tamselgames.com/news/feed.json"}},)"
      R"("platforms":[{{"os":"linux","arch":"x86_64","main_class":"a.Main","artifacts":[{}],"runtime":{}}}]}})",
      game, channel, release_sequence, shape.key_id, artifacts, runtime);
}

lc::install::GenerationRef place_fixture_generation(const std::string& installs, const std::string& game,
                                                    const std::string& channel, std::uint64_t release_sequence,
                                                    const std::vector<FixtureFile>& files, std::uint64_t generation,
                                                    FixtureArea area) {
  // The manifest text is generated here with the default shape, so its digest is determined by the
  // arguments.
  return place_manifest_generation(installs, game, channel, fixture_manifest(game, channel, release_sequence, files),
                                   release_sequence, files, generation, area);
}

lc::install::GenerationRef place_manifest_generation(const std::string& installs, const std::string& game,
                                                     const std::string& channel, const std::string& manifest,
                                                     std::uint64_t release_sequence,
                                                     const std::vector<FixtureFile>& files, std::uint64_t generation,
                                                     FixtureArea area) {
  // The digest covers the exact manifest bytes, so changing any field changes every file and
  // directory name below.
  const std::string digest = lc::crypto::sha256_hex(manifest);
  const fs::path channel_dir = fs::path(installs) / game / channel;
  // FixtureArea::dev selects the manifests-dev cache; every other value uses manifests.
  const fs::path cache = channel_dir / (area == FixtureArea::dev ? "manifests-dev" : "manifests");
  write_file(cache / (digest + ".json"), manifest);
  // The receipt repeats the cached manifest's game, channel, release sequence and digest, with key
  // id "k1".
  lc::trust::InstallReceipt receipt{1, game, channel, release_sequence, digest, "k1", 1};
  write_file(cache / (digest + ".receipt.json"), lc::trust::serialize_install_receipt(receipt));
  const lc::install::GenerationRef ref{digest, generation};
  for (const auto& file : files)
    write_file(fs::path(generation_path(installs, game, channel, ref)) / file.name, file.bytes);
  // Runs after the file writes so the generation directory exists even when `files` is empty.
  fs::create_directories(generation_path(installs, game, channel, ref));
  // Records files.size() as the count, so the placed files and the count agree only when file
  // names are distinct.
  const lc::install::CompletionRecord completion{digest, generation, files.size(), release_sequence, "op-fixture"};
  write_file(channel_dir / fmt::format("completion-{}-{}.json", digest, generation),
             lc::install::completion_record_write_json(completion));
  return ref;
}

void write_fixture_activation(const std::string& installs, const std::string& game, const std::string& channel,
                              const lc::install::ActivationRecord& record) {
  write_file(fs::path(installs) / game / channel / "activation.json",
             lc::install::activation_record_write_json(record));
}

// For example, "/r", "g", "live" and generation 2 give "/r/g/live/versions/<digest>/2".
std::string generation_path(const std::string& installs, const std::string& game, const std::string& channel,
                            const lc::install::GenerationRef& ref) {
  return fmt::format("{}/{}/{}/versions/{}/{}", installs, game, channel, ref.digest, ref.generation);
}

}  // namespace tamctl_test
