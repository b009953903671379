#pragma once
#include "install/install_options.hpp"
#include "install/install_store.hpp"
#include "network/chunk_sink.hpp"
#include "trust/verified_manifest.hpp"

// The install/update operation: one verified release of one game channel
// installed as the channel's next generation, or found installed intact.
namespace launcher_core::install {

// In this order, the first failure ending it: the operation id as a
// staging name; an early cancel; the manifest's game and channel as safe
// ids; the install reservation; the manifest bytes against the verified
// digest and the receipt; the receipt against the manifest; the requested
// version; the bundle of this platform and its size limits; the crash-loop
// quarantine. Then, under the channel lock, the activation record decides:
// the active generation of this very digest, still intact, is answered up
// to date (nothing staged); a damaged one loses its known-good standing and
// is installed again. Without the lock: the patch plan, the staging
// directory, the staging phase (which may download) and the commit, which
// takes the lock again. A failure after the staging directory was made
// removes it. The game and channel are the manifest's. Blocking: run it on
// a worker thread.
[[nodiscard]] InstallResult<InstallOutcome> install_update_operation(const InstallStore& store,
                                                                     const trust::VerifiedManifest& verified,
                                                                     const network::ArtifactSource& source,
                                                                     const InstallOptions& options);

}  // namespace launcher_core::install
