#pragma once
#include <asio/awaitable.hpp>

#include "cap_dir/cap_dir.hpp"
#include "network/chunk_sink.hpp"
#include "owner_state/owner_state.hpp"
#include "runtime/runtime_operation.hpp"
#include "runtime/runtime_records.hpp"
#include "runtime/runtime_store.hpp"

// Runtime reconcile: makes the Java runtime a descriptor names available
// in a store's cache and says where its java executable is. A committed,
// smoke-tested runtime is proven against the descriptor and returned as it
// is; otherwise the archive is downloaded into a private staging directory,
// unpacked, checked against the inventory, placed under `<digest>/`,
// sealed with a completion record and smoke-tested with `java -version`,
// which re-seals it as tested or tears it down.
//
// Everything beneath the cache root is reached through its held handle.
// Both digest locks are held from before the committed check to the end;
// the owner state's lock only for each protection check, never across the
// download, the unpacking or the smoke test.
namespace launcher_core::runtime {

// Runs one reconcile; awaits only the digest-lock waits, the rest runs on
// the calling thread (the download, unpacking, hashing, placement, the
// records and the smoke test, which blocks up to the probe's deadline).
// The caller runs it on a worker thread of its own.
[[nodiscard]] asio::awaitable<RuntimeResult<ResolvedRuntime>> runtime_reconcile(
    const RuntimeStore& store, const RuntimeRequest& request, const network::ArtifactSource& source,
    const RuntimeOperation& operation, owner_state::SharedOwnerState& owner_state);

// The smoke gate of a sealed runtime: its `java -version` banner must name
// the descriptor's version (MAJOR.MINOR.PATCH); then `record` is rewritten
// as schema 2 with `smoke_passed` true and `resolved` is the result.
// Otherwise, unless the runtime is protected (then that `Conflict` and
// nothing removed), the tree and its record are removed and the smoke
// runner's error, or `VerificationMismatch` {operation, "runtime <digest>",
// "java -version banner matching <version>", the banner's first line or
// "<empty>"}, is the result. The caller holds both digest locks.
[[nodiscard]] RuntimeResult<ResolvedRuntime> runtime_smoke_gate(
    const RuntimeStore& store, const RuntimeRequest& request, const RuntimeOperation& operation,
    owner_state::SharedOwnerState& owner_state, const cap_dir::CapDir& cache_root, const RuntimeCompletion& record,
    ResolvedRuntime resolved);

}  // namespace launcher_core::runtime
