/*
 * Tests of the overlay artifact source, which answers an artifact URL from a local folder by
 * taking the URL's path beneath that folder. read_overlay drives overlay_artifact_stream with a
 * sink that gathers every chunk and can track the largest one. It turns the stream into one string
 * or the first error. One test maps URLs to bytes or refusals, including dot segments, escapes,
 * links and a missing folder. The other test bounds the chunk size.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "network/overlay_artifact_source.hpp"
#include "support/temp_dir.hpp"

namespace launcher_core::network {
namespace {

using protocol::CoreError;
using tamctl_test::TempDir;
namespace fs = std::filesystem;

// The sink always succeeds, so any error returned comes from the source. largest_chunk, when
// given, is only ever raised from the value the caller set.
std::expected<std::string, CoreError> read_overlay(const OverlayArtifactSource& source, const std::string& url,
                                                   std::size_t* largest_chunk = nullptr) {
  std::string bytes;
  auto streamed = overlay_artifact_stream(source, url, [&](std::string_view chunk) {
    if (largest_chunk) *largest_chunk = std::max(*largest_chunk, chunk.size());
    bytes += chunk;
    return std::expected<void, CoreError>{};
  });
  if (!streamed) return std::unexpected(streamed.error());
  return bytes;
}

// Faults in the URL itself are InvalidArgument under "install_update", while a file that is not
// found is NotFound under "overlay-artifact".
CoreError refused(std::string message) { return CoreError::InvalidArgument{"install_update", std::move(message)}; }

TEST(OverlaySourceTest, TheUrlPathNamesAFileBeneathTheOverlayAndNeverLeavesIt) {
  TempDir tmp;
  fs::create_directories(tmp / "overlay/live/lib");
  { std::ofstream(tmp / "overlay/live/lib/a.jar") << "jar"; }
  { std::ofstream(tmp / "secret") << "outside"; }
  fs::create_symlink(tmp / "secret", tmp / "overlay/live/link.jar");
  // Host, port, query and fragment are ignored; "/live/lib/a.jar" names overlay/live/lib/a.jar. An
  // empty segment, a trailing slash or the bare root path is refused as escaping the overlay.
  const OverlayArtifactSource source(platform::posix_file_system(), tmp / "overlay");
  auto missing = [](const std::string& url) {
    return CoreError(CoreError::NotFound{"overlay-artifact", url + ": No such file or directory"});
  };

  const struct {
    std::string url;
    std::expected<std::string, CoreError> outcome;
  } cases[] = {
      {"https://any.example/live/lib/a.jar", "jar"},
      {"http://other.example:8080/live/lib/a.jar?v=2#top", "jar"},
      {"https://any.example/live//lib/a.jar", std::unexpected(refused("artifact URL path escapes the overlay"))},
      {"https://any.example/live/lib/", std::unexpected(refused("artifact URL path escapes the overlay"))},
      {"https://any.example/", std::unexpected(refused("artifact URL path escapes the overlay"))},
      // The URL standard resolves dot segments, escaped or not, before the
      // path is looked at: what is left is looked up beneath the overlay.
      {"https://any.example/live/../../secret", std::unexpected(missing("https://any.example/live/../../secret"))},
      {"https://any.example/live/%2e%2e/%2E%2e/secret",
       std::unexpected(missing("https://any.example/live/%2e%2e/%2E%2e/secret"))},
      {"https://any.example/live/%2f..%2fsecret", std::unexpected(missing("https://any.example/live/%2f..%2fsecret"))},
      {"ftp://any.example/live/lib/a.jar", std::unexpected(refused("artifact URL scheme must be http(s)"))},
      {"https://user:pw@any.example/live/lib/a.jar",
       std::unexpected(refused("artifact URL must not embed credentials"))},
      {"live/lib/a.jar", std::unexpected(refused("artifact URL does not parse: URL has no scheme"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_overlay(source, c.url), c.outcome) << c.url;
  }
  // An overlay folder that is not there is named beside the artifact that
  // was looked for in it.
  const OverlayArtifactSource nowhere(platform::posix_file_system(), tmp / "nowhere");
  // For a missing overlay folder, the NotFound text puts the folder path between the URL and the
  // system reason.
  EXPECT_EQ(read_overlay(nowhere, "https://any.example/live/lib/a.jar"),
            std::unexpected(CoreError(CoreError::NotFound{
                "overlay-artifact",
                "https://any.example/live/lib/a.jar: " + tmp / "nowhere" + ": No such file or directory"})));
  // A link beneath the overlay is not followed out of it.
  auto linked = read_overlay(source, "https://any.example/live/link.jar");
  // The link points at a real file holding "outside", yet the result is NotFound, so the target's
  // bytes are never read through it.
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(linked.error().is<CoreError::NotFound>()) << linked.error().display();
}

TEST(OverlaySourceTest, AFileIsStreamedInChunksOfAtMost64KiB) {
  TempDir tmp;
  fs::create_directories(tmp / "overlay");
  std::string bytes(200'000, '\0');
  // Byte values change with the index, so a dropped, repeated or reordered chunk would change the
  // gathered string.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  { std::ofstream(tmp / "overlay/big.bin", std::ios::binary) << bytes; }
  const OverlayArtifactSource source(platform::posix_file_system(), tmp / "overlay");
  std::size_t largest = 0;
  EXPECT_EQ(read_overlay(source, "https://h.example/big.bin", &largest), bytes);
  // 200,000 bytes is more than one 65,536-byte chunk, so the largest chunk must reach the bound
  // exactly and never exceed it.
  EXPECT_EQ(largest, 65536u);
}

}  // namespace
}  // namespace launcher_core::network
