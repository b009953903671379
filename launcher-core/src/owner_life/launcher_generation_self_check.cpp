#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "owner_life/launcher_generation_admission.hpp"
#include "owner_life/path_components.hpp"

namespace launcher_core::owner_life {

namespace fs = std::filesystem;

std::string normalize_path(const std::string& text) {
  std::error_code ec;
  const fs::path path(text);
  if (auto canonical = fs::canonical(path, ec); !ec) return canonical.string();
  fs::path absolute = path;
  if (!path.is_absolute()) {
    if (auto cwd = fs::current_path(ec); !ec) absolute = cwd / path;
  }
  if (auto canonical = fs::canonical(absolute, ec); !ec) return canonical.string();
  // Resolve the deepest parent that exists and keep the names below it.
  std::vector<fs::path> cut;
  fs::path parent = absolute;
  while (parent.has_relative_path()) {
    cut.push_back(parent.filename());
    parent = parent.parent_path();
    if (auto canonical = fs::canonical(parent, ec); !ec) {
      for (auto name = cut.rbegin(); name != cut.rend(); ++name) canonical /= *name;
      return canonical.string();
    }
  }
  return absolute.string();
}

std::expected<void, CoreError> verify_running_generation(const LifeOperations& services, const std::string& root) {
  auto exe = services.executable_path();
  if (!exe) {
    return std::unexpected(CoreError(CoreError::Io{fmt::format("cannot locate launcher binary: {}", exe.error())}));
  }
  return verify_generation_self(services, root, *exe);
}

namespace {

// The generation the pointer records in either slot, as `dir` (normalized).
bool pointer_names(const selfupdate_records::GenerationPointer& pointer, const fs::path& dir) {
  return fs::path(normalize_path(pointer.active.generation_path)) == dir ||
         fs::path(normalize_path(pointer.last_known_good.generation_path)) == dir;
}

}  // namespace

std::expected<void, CoreError> verify_generation_self(const LifeOperations& services, const std::string& root,
                                                      const std::string& exe) {
  const auto& su = services.self_update;
  const auto layout = selfupdate_records::SelfUpdateLayout::of_root(root);
  const fs::path installs(normalize_path(layout.installs));
  const fs::path running(normalize_path(exe));
  auto holder = su.generation_dir_from_entry_point(exe);
  std::optional<fs::path> holder_dir;
  if (holder) holder_dir = fs::path(normalize_path(*holder));

  auto pointer = su.generation_pointer_read(layout);
  if (!lies_under(running, installs) && !(holder_dir && lies_under(*holder_dir, installs))) {
    // Outside the installs: a development run, or a system install, has
    // nothing to check. A seed used where its installer put it (a Linux
    // install's `generation` beside the program) lies outside too, but the
    // pointer records it, and it is checked like any placed generation.
    if (!pointer) return std::unexpected(pointer.error());
    if (!*pointer || !holder_dir || !pointer_names(**pointer, *holder_dir)) return {};
  }

  if (!pointer) return std::unexpected(pointer.error());
  if (!*pointer) {
    return std::unexpected(CoreError(CoreError::NotFound{
        "generation pointer", selfupdate_records::root_file_path(layout, selfupdate_records::kPointerFile)}));
  }
  const fs::path selected(normalize_path((*pointer)->active.generation_path));
  // An entry point run as it lies belongs to its own folder's generation;
  // only a run from elsewhere (the mount of an AppImage) has to prove it.
  bool belongs = holder_dir && *holder_dir == selected;
  if (!belongs)
    belongs = su.appimage_generation_self_verify(exe, selected.string(), services.system.environment.value("APPIMAGE"));
  if (!belongs) {
    return std::unexpected(CoreError(
        CoreError::InvalidArgument{"verify_generation_self",
                                   "running executable is not inside the selected generation; locator-only identity "
                                   "is refused"}));
  }
  if (auto locator = services.system.environment.value(kLauncherGenerationDirVariable);
      locator && fs::path(normalize_path(*locator)) != selected) {
    return std::unexpected(CoreError(CoreError::InvalidArgument{
        "verify_generation_self", "generation locator disagrees with the running executable; refusing"}));
  }
  return su.installed_generation_verify((*pointer)->active.generation_path, (*pointer)->active.build_identity);
}

}  // namespace launcher_core::owner_life
