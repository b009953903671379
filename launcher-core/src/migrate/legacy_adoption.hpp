#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cap_dir/cap_dir.hpp"
#include "catalog/platform_bundle.hpp"
#include "install/staged_identities.hpp"
#include "migrate/migration_export.hpp"
#include "migrate/migration_receipt_records.hpp"
#include "migrate/source_root_binding.hpp"
#include "protocol/core_error.hpp"
#include "protocol/migration_contract.hpp"

// Which artifacts of a release one attempt of a migration takes from the
// legacy home or from copies staged earlier, instead of fetching them.
// Legacy files are adopted by what their bytes hash to, never by what the
// export says they are; each is read once, bounded by the size of the
// artifact the export matched it to, hashed as it streams and, outside a
// dry run, copied into staging and synced in the same pass, a few files at
// a time.
namespace launcher_core::migrate {

// A manifest artifact's `sha256` to the positions of the artifacts that
// carry it, in manifest order.
using DigestIndex = std::map<std::string, std::vector<std::size_t>>;

[[nodiscard]] DigestIndex artifact_digest_index(std::span<const catalog::Artifact> artifacts);

// The legacy file claimed for an artifact: its path in the export and the
// digest of the bytes it held when read.
struct LegacyClassification {
  std::string source_rel;
  std::string digest;
  friend bool operator==(const LegacyClassification&, const LegacyClassification&) = default;
};

// A staged copy that serves an artifact: its path in staging and digest.
struct StagedSeed {
  std::string rel;
  std::string sha256;
  friend bool operator==(const StagedSeed&, const StagedSeed&) = default;
};

// What an attempt adopted so far. The maps are keyed by artifact URL; a
// later claim for a URL replaces an earlier one.
struct Adoption {
  std::vector<std::size_t> claimed;  // artifact positions, in claim order, each once
  std::vector<protocol::AdoptedFile> adopted;
  std::vector<StagedCopy> staged;
  std::map<std::string, LegacyClassification> legacy_classifications;
  std::map<std::string, StagedSeed> staged_seeds;
  // An artifact's name to the identity its staged copy had when its bytes
  // were hashed: written and synced this attempt, or verified in staging.
  std::map<std::string, install::FileIdentity> copy_identities;
};

// The legacy files the export lists, in its order. An entry is eligible
// when its path is valid, lies below "repository2/" and the export's digest
// (any case) and size are those of some artifact; an ineligible one is
// logged "rejected" ("refused pre-open: {}" with its path) and never
// opened. An eligible file is read through the binding, at most one byte
// more than its size. One the binding refuses to open (a link, a file with
// a second hard link, anything but a regular file, a refused permission) is
// passed over with no entry in `log`: the owner's log gets one warning
// "migration legacy file {export path} not adopted: {the refusal, which
// names the file}". One that is not there, cannot be read, is larger, or
// hashes to no artifact is passed over without a trace (an open is
// recorded all the same). Its bytes then claim every artifact with their
// digest not claimed yet, each logged "adopted" ("legacy reuse of {}") and
// adopted with the source's path.
//
// With `staging`, each file is copied into staging as it is read and
// synced once its bytes hash to some artifact; once every file is read, the
// copies are placed at the name of every artifact they claimed
// (stage_copy), folder by folder, and their identities kept; the `staged`
// entries (in claim order) record where the bytes came from. A file whose
// artifacts all have a copy in staging already that verifies (a run cut
// short left them) is only hashed, and those copies serve as if placed. The first
// staging failure ends the adoption with its `Io` error.
// Without `staging` (a dry run) nothing is written anywhere. The files are
// read a few at a time (install::kDownloadWorkers); what they claim, what
// is logged and what is recorded as opened follow the export's order.
[[nodiscard]] std::expected<void, protocol::CoreError> adopt_legacy_files(
    Adoption& adoption, std::span<const ExportArtifact> listed, std::span<const catalog::Artifact> artifacts,
    const DigestIndex& index, const SourceRootBinding& source, const cap_dir::CapDir* staging,
    std::vector<protocol::FetchLogEntry>& log);

// The artifacts adopt_legacy_files would claim from the listed files if
// each still holds the bytes the export lists for it, in claim order, each
// once; nothing is opened.
[[nodiscard]] std::vector<std::size_t> expected_legacy_claims(std::span<const ExportArtifact> listed,
                                                              std::span<const catalog::Artifact> artifacts,
                                                              const DigestIndex& index);

// An artifact's name to the source path its staged copy came from, as the
// receipt entry of the game and channel recorded it for this manifest
// digest; empty when the receipt is absent, unreadable, or holds no such
// entry.
[[nodiscard]] std::map<std::string, std::string> receipt_staged_sources(platform::FileSystem& fs,
                                                                        const std::string& data_root,
                                                                        std::string_view game, std::string_view channel,
                                                                        std::string_view digest);

// Every artifact not claimed yet whose staged copy still verifies against
// the manifest is claimed from staging, in manifest order, logged "adopted"
// ("staged reuse of {}"), with the identity the copy had when it was read.
// Its source is the legacy path it was first copied from when `previous`
// knows it, else the staged copy itself.
void adopt_staged_copies(Adoption& adoption, std::span<const catalog::Artifact> artifacts,
                         const cap_dir::CapDir& staging, const std::map<std::string, std::string>& previous,
                         const SourceRootBinding& source, std::vector<protocol::FetchLogEntry>& log);

struct AdoptionTotals {
  std::uint64_t adoptable_files = 0;
  std::uint64_t bytes_saved = 0;
  std::vector<std::size_t> missing;  // unclaimed artifact positions, ascending
};

// Sorts the adopted list by artifact name in byte order (stable) and counts.
[[nodiscard]] AdoptionTotals adoption_totals(Adoption& adoption, std::size_t artifact_count);

}  // namespace launcher_core::migrate
