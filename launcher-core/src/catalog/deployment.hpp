#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// The deployment values of this build, in one place for the verifiers and
// the release tooling that signs and publishes what they verify: where
// public documents may point, the signing context of each role, the staff
// canary and the development test root. Changing any of them changes what
// every released document must carry.
//
// No private key is here. The development test root's seed is kept outside
// the program (tests/data/dev-keys/, or the dev-mode setting that replaces
// it); the program carries only its public key.
namespace launcher_core::catalog::deployment {

// ---- public destinations ----

// The first game's public client host (also the release origin).
inline constexpr std::string_view kPrimaryClientHost = "releases.tamselgames.com";
// The second game's public client host.
inline constexpr std::string_view kSecondaryClientHost = "quon.tamselgames.com";
// The regional path-style endpoint of the object store holding the release
// bucket, and the bucket's name.
inline constexpr std::string_view kObjectStoreHost = "s3.eu-west-2.amazonaws.com";
inline constexpr std::string_view kReleaseBucket = "cdn.tamselgames.com";
inline constexpr std::string_view kReleaseBucketRegion = "eu-west-2";
// The maker's apex web host.
inline constexpr std::string_view kApexWebHost = "tamselgames.com";

// One row of the public-destination table: a host (compared without regard
// to ASCII case) and the path prefixes allowed on it (byte-exact).
struct PublicDestination {
  std::string_view host;
  std::span<const std::string_view> path_prefixes;
};

inline constexpr std::array<std::string_view, 3> kPrimaryPrefixes = {"/live/", "/beta/", "/news/"};
inline constexpr std::array<std::string_view, 1> kSecondaryPrefixes = {"/live/"};
inline constexpr std::array<std::string_view, 2> kBucketPrefixes = {"/cdn.tamselgames.com/live/",
                                                                    "/cdn.tamselgames.com/runtimes/"};
inline constexpr std::array<std::string_view, 1> kApexPrefixes = {"/news/"};

inline constexpr std::array<PublicDestination, 4> kPublicDestinations = {{
    {kPrimaryClientHost, kPrimaryPrefixes},
    {kSecondaryClientHost, kSecondaryPrefixes},
    {kObjectStoreHost, kBucketPrefixes},
    {kApexWebHost, kApexPrefixes},
}};

// The bucket rows are "/" + bucket + "/live/" and "/" + bucket + "/runtimes/".
constexpr bool bucket_prefix_is(std::string_view prefix, std::string_view folder) {
  return prefix.size() == 1 + kReleaseBucket.size() + folder.size() && prefix[0] == '/' &&
         prefix.substr(1, kReleaseBucket.size()) == kReleaseBucket &&
         prefix.substr(1 + kReleaseBucket.size()) == folder;
}
static_assert(bucket_prefix_is(kBucketPrefixes[0], "/live/") && bucket_prefix_is(kBucketPrefixes[1], "/runtimes/"));

// ---- signing contexts: the first bytes of every signed message ----

inline constexpr std::string_view kCatalogContext = "tamsel-catalog-v1";
inline constexpr std::string_view kManifestContext = "tamsel-manifest-v1";
inline constexpr std::string_view kNewsContext = "tamsel-news-v1";
inline constexpr std::string_view kLauncherContext = "tamsel-launcher-v1";
static_assert(kCatalogContext.size() == 17 && kManifestContext.size() == 18 && kNewsContext.size() == 14 &&
              kLauncherContext.size() == 18);

// ---- the staff canary ----

// The 23-byte marker that staff-only material carries. It is stored
// scrambled (byte i XOR kCanaryKeyStart + i * kCanaryKeyStep) so that this
// program's own bytes never hold it, and assembled once at first use.
inline constexpr std::size_t kCanaryLength = 23;
inline constexpr std::array<std::uint8_t, kCanaryLength> kScrambledCanary = {
    0xd3, 0xa7, 0x88, 0x77, 0x46, 0x2e, 0x4c, 0xf3, 0xeb, 0xdf, 0xbb, 0x9a,
    0x36, 0x55, 0x37, 0x14, 0xee, 0x9b, 0xbe, 0xcd, 0x62, 0x00, 0x2b};
inline constexpr std::uint8_t kCanaryKeyStart = 0xA7;
inline constexpr std::uint8_t kCanaryKeyStep = 31;

// ---- the development test root ----

inline constexpr std::string_view kDevTestRootKeyId = "tamsel-dev-test-root-01";
inline constexpr std::uint32_t kDevTestRootVersion = 1;
inline constexpr std::string_view kDevTestRootPublicKeyHex =
    "966671b0cd3592abe0837024eee7ed5a41b107390b3342a2d566366ce2bcf338";

}  // namespace launcher_core::catalog::deployment
