/*
 * Checks a runtime request before anything is written. The descriptor goes through a fixed order
 * of refusals, each an `InvalidArgument` for "resolve_runtime". The cache root goes through
 * creation and kind checks, each of which ends in an `Io` failure when it fails. Version parsing
 * relies on `catalog::validate_runtime_version`, and the major is taken as the text before the
 * first dot of its result.
 */
#include "runtime/runtime_admission.hpp"

#include <fmt/format.h>

#include <charconv>

#include "cap_dir/cap_bind.hpp"
#include "platform/canonical_path.hpp"
#include "stored_files/plain_path.hpp"

namespace launcher_core::runtime {
namespace {

std::unexpected<CoreError> admission_refused(std::string message) {
  return std::unexpected(CoreError(CoreError::InvalidArgument{"resolve_runtime", std::move(message)}));
}

// Uppercase hex is refused, because 'A' to 'F' fall outside both ranges.
bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

constexpr std::string_view kVersionGrammar = "runtime version must match MAJOR.MINOR.PATCH[+BUILD] with numeric fields";

}  // namespace

// An exact, case-sensitive match: "Tamsel" has no row.
bool has_runtime_matrix_row(std::string_view game) { return game == "tamsel" || game == "quon"; }

RuntimeResult<std::uint32_t> runtime_java_major(std::string_view version) {
  auto core = catalog::validate_runtime_version(version);
  if (!core) return admission_refused(std::string(kVersionGrammar));
  // When there is no dot, `find` gives `npos` and `substr` takes the whole text. With a dot, as in
  // "17.0.9", the major is "17".
  const std::string_view major = core->substr(0, core->find('.'));
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), value);
  // `from_chars` fails on an empty field or a value above 2^32-1. The end check refuses a major
  // that is only partly numeric.
  if (ec != std::errc{} || end != major.data() + major.size()) return admission_refused(std::string(kVersionGrammar));
  return value;
}

bool same_runtime_version(std::string_view a, std::string_view b) {
  auto core_a = catalog::validate_runtime_version(a);
  auto core_b = catalog::validate_runtime_version(b);
  // An invalid version never equals anything, not even itself.
  return core_a && core_b && *core_a == *core_b;
}

RuntimeResult<std::uint32_t> admit_runtime_descriptor(const RuntimeRequest& request) {
  const RuntimeDescriptor& d = request.descriptor;
  // The checks run in the order the header lists, and the first one that fails decides the error
  // text.
  if (!has_runtime_matrix_row(request.game)) {
    return admission_refused(fmt::format("unknown game '{}': no runtime matrix row", request.game));
  }
  if (d.version.empty()) return admission_refused("runtime descriptor has an empty version");
  if (d.url.empty()) return admission_refused("runtime descriptor has an empty url");
  if (!is_lower_hex_digest(d.sha256)) return admission_refused("runtime descriptor sha256 is not a 64-char hex digest");
  if (d.size == 0) return admission_refused("runtime descriptor declares zero size");
  // The bound is inclusive: a size of exactly 2^30 bytes is admitted.
  if (d.size > kMaxRuntimeArchiveSize) {
    return admission_refused(
        fmt::format("runtime archive size {} exceeds the {} byte limit", d.size, kMaxRuntimeArchiveSize));
  }
  if (d.files.size() > kMaxRuntimeInventory) {
    return admission_refused(fmt::format("runtime inventory exceeds the {} file limit", kMaxRuntimeInventory));
  }
  // The inventory is judged before the version grammar, so a descriptor with both faults reports
  // the inventory.
  if (auto inventory = catalog::validate_runtime_inventory(d.files, request.os); !inventory) {
    return admission_refused(fmt::format("runtime inventory invalid: {}", inventory.error().message()));
  }
  auto major = runtime_java_major(d.version);
  // Forwards the grammar refusal from `runtime_java_major` unchanged.
  if (!major) return major;
  if (*major != kSupportedJavaMajor) {
    return admission_refused(fmt::format("Java {} for {}/{}/{} is not in the supported matrix (Java {} only)", *major,
                                         request.game, catalog::os_word(request.os), catalog::arch_word(request.arch),
                                         kSupportedJavaMajor));
  }
  return *major;
}

RuntimeResult<cap_dir::CapDir> admit_runtime_cache_root(platform::FileSystem& fs, const std::string& root) {
  const stored_files::PlainPath parts = stored_files::split_plain_path(root);
  // Refused before any directory is created.
  if (parts.name.empty()) return protocol::io_failure(fmt::format("runtime cache root has no file name: {}", root));
  // A bare name lives in the current directory.
  const std::string parent = stored_files::directory_to_open(parts.parent);
  if (auto made = cap_dir::create_dir_all_walk(fs, parent); !made) {
    return protocol::io_failure(fmt::format("runtime cache parent create failed: {}", made.error().message()));
  }
  // The parent is resolved to its real path, but the root's own name is appended unresolved, so a
  // link at the root is still caught by the symlink test below.
  auto canonical = platform::canonical_path(parent);
  if (!canonical) {
    return protocol::io_failure(fmt::format("runtime cache parent resolve failed: {}", canonical.error().message()));
  }
  // Avoids a doubled slash at the file system root: "/" with "rt" gives "/rt", while "/home/u"
  // gives "/home/u/rt".
  const std::string admitted = *canonical == "/" ? "/" + parts.name : *canonical + "/" + parts.name;
  auto parent_dir = fs.open_directory(*canonical);
  if (!parent_dir) {
    return protocol::io_failure(fmt::format("runtime cache parent resolve failed: {}", parent_dir.error().message()));
  }
  // Only `not_found` leads to creation. Any other stat error falls through to the second stat,
  // which reports it.
  if (auto first = (*parent_dir)->stat(parts.name); !first && first.error().not_found()) {
    auto made = (*parent_dir)->make_dir(parts.name, platform::kPrivateDirMode);
    // `already_exists` is tolerated, since the entry may appear between the stat and `make_dir`.
    if (!made && made.error().kind() != platform::IoKind::already_exists) {
      return protocol::io_failure(fmt::format("runtime cache root create failed: {}", made.error().message()));
    }
  }
  // The entry is examined again, so a root that was just created, or one that changed meanwhile,
  // is judged as it stands now.
  auto info = (*parent_dir)->stat(parts.name);
  if (!info)
    return protocol::io_failure(fmt::format("runtime cache root admission failed: {}", info.error().message()));
  if (info->kind == platform::EntryKind::symlink) {
    return protocol::io_failure(fmt::format("refusing linked runtime cache root at {}", admitted));
  }
  if (info->kind != platform::EntryKind::directory) {
    return protocol::io_failure(fmt::format("refusing non-directory runtime cache root at {}", admitted));
  }
  // `CreateMissing::no`, because the root exists by this point.
  auto bound = cap_dir::cap_bind_path(fs, admitted, cap_dir::CreateMissing::no);
  if (!bound) return protocol::io_failure(fmt::format("runtime cache root open failed: {}", bound.error().message()));
  return std::move(*bound);
}

}  // namespace launcher_core::runtime
