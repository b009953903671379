#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "catalog/platform_words.hpp"
#include "checker/checker_context.hpp"
#include "checker/update_fetch.hpp"
#include "install/install_store.hpp"
#include "network/http_client_settings.hpp"
#include "platform/file_system.hpp"
#include "platform/random_source.hpp"
#include "platform/services.hpp"
#include "selfupdate_records/record_store.hpp"
#include "selfupdate_records/self_update_layout.hpp"
#include "selfupdate_staging/launcher_release_verify.hpp"

// Whether this machine should move to another launcher generation: the
// signed launcher release of a channel, verified, its payload for this
// platform compared with the generation the pointer says runs, and three
// decisions (enrolled in the rollout, required by the release, available
// at all). A check writes nothing but the update checker's state when a
// data root has none yet, so that the machine keeps one rollout roll.
namespace launcher_core::selfupdate_staging {

// The most bytes a launcher release document or its sidecar may have.
inline constexpr std::uint64_t kLauncherDocumentMaxBytes = 262'144;

// "{origin}/{channel}/launcher/manifest.json", every trailing "/" of the
// origin removed; the sidecar is the same with ".sig" appended.
[[nodiscard]] std::string launcher_release_url(std::string_view origin, std::string_view channel);
[[nodiscard]] std::string launcher_release_sidecar_url(std::string_view origin, std::string_view channel);

// The release endpoint's origin, or (dev mode only) a local document and
// its sidecar.
struct ReleaseEndpoint {
  std::string origin;
  friend bool operator==(const ReleaseEndpoint&, const ReleaseEndpoint&) = default;
};
struct ReleaseFixture {
  std::string manifest_path;
  std::string sidecar_path;
  friend bool operator==(const ReleaseFixture&, const ReleaseFixture&) = default;
};
using LauncherReleaseSource = std::variant<ReleaseEndpoint, ReleaseFixture>;

struct SelfUpdateCheckInput {
  TrustAnchorSource trust_anchor;
  selfupdate_records::SelfUpdateLayout layout;
  std::string channel;
  LauncherReleaseSource release_source;
  std::uint64_t now_secs = 0;
  // Present: a data root without a checker state gets the one drawn here.
  const install::InstallStore* install_store = nullptr;
  catalog::OsName os = catalog::OsName::linux;
  catalog::ArchName arch = catalog::ArchName::x86_64;
  bool early_enrollment = false;  // the settings' rollout enrollment is "early"
  TrustMode mode = TrustMode::production;
};

// How a check fetches its two documents. `fetch` runs both fetches; empty:
// `checker::update_fetch_documents` on the calling thread with `http` and
// `stalls` (every stall a parameter: a whole document within the body
// stall).
struct ReleaseDocumentFetch {
  const network::HttpClientSettings& http;
  checker::FetchStalls stalls;
  checker::FetchRunner fetch;
};

struct SelfUpdateCheckOutcome {
  std::string version;  // the release's
  std::uint64_t release_sequence = 0;
  std::string payload_url;
  std::string payload_sha256;
  std::string build_identity;  // of the payload's generation
  double rollout_fraction = 0;
  double machine_roll = 0;
  std::uint64_t payload_size = 0;
  bool enrolled = false;
  bool required = false;
  bool update_available = false;
  friend bool operator==(const SelfUpdateCheckOutcome&, const SelfUpdateCheckOutcome&) = default;
};

// In this order, the first failure ending the check:
// 1. the documents: an endpoint's origin passes `update_endpoint_validate`
//    (its refusal returned), then both are fetched, each within
//    kLauncherDocumentMaxBytes, taken in request order (a missing result:
//    `Io` "self-update fetch returned no document"; a failed one
//    returned); a fixture is refused outside dev mode (`InvalidArgument`
//    {"self_update_check", "fixture manifest input is dev-only; refused in
//    production mode"}), else both files are read, without following a
//    link at their last component and within the same bound (`Io`
//    "fixture manifest read failed at {}: {}", "fixture sidecar read
//    failed at {}: {}");
// 2. `launcher_release_verify_for_self_update`;
// 3. a rollout fraction ("launcher release carries no signed rollout
//    fraction; refusing closed"), the first payload entry of the platform
//    ("launcher release covers no {os}/{arch} payload") with a build
//    identity ("launcher platform entry carries no signed build identity");
// 4. the generation pointer ("no installed generation pointer; installer
//    repair is required"; its read failure returned), the channel's floor
//    (`launcher_release_floors_read`) and the roll (`machine_roll_load`);
// 5. the decisions. Enrolled: 0 < fraction <= 1 and fraction above the
//    roll (half the roll with early enrollment). Required: another build
//    whose release's minimum version this program's version is older
//    than (an unreadable version counts as older). Available: another
//    build, enrolled or required, and no downgrade: never a release known
//    to be older than the active generation's version
//    (`active_generation_version`; where either is no dotted number their
//    order is unknown) or one whose sequence lies below the channel's
//    floor.
// The check's own refusals are `InvalidArgument` {"self_update_check"}.
// The files (fixtures, records, generations) and the random source of a
// first roll are the services'.
[[nodiscard]] protocol::SelfUpdateResult<SelfUpdateCheckOutcome> run_self_update_check(
    const platform::Services& services, const ReleaseDocumentFetch& fetch, const SelfUpdateCheckInput& input);

// This machine's rollout roll in [0, 1) from `update-checker.json` in
// `root`: a root without the file gets a fresh one, saved there when an
// install store is given, so that every later check sees the same roll.
// The checker state's load and save errors are returned.
[[nodiscard]] protocol::SelfUpdateResult<double> machine_roll_load(platform::FileSystem& fs,
                                                                   platform::RandomSource& random,
                                                                   const std::string& root,
                                                                   const install::InstallStore* install_store);

// The `version` of the active generation's receipt, or this program's own
// version when there is no pointer or the receipt cannot be read.
[[nodiscard]] std::string active_generation_version(platform::FileSystem& fs,
                                                    const selfupdate_records::SelfUpdateLayout& layout);

}  // namespace launcher_core::selfupdate_staging
