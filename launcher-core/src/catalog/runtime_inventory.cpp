// The runtime file-name grammar and the inventory rules of a runtime
// descriptor (declared in runtime_descriptor.hpp).
#include <string>
#include <unordered_set>
#include <vector>

#include "catalog/artifact_name.hpp"
#include "catalog/field_path.hpp"
#include "catalog/grammar.hpp"
#include "catalog/path_scope.hpp"
#include "catalog/runtime_descriptor.hpp"

namespace launcher_core::catalog {

namespace {

// Limits for the whole path and for each "/"-separated segment; the messages below quote 512 and
// 128 literally.
constexpr std::size_t kMaxRuntimeNameBytes = 512;
constexpr std::size_t kMaxRuntimeSegmentBytes = 128;

// Only ASCII letters count, so "C:" is a drive prefix, while a name such as "1:" is left to the
// per-segment colon test.
bool drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::unexpected<CatalogError> unsafe_runtime_name(std::string_view name, std::string_view reason) {
  return refuse(CatalogError::UnsafeFilename{std::string(name), std::string(reason)});
}

// The reason one segment fails, or an empty view when it passes; the
// tests run in the order of the grammar.
std::string_view runtime_segment_fault(std::string_view segment) {
  // The dot segments are tested before emptiness and length: "a/../b" gives the escape reason and
  // "a//b" the empty-segment reason.
  if (segment == "." || segment == "..") return "runtime file name escapes its scope";
  if (segment.empty()) return "runtime file name has an empty segment";
  if (segment.size() > kMaxRuntimeSegmentBytes) return "runtime file segment exceeds 128 bytes";
  if (segment.find(':') != std::string_view::npos) return "runtime file segment contains a colon";
  // back() is only reached with a non-empty segment, since the empty case has already returned.
  if (segment.back() == ' ' || segment.back() == '.') return "runtime file segment has a hostile trailing dot/space";
  if (is_reserved_device_name(device_stem(segment))) return "runtime file name uses a device name";
  return {};
}

// Compared against the folded names, so these paths must stay lowercase.
std::string_view java_executable(OsName os) { return os == OsName::windows ? "bin/java.exe" : "bin/java"; }

}  // namespace

// The whole-name tests run first, then each segment in order; "bin//java" fails on its empty
// second segment.
CatalogStatus validate_runtime_file_name(std::string_view name) {
  if (name.empty()) return unsafe_runtime_name(name, "empty runtime file name");
  if (name.size() > kMaxRuntimeNameBytes) return unsafe_runtime_name(name, "runtime file name exceeds 512 bytes");
  if (name.find('\0') != std::string_view::npos) return unsafe_runtime_name(name, "runtime file name contains NUL");
  if (name.find('\\') != std::string_view::npos) {
    return unsafe_runtime_name(name, "runtime file name contains backslash");
  }
  // A leading "/" is refused here, not as an empty first segment.
  if (name.front() == '/') return unsafe_runtime_name(name, "runtime file name is absolute");
  // Names such as "C:" or "c:foo" fail here; a colon anywhere else is caught by the segment test.
  if (name.size() >= 2 && drive_letter(name[0]) && name[1] == ':') {
    return unsafe_runtime_name(name, "runtime file name carries a drive prefix");
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string_view segment = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (const std::string_view fault = runtime_segment_fault(segment); !fault.empty()) {
      return unsafe_runtime_name(name, fault);
    }
    // The last segment has passed, so the name is accepted.
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

// Each entry is name-checked, digest-checked and registered in order, so the first bad entry
// decides the error; the ancestor and required-file rules see only a fully valid list.
CatalogStatus validate_runtime_inventory(const std::vector<RuntimeFile>& files, OsName os) {
  if (files.empty()) return refuse(CatalogError::Malformed{"runtime inventory must contain at least one file"});
  std::vector<std::string> folded;
  folded.reserve(files.size());
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const RuntimeFile& file = files[i];
    if (auto ok = validate_runtime_file_name(file.name); !ok) return ok;
    if (auto ok = require_sha256_hex(index_path("runtime.files", i) + ".sha256", file.sha256); !ok) return ok;
    folded.push_back(fold_ascii_case(file.name));
    // seen holds folded names, so "BIN/Java" and "bin/java" count as duplicates.
    if (!seen.insert(folded.back()).second) return refuse(CatalogError::DuplicateArtifact{file.name});
  }
  // For example, "lib" and "lib/modules" form a pair, reported with their original spellings.
  if (auto pair = first_ancestor_pair(folded)) {
    return refuse(CatalogError::AncestorCollision{files[pair->ancestor].name, files[pair->descendant].name});
  }
  // Tested against the folded set, so "BIN/JAVA.EXE" meets the Windows requirement; "release" must
  // sit at the runtime root.
  if (!seen.contains(std::string(java_executable(os))) || !seen.contains("release")) {
    return refuse(CatalogError::Malformed{"runtime inventory lacks required file for " + std::string(os_word(os))});
  }
  return {};
}

}  // namespace launcher_core::catalog
