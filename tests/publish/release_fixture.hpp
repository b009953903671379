#pragma once
// A small release, signed at test time by the `openssl` command: the
// documents as text that tests edit, then signed into the inputs of a
// publication. Public: tamsel/live (with its own news feed) and quon/live
// (news delegated to a key), a launcher release on live, one game payload
// and one launcher payload. Staff: the same shape under flavor "staff"
// with its payloads under a staff prefix.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalog/openssl_signer.hpp"
#include "publish/publication_plan.hpp"

namespace publish_test {

inline constexpr std::uint64_t kNow = 1'800'000'000;
inline constexpr std::uint64_t kNotAfter = 2'000'000'000;
inline constexpr std::string_view kKeyId = "fixture-key-01";
inline const std::string kStaffPrefix = "staff-0123abcd";
inline const std::string kProductionOrigin = "https://releases.tamselgames.com";

struct ReleaseDocuments {
  std::string flavor = "public";
  // (game, channel) in catalog order with the manifest's revision; the
  // catalog is built from these and the manifests' digests when signing,
  // unless `catalog` is set.
  std::vector<std::pair<launcher_core::publish::GameChannel, std::uint64_t>> targets;
  std::string catalog;
  std::map<launcher_core::publish::GameChannel, std::string> manifests;
  std::map<std::string, std::string> news;
  std::map<std::string, std::string> launchers;
  std::map<std::string, std::string> payloads;
};

[[nodiscard]] ReleaseDocuments public_release();
[[nodiscard]] ReleaseDocuments staff_release();

// The catalog of the documents' targets, bound to their manifest bytes.
[[nodiscard]] std::string catalog_of(const ReleaseDocuments& docs);

// The game manifest of one target whose artifacts are `artifacts` (JSON
// array elements); `news` is the descriptor's JSON.
[[nodiscard]] std::string manifest_text(const std::string& flavor, const std::string& game, const std::string& channel,
                                        std::uint64_t sequence, const std::string& artifacts, const std::string& news);
// An artifact element naming `url` with the digest and size of `bytes`.
[[nodiscard]] std::string artifact_text(const std::string& name, const std::string& url, const std::string& bytes);

class ReleaseSigner {
 public:
  [[nodiscard]] launcher_core::publish::PublisherTrust publisher() const {
    return {std::string(kKeyId), signer_.public_key_hex()};
  }
  // Every document signed for its role under the fixture key.
  [[nodiscard]] launcher_core::publish::PublicationInputs sign(const ReleaseDocuments& docs) const;
  [[nodiscard]] const catalog_test::OpensslSigner& openssl() const { return signer_; }

 private:
  catalog_test::OpensslSigner signer_;
};

}  // namespace publish_test
