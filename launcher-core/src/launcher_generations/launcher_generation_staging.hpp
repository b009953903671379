#pragma once
#include <expected>
#include <string_view>

#include "catalog/platform_words.hpp"
#include "launcher_generations/payload_admission.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// A generation is written and made durable in a staging directory of its
// own before it is verified and placed (launcher_generation_placement.hpp): its
// files stream from the payload archive straight to disk, created 0755
// (the entry point must run) in directories created 0755.
namespace launcher_core::launcher_generations {

inline constexpr platform::FileMode kLauncherGenerationFileMode = 0755;
inline constexpr platform::FileMode kLauncherGenerationDirMode = 0755;

// Removes whatever is at `name` in `staging_parent`, left by an earlier
// attempt: a tree with everything in it, or a link as the link (its target
// untouched). Nothing there is no failure. `Io` "stale staging dir remove
// failed at {}: {}".
[[nodiscard]] std::expected<void, protocol::CoreError> remove_stale_staging(platform::Directory& staging_parent,
                                                                            std::string_view name);

// Stages the generation that the payload archive in `payload` holds (its
// format that of `os`) as `staging_parent`/`name`: a leftover of that name
// is removed first (`remove_stale_staging`), every admitted file is
// written as it is read, and the whole tree is synced
// (`staged_tree_sync`). The staging directory comes into being with the
// first file; once the tree is synced, so is `staging_parent`. Failures:
// the archive's refusals (payload_archive.hpp), `Io` "staging parents
// failed at {}: {}" (a directory on a file's way), "staging write failed
// at {}: {}" (the file), and the syncs'. When
// staging fails, what it wrote is removed again (best effort: a
// leftover is removed by the next staging of that name).
[[nodiscard]] std::expected<void, protocol::CoreError> stage_launcher_generation_payload(
    platform::Directory& staging_parent, std::string_view name, platform::OpenFile& payload, catalog::OsName os,
    const PayloadLimits& limits = {});

}  // namespace launcher_core::launcher_generations
