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
#include "migrate/legacy_adoption.hpp"
#include "migrate/source_root_binding.hpp"
#include "network/chunk_sink.hpp"
#include "network/guarded_fetcher.hpp"
#include "network/overlay_artifact_source.hpp"
#include "protocol/migration_contract.hpp"

// The artifacts of a migrated release as its install takes them: an
// adopted artifact from its verified copy in the migration's staging, any
// other through the migration's transport. The install staging counts and
// checks every artifact against the manifest whatever its origin; this
// source adds what only a migration knows: before a copy serves, the legacy
// file it was made from in this attempt must still hold the bytes it was
// adopted for, and the copy itself must still hash to them, so that a home
// that changed under the run ends the attempt (which is then tried again)
// instead of being installed from. Every outcome is logged, so the hand-off
// can tell a completed migration, a partial one and a changed source apart.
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
  friend bool operator==(const ServedCopy&, const ServedCopy&) = default;
};

// An artifact URL to the copy that serves it, from an attempt's adoption:
// every legacy claim (its copy staged at the artifact's name), then every
// copy reused from staging.
[[nodiscard]] std::map<std::string, ServedCopy> served_copies(const Adoption& adoption,
                                                              std::span<const catalog::Artifact> artifacts);

class MigrationArtifactSource final : public network::ArtifactSource {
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

  // Copies of the log and of the fetched URLs, in the order they came.
  [[nodiscard]] std::vector<protocol::FetchLogEntry> fetch_log_snapshot() const;
  [[nodiscard]] std::vector<std::string> fetched_urls_snapshot() const;

 private:
  std::expected<void, protocol::CoreError> serve_copy(std::string_view url, const ServedCopy& copy,
                                                      const network::ChunkSink& sink) const;
  std::expected<void, protocol::CoreError> check_legacy(std::string_view url, const ServedCopy& copy) const;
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
