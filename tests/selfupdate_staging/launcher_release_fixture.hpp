/*
 * Writes the JSON text of a launcher release from plain fields with defaults, so a case changes
 * only the field it tests and hands the one json() text to both the signer and the fetch.
 */
#pragma once
// Launcher release documents written by the tests, one value each, so that
// a case says exactly what the release offers: its version, sequence,
// rollout and minimum version, and the payload of each platform.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace release_test {

struct Payload {
  std::string os = "linux";
  std::string arch = "x86_64";
  std::string url = "https://releases.tamselgames.com/live/launcher/linux/tamctl.tar.gz";
  std::string sha256 = std::string(64, 'b');
  std::uint64_t size = 100;
  std::optional<std::string> build_identity;
};

struct LauncherRelease {
  int schema = 2;
  std::string channel = "live";
  std::string key_id = "fixture-key-01";
  std::string version = "1.3.0";
  std::uint64_t sequence = 7;
  std::uint64_t not_after = 4'000'000'000;
  std::optional<double> rollout_fraction = 1.0;
  std::optional<std::string> minimum_version;
  std::vector<Payload> platforms{Payload{}};

  [[nodiscard]] std::string json() const {
    std::string list;
    for (const Payload& p : platforms) {
      if (!list.empty()) list += ",";
      // Platforms are joined with commas in list order; build_identity is written only when set,
      // so resetting it gives an entry without one.
      list += fmt::format(R"({{"os":"{}","arch":"{}","url":"{}","sha256":"{}","size":{}{}}})", p.os, p.arch, p.url,
                          p.sha256, p.size,
                          p.build_identity ? fmt::format(R"(,"build_identity":"{}")", *p.build_identity) : "");
    }
    std::string rollout;
    // Each optional key is left out when empty, so a reset rollout_fraction yields a release that
    // carries no fraction at all.
    if (rollout_fraction) rollout += fmt::format(R"(,"rollout_fraction":{})", *rollout_fraction);
    if (minimum_version) rollout += fmt::format(R"(,"minimum_version":"{}")", *minimum_version);
    // purpose and flavor are fixed; only the listed fields vary from case to case.
    return fmt::format(R"({{"schema":{},"purpose":"launcher-release","channel":"{}","flavor":"public",)"
                       R"("release_sequence":{},"not_after":{},"key_id":"{}","version":"{}"{},"platforms":[{}]}})",
                       schema, channel, sequence, not_after, key_id, version, rollout, list);
  }
};

}  // namespace release_test
