/*
 * Runs the dev-only seed embed tool. It refuses outside dev mode, requires both seed trust values,
 * and stamps the request with the current Unix seconds. It passes the staged path to
 * rs::finalize_carrier and reports each staged asset's platform, digest and size as JSON.
 */
#include "operator/operator_tools.hpp"
#include "operator/release_tools.hpp"
#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "release_signing/carrier_finalize.hpp"

namespace tamctl::operator_tools {

namespace j = launcher_core::json;
namespace rs = launcher_core::release_signing;
using launcher_core::protocol::CoreError;

namespace {

constexpr std::string_view kEmbedSeed = cli::DevEmbedSeed::name;

// Builds {"status":"embedded","seeds":[...]} with one object per asset, in the order
// finalize_carrier returned them.
j::Value embedding_report(const std::vector<rs::StagedReleaseAsset>& assets) {
  j::Array seeds;
  for (const rs::StagedReleaseAsset& asset : assets) {
    j::Object seed;
    seed.append("platform", asset.platform);
    seed.append("archive_sha256", asset.archive_sha256);
    seed.append("size", asset.size);
    seeds.emplace_back(std::move(seed));
  }
  j::Object out;
  out.append("status", "embedded");
  out.append("seeds", std::move(seeds));
  return out;
}

}  // namespace

ToolResult run_dev_embed_seed(process::DevMode dev_mode, const cli::DevEmbedSeed& command) {
  if (dev_mode != process::DevMode::on) {
    return std::unexpected<CoreError>(
        CoreError::DevCommandRefused{std::string(kEmbedSeed), std::string(production_refusal_reason(command))});
  }
  // Either --key-id or --public-key missing refuses before the clock or the file system is
  // touched.
  if (!command.key_id || !command.public_key) {
    return std::unexpected<CoreError>(CoreError::NeedsUser{
        std::string(kEmbedSeed),
        "seed trust absent (--key-id and --public-key): refusing to stage an unsigned seed (PENDING)"});
  }
  const std::int64_t seconds = platform::system_clock().unix_seconds();
  // Refused because the unsigned cast below would turn a reading of -1 into a huge timestamp.
  if (seconds < 0) return std::unexpected<CoreError>(CoreError::Io{"system clock is before the Unix epoch"});

  const rs::SeedEmbedRequest request{command.min_sequence, *command.key_id, *command.public_key, command.channel,
                                     static_cast<std::uint64_t>(seconds)};
  auto assets = rs::finalize_carrier(platform::posix_file_system(), command.staged, request);
  if (assets) return embedding_report(*assets);
  // Only a missing sidecar becomes NeedsUser; every other embed error is SeedRejected with its
  // debug text.
  if (assets.error().kind == rs::SeedEmbedError::Kind::missing_sidecar) {
    return std::unexpected<CoreError>(CoreError::NeedsUser{
        std::string(kEmbedSeed), "seed sidecar absent: refusing to stage an unsigned seed (PENDING)"});
  }
  return std::unexpected<CoreError>(CoreError::SeedRejected{rs::seed_embed_error_debug(assets.error())});
}

}  // namespace tamctl::operator_tools
