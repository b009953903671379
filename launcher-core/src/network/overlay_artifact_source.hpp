#pragma once
#include <string>

#include "network/chunk_sink.hpp"
#include "platform/file_system.hpp"

// A dev-mode stand-in for the release endpoint: an artifact URL's path,
// segment by segment, names a file beneath a local overlay directory. The
// host, port, query and fragment are ignored and no network policy is
// consulted; the path can never leave the overlay.
namespace launcher_core::network {

class OverlayArtifactSource final : public ArtifactSource {
 public:
  // `file_system` must outlive the source.
  OverlayArtifactSource(platform::FileSystem& file_system, std::string overlay_dir)
      : file_system_(&file_system), overlay_dir_(std::move(overlay_dir)) {}

  [[nodiscard]] platform::FileSystem& file_system() const { return *file_system_; }
  [[nodiscard]] const std::string& overlay_dir() const { return overlay_dir_; }

  [[nodiscard]] std::expected<void, protocol::CoreError> stream_to_sink(std::string_view url,
                                                                        const ChunkSink& sink) const override;
  [[nodiscard]] bool waits_on_peer() const override { return false; }

 private:
  platform::FileSystem* file_system_;
  std::string overlay_dir_;
};

// Streams the overlay file that `url` names into `sink` in chunks of at
// most 64 KiB. Refusals are `InvalidArgument` {"install_update", ...}:
// "artifact URL does not parse: {}", "artifact URL scheme must be
// http(s)", "artifact URL must not embed credentials", "artifact URL path
// escapes the overlay" (an empty, "." or ".." segment; escapes are not
// decoded). A file that cannot be opened is `NotFound` {"overlay-artifact",
// "{url}: {reason}"}, and an overlay directory that cannot be opened
// `NotFound` {"overlay-artifact", "{url}: {dir}: {reason}"};
// nothing below the overlay directory is reached through
// a symbolic link. A read failure is `Io` "overlay artifact read failed for
// {url}: {reason}".
[[nodiscard]] std::expected<void, protocol::CoreError> overlay_artifact_stream(const OverlayArtifactSource& source,
                                                                               std::string_view url,
                                                                               const ChunkSink& sink);

}  // namespace launcher_core::network
