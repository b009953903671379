#pragma once
#include <cstdint>
#include <string_view>

#include "cap_dir/cap_dir.hpp"
#include "runtime/runtime_store.hpp"

// What is checked before a runtime touches the disk: the descriptor with
// its limits and the Java matrix, and the cache root it will live in.
namespace launcher_core::runtime {

// Both games run on this Java feature version, and only on it.
inline constexpr std::uint32_t kSupportedJavaMajor = 17;
inline constexpr std::uint64_t kMaxRuntimeArchiveSize = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxRuntimeInventory = 10'000;

// True for the games that have a runtime matrix row: `tamsel` and `quon`.
[[nodiscard]] bool has_runtime_matrix_row(std::string_view game);

// Admits a request's descriptor; the result is its Java major version.
// The first failing check decides, each `InvalidArgument` for
// "resolve_runtime": the game's matrix row, a non-empty version and url,
// the digest (64 lowercase hex), a size from 1 to 1 GiB, at most 10,000
// files, the inventory rules for the os, the version grammar, and Java 17.
[[nodiscard]] RuntimeResult<std::uint32_t> admit_runtime_descriptor(const RuntimeRequest& request);

// The major of a MAJOR.MINOR.PATCH[+BUILD] version as a 32-bit number, or
// "runtime version must match MAJOR.MINOR.PATCH[+BUILD] with numeric
// fields".
[[nodiscard]] RuntimeResult<std::uint32_t> runtime_java_major(std::string_view version);

// Whether two runtime versions name one runtime: both valid and equal
// without their +BUILD suffixes.
[[nodiscard]] bool same_runtime_version(std::string_view a, std::string_view b);

// Binds the cache root at `root`: its parent and missing ancestors are
// created and the parent resolved to its real path; the root itself is
// created when missing, then must be a plain directory, not a link, all
// through `fs`. All failures are `Io` with the step's text.
[[nodiscard]] RuntimeResult<cap_dir::CapDir> admit_runtime_cache_root(platform::FileSystem& fs,
                                                                      const std::string& root);

}  // namespace launcher_core::runtime
