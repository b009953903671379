#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "catalog/platform_words.hpp"
#include "launcher_generations/launcher_generation_verify.hpp"
#include "launcher_generations/payload_admission.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// Placing a staged generation where generations live: one rename of the
// staging directory to `<generations>/<build identity>`, made durable in
// both folders, so that after a crash the generation is either wholly
// there or still wholly in staging. A generation already placed under
// that name is never replaced: it is verified and reused.
namespace launcher_core::launcher_generations {

// Whose placement it is, for the words of a failed rename.
enum class PlacementRoad : std::uint8_t {
  update,  // "generation placement failed at {}: {}"
  seed,    // "seed generation placement failed at {}: {}"
};

struct PlacedLauncherGeneration {
  std::string path;     // <generations>/<build identity>
  std::string version;  // the verified receipt's
  bool reused = false;  // it was there already; the staging directory is gone
};

// Places `staging_parent`/`staging_name` (staged and verified) as
// `generations`/`expected.build_identity`. The generations directory is
// made with its parents when missing (`Io` "generations dir create failed
// at {}: {}"). When nothing is at the target, the staging directory is
// renamed there without ever replacing anything, and both folders are
// synced (a failure of either is the road's placement failure). When
// something is there, it is opened without following a link and verified
// against `expected` (its refusal returned, the target left as it is);
// then the staging directory is removed (a failure ignored) and the target
// reused. The seal is the caller's next step.
[[nodiscard]] std::expected<PlacedLauncherGeneration, protocol::CoreError> place_launcher_generation(
    platform::FileSystem& fs, platform::Directory& staging_parent, std::string_view staging_name,
    const std::string& generations, const LauncherGenerationExpectation& expected, PlacementRoad road);

// Where a payload becomes a placed generation, and what it must be.
struct LauncherGenerationInstall {
  std::string staging;       // the staging folder, made with its parents when missing (0700)
  std::string staging_name;  // the generation's staging directory in it ("<payload digest>.d")
  std::string generations;   // where generations live
  LauncherGenerationExpectation expected;
  PlacementRoad road = PlacementRoad::update;
  PayloadLimits limits;
};

// The whole road of a payload archive to a placed, sealed generation:
// `stage_launcher_generation_payload`, `generation_receipt_verify` of the staging
// directory and its `runnable_entry_point` (a refusal leaves it for the
// reclaim, or the next attempt, to remove), `place_launcher_generation`,
// `generation_seal`. The staging folder that cannot be
// made or opened: `Io` "staging dir create failed at {}: {}". The placed
// generation stays placed when its seal fails.
[[nodiscard]] std::expected<PlacedLauncherGeneration, protocol::CoreError> install_launcher_generation_payload(
    platform::FileSystem& fs, platform::OpenFile& payload, const LauncherGenerationInstall& install);

}  // namespace launcher_core::launcher_generations
