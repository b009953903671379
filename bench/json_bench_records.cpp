/*
 * Builds the three benchmark inputs, each once and the same on every run, and reads a request in
 * two steps. Each record is passed to LAUNCHER_JSON_COMPILE at the top. The inventory and settings
 * come from record values filled in by loops, and the request from one literal record. All three
 * are then written by the engine. Each text lives in a function-local static, so later calls
 * return the same string.
 */
#include "json_bench_records.hpp"

#include "json/record_codec.hpp"

LAUNCHER_JSON_COMPILE(json_bench::FileEntry);
LAUNCHER_JSON_COMPILE(json_bench::Inventory);
LAUNCHER_JSON_COMPILE(json_bench::LaunchParams);
LAUNCHER_JSON_COMPILE(json_bench::Request);
LAUNCHER_JSON_COMPILE(json_bench::GenericRequest);
LAUNCHER_JSON_COMPILE(json_bench::GameSettings);
LAUNCHER_JSON_COMPILE(json_bench::Settings);

namespace json_bench {

namespace {

// A fixed pseudo-random sequence, so every run reads the same bytes.
struct Sequence {
  // The seed must be nonzero, because a xorshift state of zero stays zero.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

std::string hex_digest(Sequence& seq) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each character takes the low four bits of one value, so one digest uses 64 steps of the
  // sequence.
  for (int i = 0; i < 64; ++i) out.push_back(kHex[seq.next() & 0xf]);
  return out;
}

}  // namespace

const std::string& inventory_text() {
  static const std::string text = [] {
    Sequence seq;
    Inventory inv{"sky-harbor", "2.14.7-build.5521", {}};
    // The escaped bytes are split across two literals because a hex escape runs on through any hex
    // digits that follow, and the next letter, 'a', is one.
    static const char* const kDirs[] = {"assets/textures/terrain", "assets/sounds/ambient", "lib/native/x86_64",
                                        "data/localisation/fran\xc3\xa7"
                                        "ais",
                                        "mods/official/expansion_pack"};
    for (int i = 0; i < 5000; ++i) {
      FileEntry e;
      e.path = std::string("game/") + kDirs[seq.next() % 5] + "/region_" + std::to_string(i % 97) + "/item_" +
               std::to_string(i) + "_high_resolution_variant_" + std::to_string(seq.next() % 100000) + ".pak";
      // A few names carry characters that need escaping.
      if (i % 250 == 0) e.path += " \"copy\"";
      e.size = seq.next() % 50'000'000;
      e.sha256 = hex_digest(seq);
      // Case 0 leaves flags empty, so empty arrays also occur.
      switch (seq.next() % 4) {
        case 0:
          break;
        case 1:
          e.flags = {"executable"};
          break;
        case 2:
          e.flags = {"optional", "compressed"};
          break;
        default:
          e.flags = {"config"};
      }
      inv.files.push_back(std::move(e));
    }
    return j::to_text(inv);
  }();
  return text;
}

const std::string& request_text() {
  static const std::string text = [] {
    Request r{std::string(24, 'c'), std::string("op-7f3a9c2e-launch"), "launch",
              LaunchParams{"sky-harbor", "main", {"--fullscreen", "--lang=fr"}, false}};
    return j::to_text(r);
  }();
  return text;
}

const std::string& settings_text() {
  static const std::string text = [] {
    Settings s{"launcher-settings/3", "fr-FR", {}};
    // The whole document is written again on every pass until it reaches 64 KiB. The empty() test
    // makes sure there is at least one entry. Keys run from "title-1000" upward, so the map's
    // string order matches numeric order up to i = 8999.
    for (int i = 0; s.games.empty() || j::to_text(s, j::Style::pretty).size() < 64 * 1024; ++i) {
      GameSettings g;
      // Every third entry (i = 0, 3, 6, …) has no install_dir, so both forms appear.
      if (i % 3) g.install_dir = "/home/player/Games/library/title-" + std::to_string(i) + "/install";
      g.auto_update = i % 2 == 0;
      g.launch_args = {"--windowed", "--width=1920", "--height=1080", "--profile=player" + std::to_string(i)};
      g.env = {
          {"DXVK_HUD", "fps"}, {"LANG", "fr_FR.UTF-8"}, {"TITLE_HOME", "/home/player/.title-" + std::to_string(i)}};
      g.max_memory_mb = 2048u + static_cast<std::uint32_t>(i) * 128u;
      // Gives 1.0, 1.25, 1.5, 1.75 or 2.0, which are all exact in binary.
      g.ui_scale = 0.25 * (4 + i % 5);
      s.games.emplace("title-" + std::to_string(1000 + i), std::move(g));
    }
    return j::to_text(s, j::Style::pretty);
  }();
  return text;
}

j::Result<Request> read_request_through_value(std::string_view text) {
  // params stays a generic value here. A failure in either step is passed on unchanged.
  auto line = j::from_text<GenericRequest>(text);
  if (!line) return std::unexpected(line.error());
  auto params = j::from_value<LaunchParams>(std::move(line->params));
  if (!params) return std::unexpected(params.error());
  return Request{std::move(line->auth_token), std::move(line->operation_id), std::move(line->command),
                 std::move(*params)};
}

}  // namespace json_bench
