/*
 * Serves artifact downloads from a local directory. The URL is parsed and vetted, and its path is
 * split into segments. Each segment is opened as a directory beneath the overlay handle until the
 * last, which is opened as a file and streamed into the sink. Bad URLs are refusals, anything that
 * cannot be opened is NotFound, and read failures are Io.
 */
#include "network/overlay_artifact_source.hpp"

#include <fmt/core.h>

#include <vector>

#include "command_table/install_commands.hpp"
#include "network/file_stream.hpp"
#include "url/url.hpp"

namespace launcher_core::network {
namespace {

using protocol::CoreError;

std::unexpected<CoreError> refuse(std::string message) {
  return std::unexpected(
      CoreError(CoreError::InvalidArgument{std::string(command_table::InstallUpdate::name), std::move(message)}));
}

// The serialised path's segments, as written in the URL.
std::vector<std::string_view> path_segments(std::string_view pathname) {
  std::vector<std::string_view> segments;
  // Splitting on '/' keeps empty pieces: "/a/b" gives {a, b}, while "/" gives one empty segment
  // and "/a/" gives {a, ""}, both refused later; a path not starting with '/' gives none.
  if (pathname.empty() || pathname.front() != '/') return segments;
  pathname.remove_prefix(1);
  for (;;) {
    auto slash = pathname.find('/');
    segments.push_back(pathname.substr(0, slash));
    if (slash == std::string_view::npos) break;
    pathname.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

std::expected<void, CoreError> OverlayArtifactSource::stream_to_sink(std::string_view url,
                                                                     const ChunkSink& sink) const {
  return overlay_artifact_stream(*this, url, sink);
}

std::expected<void, CoreError> overlay_artifact_stream(const OverlayArtifactSource& source, std::string_view url,
                                                       const ChunkSink& sink) {
  auto parsed = url::Url::parse(url);
  if (!parsed) return refuse(fmt::format("artifact URL does not parse: {}", parsed.error().describe()));
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return refuse("artifact URL scheme must be http(s)");
  if (!parsed->username().empty() || !parsed->password().empty()) {
    return refuse("artifact URL must not embed credentials");
  }
  // Only the path is used; an opaque path counts as empty and so yields no segments.
  const std::string pathname = parsed->has_opaque_path() ? std::string() : parsed->pathname();
  const auto segments = path_segments(pathname);
  for (auto segment : segments) {
    // Segments are checked as written, so percent escapes reach is_valid_entry_name undecoded.
    if (segment.empty() || segment == "." || segment == ".." || !platform::is_valid_entry_name(segment)) {
      return refuse("artifact URL path escapes the overlay");
    }
  }

  auto not_found = [&](const platform::IoError& error) {
    return std::unexpected(
        CoreError(CoreError::NotFound{"overlay-artifact", fmt::format("{}: {}", url, error.reason())}));
  };
  // The overlay directory is opened before the empty-path check, so a missing overlay is reported
  // first.
  auto dir = source.file_system().open_directory(source.overlay_dir());
  if (!dir) {
    // The folder itself is what the user mistyped: name it, not only the
    // artifact that was looked for in it.
    return std::unexpected(CoreError(CoreError::NotFound{
        "overlay-artifact", fmt::format("{}: {}: {}", url, source.overlay_dir(), dir.error().reason())}));
  }
  if (segments.empty()) {
    return std::unexpected(CoreError(CoreError::NotFound{"overlay-artifact", fmt::format("{}: is a directory", url)}));
  }
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    // Each intermediate segment is opened relative to the previous directory handle, not as a
    // joined path string.
    auto child = (*dir)->open_dir(segments[i]);
    if (!child) return not_found(child.error());
    dir = std::move(child);
  }
  auto file = (*dir)->open_file(segments.back(), platform::FileAccess::read);
  if (!file) return not_found(file.error());

  return stream_file_to_sink(**file, sink, [url](const platform::IoError& error) -> CoreError {
    return CoreError::Io{fmt::format("overlay artifact read failed for {}: {}", url, error.reason())};
  });
}

}  // namespace launcher_core::network
