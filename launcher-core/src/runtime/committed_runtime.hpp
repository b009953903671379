#pragma once
#include <cstddef>
#include <optional>

#include "cap_dir/cap_dir.hpp"
#include "runtime/runtime_records.hpp"
#include "runtime/runtime_store.hpp"

namespace launcher_core::runtime {

// The most a completion record may hold when read: above the largest record
// a 10,000-file inventory of 512-byte names can give, escapes included.
inline constexpr std::size_t kRuntimeCompletionReadLimit = std::size_t{64} << 20;

// A runtime found committed: its record as read (`smoke_passed` false for
// a schema 1 record, which always owes its smoke test) and what a hit
// returns.
struct CommittedRuntime {
  RuntimeCompletion record;
  ResolvedRuntime resolved;
};

// Whether the request's runtime is committed beneath the held cache root,
// proven against the descriptor before it is trusted: none when no
// completion record exists (even with a tree there); otherwise the record
// must bind the same archive (schema 1 or 2, digest, size, version without
// +BUILD) and the same inventory, and the tree `<digest>/` must hold
// exactly those files as regular single-link files with their sizes and
// SHA-256 digests. Refusals are `Io` (unreadable or corrupt record,
// unreadable or non-directory entry, failed scan) or `VerificationMismatch`
// with operation "resolve_runtime" and artifact "runtime <digest>". Reads
// only, handle-relative beneath the cache root; the caller holds both
// digest locks.
[[nodiscard]] RuntimeResult<std::optional<CommittedRuntime>> check_committed_runtime(const RuntimeStore& store,
                                                                                     const RuntimeRequest& request,
                                                                                     const cap_dir::CapDir& cache_root);

// The descriptor's files sorted by name (bytes compared, stable).
[[nodiscard]] std::vector<RuntimeFile> sorted_inventory(const std::vector<RuntimeFile>& files);

}  // namespace launcher_core::runtime
