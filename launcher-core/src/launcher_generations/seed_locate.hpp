#pragma once
#include <optional>
#include <string>

#include "catalog/platform_words.hpp"
#include "platform/file_system.hpp"

// Where the installation that runs carries the seed of its first launcher
// generation, found from the running executable's path. Each platform
// carries it differently; finding none is no error (a development run, or
// a build that was not installed), so every locator answers none rather
// than a failure.
namespace launcher_core::launcher_generations {

// Windows: the installer's generation `<C>/generations/<E>`, C being the
// executable's folder, then that folder's parent. A candidate counts when
// `generations` is a real directory (its own entry, no link) holding
// exactly one entry that is not a regular file (entries that cannot be
// looked at count), that entry E is a real directory lying (canonically)
// inside C, holds `build-identity.json` and `tamsel-launcher.exe` as
// regular files (links followed), and the executable lies canonically
// inside E. E as listed, not its canonical form.
[[nodiscard]] std::optional<std::string> installer_generation_locate(platform::FileSystem& fs,
                                                                     const std::string& executable);

// Linux: `<C>/generation`, C being the executable's grandparent folder,
// then its folder (the grandparent wins when both qualify). G qualifies
// when `<G>/build-identity.json` is a regular file (links followed), G
// holds exactly one outer AppImage, and the executable does not lie
// inside G (canonically; a path that does not resolve counts as outside).
// G as built, not its canonical form.
[[nodiscard]] std::optional<std::string> linux_seed_generation_locate(platform::FileSystem& fs,
                                                                      const std::string& executable);

// macOS: the three seed files in `<bundle>/Contents/Resources/`, the
// executable lying in `<bundle>/Contents/MacOS/`.
struct SeedResources {
  std::string manifest;  // initial-generation.manifest.json
  std::string sidecar;   // initial-generation.manifest.json.sig
  std::string archive;   // initial-generation-<arch>.app.tar.gz, else initial-generation.app.tar.gz
  friend bool operator==(const SeedResources&, const SeedResources&) = default;
};

// The executable's grandparent must be named exactly "Contents"; the
// architecture's archive is taken when `arch` is given and it is a regular
// file, else the plain one. All three must be regular files (links
// followed), else none.
[[nodiscard]] std::optional<SeedResources> seed_resources_locate(platform::FileSystem& fs,
                                                                 const std::string& executable,
                                                                 std::optional<catalog::ArchName> arch);

}  // namespace launcher_core::launcher_generations
