#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cap_dir/cap_dir.hpp"
#include "catalog/platform_bundle.hpp"
#include "install/ready_artifacts.hpp"
#include "migrate/legacy_adoption.hpp"
#include "migrate/source_root_binding.hpp"
#include "network/chunk_sink.hpp"
#include "network/guarded_fetcher.hpp"
#include "network/overlay_artifact_source.hpp"
#include "protocol/migration_contract.hpp"

// The artifacts of a migrated release as its install takes them: an
// adopted artifact from its verified copy in the migration's staging, any
// other through the migration's transport. A copy whose identity was kept
// when its bytes were hashed is held ready: the install moves it into its
// own staging as it is (install/ready_artifacts.hpp), after everything it
// downloads. A copy without one is streamed to the install, which counts
// and checks every streamed artifact against the manifest whatever its
// origin. This source adds what only a migration knows: before a copy
// serves, the legacy file it was made from in this attempt must still hold
// the bytes it was adopted for, so that a home that changed under the run
// ends the attempt (which is then tried again) instead of being installed
// from. Every outcome is logged, so the hand-off can tell a completed
// migration, a partial one and a changed source apart.
namespace launcher_core::migrate {

// Dev mode without an overlay directory: nothing can be fetched.
struct DeniedTransport {};
// How artifacts that were not adopted are had: denied, read from the dev
// overlay directory, or downloaded through the guarded client.
using MigrationTransport = std::variant<DeniedTransport, network::OverlayArtifactSource, network::GuardedFetcher>;

// An adopted artifact's copy in staging.
struct ServedCopy {
  std::string rel;     // in staging: the artifact's name
  std::string sha256;  // what the copy, and its legacy file, hash to
  std::uint64_t size = 0;
  // The legacy file the copy was made from in this attempt; none for a
  // copy an earlier attempt or run staged.
  std::optional<std::string> legacy_rel;
  // The identity the copy had when its bytes were hashed this attempt;
  // none: it is streamed and hashed again when it serves.
  std::optional<install::FileIdentity> identity;
  friend bool operator==(const ServedCopy&, const ServedCopy&) = default;
};

// An artifact URL to the copy that serves it, from an attempt's adoption:
// every legacy claim (its copy staged at the artifact's name), then every
// copy reused from staging, each with the identity the adoption kept.
[[nodiscard]] std::map<std::string, ServedCopy> served_copies(const Adoption& adoption,
                                                              std::span<const catalog::Artifact> artifacts);

class MigrationArtifactSource final : public network::ArtifactSource, public install::ReadyArtifacts {
 public:
  // `staging` (none: copies cannot be reached) and the binding's directory
  // must outlive the source.
  MigrationArtifactSource(std::map<std::string, ServedCopy> copies, const cap_dir::CapDir* staging,
                          SourceRootBinding source, MigrationTransport transport);

  // A URL with a copy (served_copies):
  // - with a legacy file: the source root must still be the bound one
  //   (`Conflict` "migration source root changed under the run (rebind
  //   refused): {}", logged "source-rebound"); the file is opened through
  //   the binding (missing: `Io` "migration legacy source vanished for
  //   {url}: {}", "source-vanished"; no plain regular file or unreadable:
  //   `Conflict` "migration source for {url} changed to a non-regular entry
  //   mid-copy (refusing, never following): {}", "source-tampered") and
  //   read within the artifact's size plus one byte: other bytes are `Io`
  //   "migration source changed mid-copy: {url} (classification {sha})",
  //   "source-changed" ("{rel}: serve hash differs from classification");
  // - the copy is opened in staging and streamed to the sink while it is
  //   hashed: no staging, a rebound staging directory, a copy that cannot
  //   be opened or read are `Io` "migration legacy source vanished for
  //   {url}: {}" ("source-vanished"); a copy of another size or hash is
  //   `Io` "migration source changed mid-copy: {url} (staged {sha})",
  //   "source-changed" ("{rel}: staged serve hash differs from seed");
  // - served, it is logged "adopted" ("legacy reuse of {legacy rel}" or
  //   "staged reuse of {rel}").
  // Any other URL goes to the transport: denied is `NotFound`
  // {"migration-artifact", url}, logged "missing" ("artifact access
  // denied"); an overlay or download failure is passed on unchanged and
  // logged "fetch-failed" ("overlay: {}" or "https: {}"), except a transfer
  // the install abandoned (`Cancelled`), which logs nothing; a success is
  // logged "fetched" ("dev-overlay bytes" or "network bytes") and its URL
  // kept. A sink error is passed on unchanged. Safe to call from several
  // threads at once.
  [[nodiscard]] std::expected<void, protocol::CoreError> stream_to_sink(std::string_view url,
                                                                        const network::ChunkSink& sink) const override;
  // Only a download waits on a peer.
  [[nodiscard]] bool waits_on_peer() const override;

  // Whether the artifact's copy has a kept identity (and staging is
  // reachable): then the install takes it as it is.
  [[nodiscard]] bool holds(const catalog::Artifact& artifact) const override;
  // In order, the first failure ending it and logged as stream_to_sink
  // logs it:
  // - the legacy files of the copies made this attempt, a few at a time:
  //   the source root is checked before and after they are read (rebound:
  //   `Conflict`), and each must still hold the bytes it was adopted for
  //   (vanished, non-regular, changed: as for stream_to_sink), so that a
  //   home that changed ends the attempt before any copy has moved;
  // - the staging directory must still be where it was bound (else `Io`
  //   "migration legacy source vanished for {url}: {}");
  // - each copy moved to the artifact's name beneath `staging`
  //   (stored_files::move_flushed_within; a copy gone is "migration legacy
  //   source vanished for {url}: {}", "source-vanished"), its kept identity
  //   and digest recorded in `staged`, and logged "adopted"; one that lies
  //   on another volume is given back, to be streamed (stream_to_sink).
  // A copy whose digest or size is not its artifact's is `Io` "migration
  // source changed mid-copy: {url} (staged {sha})", "source-changed".
  [[nodiscard]] std::expected<std::vector<const catalog::Artifact*>, protocol::CoreError> hand_over(
      std::span<const catalog::Artifact* const> artifacts, const cap_dir::CapDir& staging,
      const stored_files::InstallFs& fs, install::StagedIdentities& staged) const override;

  // Copies of the log and of the fetched URLs, in the order they came.
  [[nodiscard]] std::vector<protocol::FetchLogEntry> fetch_log_snapshot() const;
  [[nodiscard]] std::vector<std::string> fetched_urls_snapshot() const;

 private:
  std::expected<void, protocol::CoreError> serve_copy(std::string_view url, const ServedCopy& copy,
                                                      const network::ChunkSink& sink) const;
  std::expected<void, protocol::CoreError> check_legacy(std::string_view url, const ServedCopy& copy) const;
  std::expected<void, protocol::CoreError> check_legacy_files(
      std::span<const std::pair<std::string_view, const ServedCopy*>> copies) const;
  std::expected<void, protocol::CoreError> still_bound(std::string_view url, const ServedCopy& copy) const;
  void log_served(std::string_view url, const ServedCopy& copy) const;
  std::expected<void, protocol::CoreError> fetch(std::string_view url, const network::ChunkSink& sink) const;
  void log(std::string_view url, protocol::FetchLogKind kind, std::string detail) const;

  std::map<std::string, ServedCopy> copies_;
  const cap_dir::CapDir* staging_;
  SourceRootBinding source_;
  MigrationTransport transport_;

  mutable std::mutex log_mutex_;
  mutable std::vector<protocol::FetchLogEntry> log_;
  mutable std::mutex fetched_mutex_;
  mutable std::vector<std::string> fetched_;
};

// Whether some entry is a failed fetch ("fetch-failed").
[[nodiscard]] bool any_fetch_failed(std::span<const protocol::FetchLogEntry> log);
// Whether some entry says a source changed or went ("source-changed",
// "source-vanished").
[[nodiscard]] bool any_source_changed_or_vanished(std::span<const protocol::FetchLogEntry> log);

}  // namespace launcher_core::migrate
