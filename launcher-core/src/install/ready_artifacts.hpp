#pragma once
#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cap_dir/cap_dir.hpp"
#include "catalog/platform_bundle.hpp"
#include "install/staged_identities.hpp"
#include "protocol/core_error.hpp"
#include "stored_files/install_fs.hpp"

// Artifacts whose bytes the caller of an install already holds as finished
// files on the install's volume, written, flushed and hashed as they were
// written (the copies a migration makes of the files it adopts from a
// legacy home). The install takes such a file by moving it into its
// staging under the artifact's name instead of streaming it again, and
// keeps the digest it was written with (staged_identities.hpp), so its
// bytes are written once and read again by no one: the commit's proofs
// read it only if its identity moved since.
namespace launcher_core::install {

// Names of the artifacts a release needs no new room for: their bytes lie
// on the volume already, ready to be moved into place.
using ReadyNames = std::set<std::string, std::less<>>;

class ReadyArtifacts {
 public:
  virtual ~ReadyArtifacts() = default;

  // Whether the file of `artifact` is held ready.
  [[nodiscard]] virtual bool holds(const catalog::Artifact& artifact) const = 0;

  // Moves the ready file of each of `artifacts` (each one held) to the
  // artifact's name beneath `staging`, whose directories exist, with `fs`'s
  // move of a flushed file, and records in `staged` the identity and digest
  // it had when it was written. Gives back the artifacts whose file cannot
  // be moved there, as it lies on another volume (IoError::cross_device):
  // the install streams those as it would any other. The first failure
  // ends the hand-over with its error; what was moved by then lies in the
  // staging and goes with it.
  [[nodiscard]] virtual std::expected<std::vector<const catalog::Artifact*>, protocol::CoreError> hand_over(
      std::span<const catalog::Artifact* const> artifacts, const cap_dir::CapDir& staging,
      const stored_files::InstallFs& fs, StagedIdentities& staged) const = 0;
};

}  // namespace launcher_core::install
