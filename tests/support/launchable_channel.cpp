/*
 * Produces a channel that can be launched in dev mode. It renders a manifest with a runtime
 * inventory and an optional max_instances, places it through place_manifest_generation in the dev
 * cache, and signs the same text with a fixed Ed25519 seed. It writes the signature sidecar and
 * the trust anchor beside the manifest, named by its digest, then writes an activation record
 * pointing at the placed generation.
 */
#include "support/launchable_channel.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "catalog/detached_signature.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/sha256.hpp"
#include "text/lower_hex.hpp"
#include "trust/trust_anchor.hpp"

namespace tamctl_test {
namespace {

namespace lc = launcher_core;

// A fixed test seed: the key only ever signs fixtures.
constexpr std::array<std::uint8_t, 32> kSeed = {7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1, 4, 2,
                                                8, 5, 7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1};
// The manifest's key_id, the sidecar and the trust anchor all use this one id, so they refer to
// the same key.
constexpr std::string_view kKeyId = "k1";

// Runtime inventory entries (with_url false) carry only name, digest and size; bundle artifacts
// also get a URL under the live path.
std::string artifacts_json(const std::vector<FixtureFile>& files, bool with_url) {
  std::string out;
  for (const auto& file : files) {
    if (!out.empty()) out += ",";
    out += with_url ? fmt::format(
                          R"({{"name":"{}","url":"https://releases.tamselgames.com/live/{}","sha256":"{}","size":{}}})",
                          file.name, file.name, lc::crypto::sha256_hex(file.bytes), file.bytes.size())
                    : fmt::format(R"({{"name":"{}","sha256":"{}","size":{}}})", file.name,
                                  lc::crypto::sha256_hex(file.bytes), file.bytes.size());
  }
  return out;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string launchable_manifest(const std::string& game, const std::string& channel, const LaunchableBundle& bundle) {
  const std::string runtime = fmt::format(
      R"({{"version":"17.0.9","url":"https://releases.tamselgames.com/live/jre.tar.gz","sha256":"{}","size":1,"files":[{}]}})",
      std::string(64, 'c'), artifacts_json(bundle.runtime_files, false));
  // When absent, the field is left out entirely. The text ends with a comma so it slots in before
  // "not_after".
  const std::string limit = bundle.max_instances ? fmt::format(R"("max_instances":{},)", *bundle.max_instances) : "";
  return fmt::format(
      R"({{"schema":1,"purpose":"game-manifest","game":"{}","channel":"{}","flavor":"public","release_sequence":{},)"
      R"({}"not_after":4102444800,"key_id":"{}","news":{{"feed_url":"https://releases.tamselgames.com/news/feed.json"}},)"
      R"("platforms":[{{"os":"linux","arch":"x86_64","main_class":"{}","artifacts":[{}],"runtime":{}}}]}})",
      game, channel, bundle.release_sequence, limit, kKeyId, bundle.main_class, artifacts_json(bundle.files, true),
      runtime);
}

// The signature covers signed_message(context, manifest), so it verifies only for this exact
// manifest text and the manifest signing role.
FixtureSignature sign_with_fixture_key(const std::string& manifest) {
  const auto context = lc::catalog::signing_context(lc::catalog::SigningRole::manifest);
  auto signature = lc::crypto::ed25519_sign(kSeed, lc::catalog::signed_message(context, manifest));
  auto public_key = lc::crypto::ed25519_public_key_from_seed(kSeed);
  // Either failure throws, so a test never proceeds with an unsigned fixture.
  if (!signature || !public_key) throw std::runtime_error("fixture signing failed");
  return {lc::catalog::write_detached_signature({std::string(lc::catalog::kSidecarAlgorithm), std::string(kKeyId),
                                                 std::string(context), lc::text::lower_hex(*signature)}),
          std::string(kKeyId), lc::text::lower_hex(*public_key)};
}

lc::install::GenerationRef place_launchable_generation(const std::string& installs, const std::string& game,
                                                       const std::string& channel, const LaunchableBundle& bundle) {
  const std::string manifest = launchable_manifest(game, channel, bundle);
  // The dev area is required because the sidecar and anchor below are written into manifests-dev.
  const auto ref = place_manifest_generation(installs, game, channel, manifest, bundle.release_sequence, bundle.files,
                                             bundle.generation, FixtureArea::dev);
  const FixtureSignature signed_by = sign_with_fixture_key(manifest);
  const std::filesystem::path cache = std::filesystem::path(installs) / game / channel / "manifests-dev";
  // Named after the manifest digest so they sit beside <digest>.json in the same cache.
  write_file(cache / (ref.digest + ".sig"), signed_by.sidecar);
  write_file(cache / (ref.digest + ".devkey"),
             lc::trust::serialize_trust_anchor({1, signed_by.key_id, signed_by.public_key_hex}));
  // The activation points at the just-placed generation; its own generation field is always 1,
  // whatever bundle.generation is.
  lc::install::ActivationRecord record;
  record.active = ref;
  record.generation = 1;
  write_fixture_activation(installs, game, channel, record);
  return ref;
}

}  // namespace tamctl_test
