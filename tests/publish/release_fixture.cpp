/*
 * Builds the small release the publish tests use as JSON text from fmt templates. Manifests, news
 * feeds, a launcher manifest and a catalog all share one key id and expiry. Digests and sizes are
 * computed from the actual payload bytes, so the documents agree with the objects uploaded. The
 * catalog binds each manifest's SHA-256. sign() builds that catalog only after the manifests are
 * final, then signs every document under its role. Public and staff releases come from one builder
 * and differ only in flavor and payload root.
 */
#include "release_fixture.hpp"

#include <fmt/format.h>

#include "crypto/sha256.hpp"

namespace publish_test {

namespace c = launcher_core::catalog;

namespace crypto = launcher_core::crypto;
namespace p = launcher_core::publish;

namespace {

// Runtime descriptor shared by every manifest platform. Its digests are filled with repeated hex
// characters because no runtime payload is part of the release.
const std::string kRuntime =
    R"({"version":"17.0.9+9","url":"https://s3.eu-west-2.amazonaws.com/cdn.tamselgames.com/runtimes/jre.zip",)"
    R"("sha256":")" +
    std::string(64, 'e') + R"(","size":48000000,"files":[{"name":"bin/java","sha256":")" + std::string(64, 'f') +
    R"(","size":12288},{"name":"release","sha256":")" + std::string(64, '1') + R"(","size":1200}]})";

// A feed under the production origin at authority epoch 1 with no signing key of its own. tamsel
// uses this and has a feed in docs.news.
std::string own_news(const std::string& game) {
  return fmt::format(R"({{"feed_url":"{}/news/{}.json","authority_epoch":1,"signing_key":null}})", kProductionOrigin,
                     game);
}

// A feed at authority epoch 3 with a named key "<game>-news-01". quon uses this and gets no feed
// document in the release.
std::string delegated_news(const std::string& game) {
  return fmt::format(
      R"({{"feed_url":"{}/news/{}.json","authority_epoch":3,"signing_key":{{"key_id":"{}-news-01","public_key_hex":"966671b0cd3592abe0837024eee7ed5a41b107390b3342a2d566366ce2bcf338"}}}})",
      kProductionOrigin, game, game);
}

std::string feed_text(const std::string& flavor, const std::string& game) {
  return fmt::format(
      R"({{"schema":2,"purpose":"news-feed","game":"{}","flavor":"{}","sequence":12,"issued_at":1799990000,"items":[]}})",
      game, flavor);
}

// The platform entry carries the SHA-256 and size of `bytes`, so the launcher payload uploaded
// under `url` matches it.
std::string launcher_text(const std::string& flavor, const std::string& channel, const std::string& url,
                          const std::string& bytes) {
  return fmt::format(R"({{"schema":1,"purpose":"launcher-release","channel":"{}","flavor":"{}","release_sequence":9,)"
                     R"("not_after":{},"key_id":"{}","version":"1.4.2","platforms":[{{"os":"linux","arch":"x86_64",)"
                     R"("url":"{}","sha256":"{}","size":{}}}]}})",
                     channel, flavor, kNotAfter, kKeyId, url, crypto::sha256_hex(bytes), bytes.size());
}

// payload_root prefixes every payload key. For example, staff gives
// "staff-0123abcd/live/tamsel/1.4.0/client.jar", while public keeps
// "live/tamsel/1.4.0/client.jar". The target revisions 42 and 5 equal the manifests'
// release_sequence values. quon lists no artifacts.
ReleaseDocuments release(const std::string& flavor, const std::string& payload_root) {
  ReleaseDocuments docs;
  docs.flavor = flavor;
  const std::string client = "tamsel client bytes\n";
  const std::string setup = "launcher setup bytes\n";
  const std::string client_path = payload_root + "live/tamsel/1.4.0/client.jar";
  const std::string setup_path = payload_root + "live/launcher/setup.exe";
  docs.targets = {{{"tamsel", "live"}, 42}, {{"quon", "live"}, 5}};
  docs.manifests[{"tamsel", "live"}] =
      manifest_text(flavor, "tamsel", "live", 42,
                    artifact_text("lib/client.jar", kProductionOrigin + "/" + client_path, client), own_news("tamsel"));
  docs.manifests[{"quon", "live"}] = manifest_text(flavor, "quon", "live", 5, "", delegated_news("quon"));
  docs.news["tamsel"] = feed_text(flavor, "tamsel");
  docs.launchers["live"] = launcher_text(flavor, "live", kProductionOrigin + "/" + setup_path, setup);
  docs.payloads[client_path] = client;
  docs.payloads[setup_path] = setup;
  return docs;
}

}  // namespace

std::string manifest_text(const std::string& flavor, const std::string& game, const std::string& channel,
                          std::uint64_t sequence, const std::string& artifacts, const std::string& news) {
  // Doubled braces are fmt escapes for literal JSON braces. `artifacts` and `news` are spliced in
  // as raw JSON.
  return fmt::format(
      R"({{"schema":1,"purpose":"game-manifest","game":"{}","channel":"{}","flavor":"{}","release_sequence":{},)"
      R"("rollout":0.25,"not_after":{},"key_id":"{}","news":{},"platforms":[{{"os":"linux","arch":"x86_64",)"
      R"("main_class":"net.tamsel.client.Main","artifacts":[{}],"runtime":{}}}]}})",
      game, channel, flavor, sequence, kNotAfter, kKeyId, news, artifacts, kRuntime);
}

std::string artifact_text(const std::string& name, const std::string& url, const std::string& bytes) {
  return fmt::format(R"({{"name":"{}","url":"{}","sha256":"{}","size":{}}})", name, url, crypto::sha256_hex(bytes),
                     bytes.size());
}

ReleaseDocuments public_release() { return release("public", ""); }

ReleaseDocuments staff_release() { return release("staff", kStaffPrefix + "/"); }

// Games follow targets order, comma-joined. A target without a manifest gets a digest of 64 zeros.
// For example, tamsel/live is bound to the SHA-256 of its manifest text with manifest_revision 42.
std::string catalog_of(const ReleaseDocuments& docs) {
  std::string games;
  for (const auto& [pair, revision] : docs.targets) {
    if (!games.empty()) games += ",";
    const auto manifest = docs.manifests.find(pair);
    const std::string digest =
        manifest == docs.manifests.end() ? std::string(64, '0') : crypto::sha256_hex(manifest->second);
    games += fmt::format(R"({{"game":"{}","channel":"{}","manifest_digest":"{}","manifest_revision":{}}})", pair.first,
                         pair.second, digest, revision);
  }
  return fmt::format(
      R"({{"schema":1,"purpose":"catalog","catalog_sequence":7,"not_after":{},"key_id":"{}","games":[{}]}})", kNotAfter,
      kKeyId, games);
}

// Each document is signed under its own role by the fixture's openssl signer. A preset
// docs.catalog is signed as given, which lets tests sign a catalog that disagrees with the
// manifests. Payloads are copied through unsigned.
p::PublicationInputs ReleaseSigner::sign(const ReleaseDocuments& docs) const {
  auto signed_input = [&](c::SigningRole role, const std::string& bytes) {
    return p::SignedDocumentInput{bytes, signer_.sidecar(role, bytes)};
  };
  p::PublicationInputs inputs;
  inputs.flavor = docs.flavor;
  inputs.catalog = signed_input(c::SigningRole::catalog, docs.catalog.empty() ? catalog_of(docs) : docs.catalog);
  for (const auto& [pair, bytes] : docs.manifests)
    inputs.manifests[pair] = signed_input(c::SigningRole::manifest, bytes);
  for (const auto& [game, bytes] : docs.news) inputs.news[game] = signed_input(c::SigningRole::news, bytes);
  for (const auto& [channel, bytes] : docs.launchers) {
    inputs.launchers[channel] = signed_input(c::SigningRole::launcher, bytes);
  }
  inputs.payloads = docs.payloads;
  return inputs;
}

}  // namespace publish_test
