// The staging of a launcher payload as a self-update applies it: the
// payload streamed from a local overlay into the staging folder, counted
// against its declared size, hashed as it is written and synced; then
// unpacked into the staging generation, every file written as it is read
// and the tree synced. self_update_staging_bench.py runs it beside cp,
// openssl dgst, tar and sync doing the same.
//
//   self_update_staging_bench <overlay dir> <payload name> <size> <sha256> <staging dir>
// Prints nothing on success; a failure's text on standard error.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "launcher_generations/launcher_generation_staging.hpp"
#include "network/overlay_artifact_source.hpp"
#include "platform/file_system.hpp"
#include "selfupdate_staging/payload_staging.hpp"

namespace lc = launcher_core;

int main(int argc, char** argv) {
  std::uint64_t size = 0;
  if (argc != 6 || std::from_chars(argv[3], argv[3] + std::string_view(argv[3]).size(), size).ec != std::errc{}) {
    std::fprintf(stderr, "usage: self_update_staging_bench <overlay dir> <payload name> <size> <sha256> <staging>\n");
    return 2;
  }
  auto& fs = platform::posix_file_system();
  auto staging = fs.open_directory(argv[5]);
  if (!staging) {
    std::fprintf(stderr, "%s\n", staging.error().message().c_str());
    return 1;
  }
  const lc::network::OverlayArtifactSource overlay(fs, argv[1]);
  const std::string url = std::string("https://releases.invalid/") + argv[2];
  if (auto staged =
          lc::selfupdate_staging::payload_to_staging_file(**staging, "payload.tmp", overlay, {url, size, argv[4]});
      !staged) {
    std::fprintf(stderr, "%s\n", staged.error().display().c_str());
    return 1;
  }
  auto payload = (*staging)->open_file("payload.tmp", platform::FileAccess::read);
  if (!payload) {
    std::fprintf(stderr, "%s\n", payload.error().message().c_str());
    return 1;
  }
  if (auto unpacked = lc::launcher_generations::stage_launcher_generation_payload(**staging, "generation", **payload,
                                                                                  lc::catalog::OsName::linux);
      !unpacked) {
    std::fprintf(stderr, "%s\n", unpacked.error().display().c_str());
    return 1;
  }
  return 0;
}
