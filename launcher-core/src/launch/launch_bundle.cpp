/*
 * Proves that an installed generation matches its bundle, and builds the JVM class path from the
 * same artifact list. launch_bundle_verify runs four checks in a fixed order and stops at the
 * first refusal: the entry point against the contract; each artifact's size and SHA-256, opened
 * through open_artifact_parent; a walk of the whole tree against the set of listed names; and each
 * JAR's manifest Class-Path against that same set. launch_classpath touches no disk and only joins
 * JAR names under the game directory.
 */
#include "launch/launch_bundle.hpp"

#include <fmt/format.h>

#include <set>

#include "archives/zip_reader.hpp"
#include "command_table/games_commands.hpp"
#include "crypto/sha256.hpp"
#include "launch/internal/verification_texts.hpp"
#include "launch/jar_manifest.hpp"
#include "platform/directory_tree.hpp"
#include "text/utf8.hpp"

namespace launcher_core::launch {

namespace {

using protocol::CoreError;

// Artifacts and JARs are read whole; the bound only guards against a
// file that grew past anything a bundle could declare.
constexpr std::size_t kWholeFileLimit = std::size_t{1} << 40;

// Only ASCII A–Z are folded, so "lib/X.JAR" counts as a JAR; names shorter than four bytes never
// do.
bool is_jar(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return tail == ".jar";
}

std::expected<void, CoreError> verify_artifact(platform::Directory& root, const catalog::Artifact& artifact,
                                               std::string_view operation_id) {
  // The declared identity is formatted once, so a refusal at any step shows what the catalog
  // declared beside what was found.
  const std::string expected = file_identity(artifact.size, artifact.sha256);
  auto refuse = [&](std::string found) {
    return std::unexpected(verification_mismatch(operation_id, artifact.name, expected, found));
  };
  auto location = open_artifact_parent(root, artifact.name);
  if (!location) return refuse(unreadable_text(location.error()));
  auto info = location->dir->stat(location->name);
  if (!info) return refuse(unreadable_text(info.error()));
  // Directories and links are refused from the stat result before any read, so a listed name
  // cannot be satisfied through a link.
  if (info->kind == platform::EntryKind::directory || info->kind == platform::EntryKind::symlink) {
    return refuse("not a plain regular file");
  }
  auto content = location->dir->read_file(location->name, kWholeFileLimit);
  if (!content) return refuse(unreadable_text(content.error()));
  // Both size and digest must match, and the refusal reports the actual pair; a 10-byte file
  // declared as 12 bytes shows 10 bytes with its own digest.
  const std::string digest = crypto::sha256_hex(content->bytes);
  if (content->bytes.size() != artifact.size || digest != artifact.sha256) {
    return refuse(file_identity(content->bytes.size(), digest));
  }
  return {};
}

std::expected<void, CoreError> walk_generation(platform::FileSystem& files, const std::string& generation_dir,
                                               const std::set<std::string, std::less<>>& authorized,
                                               std::string_view operation_id) {
  auto root = files.open_directory(generation_dir);
  if (!root)
    return std::unexpected(
        verification_mismatch(operation_id, generation_dir, "readable generation", unreadable_text(root.error())));
  // Refusals about an entry name it by its path in the generation.
  auto refuse = [&](std::string_view relative, std::string_view expected, std::string found) {
    return verification_mismatch(operation_id, text::utf8_lossy(relative), expected, std::move(found));
  };
  std::size_t file_count = 0;
  platform::TreeWalk<CoreError> walk;
  walk.visit = [&](const platform::TreeEntry& entry) -> std::expected<void, CoreError> {
    // Links are refused even when their name is listed. Directories are passed over without
    // counting, so only files count toward the bound.
    if (entry.info.kind == platform::EntryKind::symlink) {
      return std::unexpected(refuse(entry.relative, "listed authorized artifact", "symlink in generation"));
    }
    if (entry.info.kind == platform::EntryKind::directory) return {};
    // The count is raised before the test, so with the bound of 10,000 the ten-thousandth file
    // passes and the next is refused, even if it is listed.
    if (++file_count > kGenerationFileBound) {
      return std::unexpected(
          refuse(entry.relative, "generation within the file-count bound", "generation exceeds the file-count bound"));
    }
    if (!authorized.contains(text::utf8_lossy(entry.relative))) {
      return std::unexpected(refuse(entry.relative, "authorized inventory entry", "unlisted file in generation"));
    }
    return {};
  };
  walk.failed = [&](platform::TreeStep step, std::string_view where, std::string_view relative,
                    const platform::IoError& error) {
    // A directory that cannot be listed is named by its full path; an
    // entry that cannot be looked at or opened, by its path in the
    // generation.
    if (step == platform::TreeStep::list) {
      return verification_mismatch(operation_id, where, "readable generation", unreadable_text(error));
    }
    return refuse(relative, "listed authorized artifact", unreadable_text(error));
  };
  return platform::walk_tree(**root, walk);
}

// The JAR's manifest entry, none when the archive has none or it cannot be
// opened (a JAR the JVM could not read a Class-Path from either).
std::expected<void, CoreError> confine_jar_class_path(platform::Directory& root, std::string_view jar,
                                                      const std::set<std::string, std::less<>>& authorized,
                                                      std::string_view operation_id) {
  auto refuse = [&](std::string_view expected, std::string found) {
    return std::unexpected(verification_mismatch(operation_id, jar, expected, found));
  };
  auto location = open_artifact_parent(root, jar);
  if (!location) return refuse("readable authorized jar", unreadable_text(location.error()));
  auto content = location->dir->read_file(location->name, kWholeFileLimit);
  if (!content) return refuse("readable authorized jar", unreadable_text(content.error()));
  auto directory = archives::ZipCentralDirectory::read(content->bytes);
  if (!directory) return refuse("parseable jar", "not a zip archive");
  std::optional<archives::ZipEntry> manifest;
  while (auto entry = directory->next()) {
    if (entry->name == "META-INF/MANIFEST.MF") {
      manifest = std::move(entry);
      break;
    }
  }
  if (!manifest) return {};
  auto reader = archives::ZipEntryReader::open(content->bytes, *manifest);
  if (!reader) return {};
  std::string text;
  // The manifest is gathered in 64 KiB pieces until a read returns zero. A failed read is refused
  // with the same text as invalid UTF-8.
  char buffer[65536];
  while (true) {
    auto got = (*reader)->read(buffer);
    if (!got) return refuse("readable jar manifest", "manifest is not UTF-8 text");
    if (*got == 0) break;
    text.append(buffer, *got);
  }
  if (!text::is_valid_utf8(text)) return refuse("readable jar manifest", "manifest is not UTF-8 text");
  auto lines = jar_manifest_lines(text);
  if (!lines) return refuse("well-formed jar manifest", lines.error());
  // Each token must equal a listed artifact name exactly, with no resolving against the JAR's
  // folder, so "../x.jar" is refused unless that very string is listed.
  for (const std::string& token : jar_class_path_tokens(*lines)) {
    if (!authorized.contains(token)) {
      return refuse("Class-Path entries confined to authorized artifacts",
                    fmt::format("unlisted Class-Path entry '{}'", token));
    }
  }
  return {};
}

}  // namespace

// Works on a duplicate, so the caller's root handle is left as it was. For "lib/natives/x.so" it
// opens lib, then natives, and returns that directory with "x.so". A name with no '/' gives the
// duplicate root and the whole name. The first failed open ends the walk with its error.
platform::IoResult<ArtifactLocation> open_artifact_parent(platform::Directory& root, std::string_view relative) {
  auto current = root.duplicate();
  if (!current) return std::unexpected(current.error());
  std::unique_ptr<platform::Directory> dir = std::move(*current);
  std::size_t slash;
  while ((slash = relative.find('/')) != std::string_view::npos) {
    auto next = dir->open_dir(relative.substr(0, slash));
    if (!next) return std::unexpected(next.error());
    dir = std::move(*next);
    relative.remove_prefix(slash + 1);
  }
  return ArtifactLocation{std::move(dir), std::string(relative)};
}

std::expected<void, CoreError> launch_bundle_verify(platform::FileSystem& files, std::string_view bundle_main_class,
                                                    const std::vector<catalog::Artifact>& artifacts,
                                                    std::string_view contract_main_class,
                                                    const std::string& generation_dir, std::string_view operation_id) {
  if (bundle_main_class != contract_main_class) {
    return std::unexpected(CoreError::Conflict{
        fmt::format("manifest entry point '{}' disagrees with the client contract '{}'; refusing launch",
                    bundle_main_class, contract_main_class)});
  }
  // Root is opened once for all artifact checks and a failure is charged to the first artifact.
  // With no artifacts the failure is never read here, and the tree walk reopens the directory
  // itself.
  auto root = files.open_directory(generation_dir);
  for (const catalog::Artifact& artifact : artifacts) {
    if (!root) {
      return std::unexpected(verification_mismatch(
          operation_id, artifact.name, file_identity(artifact.size, artifact.sha256), unreadable_text(root.error())));
    }
    if (auto verified = verify_artifact(**root, artifact, operation_id); !verified) return verified;
  }
  std::set<std::string, std::less<>> authorized;
  for (const catalog::Artifact& artifact : artifacts) authorized.insert(artifact.name);
  // The walk runs only after every listed artifact is proven, and it checks names against the set
  // built just above.
  if (auto walked = walk_generation(files, generation_dir, authorized, operation_id); !walked) return walked;
  for (const catalog::Artifact& artifact : artifacts) {
    if (!is_jar(artifact.name)) continue;
    // Reaching a JAR means the artifact loop already ran with a valid root, so dereferencing it
    // here is covered.
    if (auto confined = confine_jar_class_path(**root, artifact.name, authorized, operation_id); !confined) {
      return confined;
    }
  }
  return {};
}

std::expected<std::string, CoreError> launch_classpath(const std::vector<catalog::Artifact>& artifacts,
                                                       const std::string& game_dir, DevMode dev_mode) {
  std::string joined;
  bool any = false;
  for (const catalog::Artifact& artifact : artifacts) {
    if (!is_jar(artifact.name)) continue;
    // For game_dir "/g" with "a.jar", "c.txt" and "lib/b.JAR", the result is
    // "/g/a.jar:/g/lib/b.JAR".
    std::string path = fmt::format("{}/{}", game_dir, artifact.name);
    // Java does not unquote class-path entries on this host, so an entry
    // holding the separator cannot be written at all.
    if (path.find(':') != std::string::npos || path.find('"') != std::string::npos) {
      // The test covers the whole path, so a ':' or '"' in game_dir itself also refuses the
      // launch.
      return std::unexpected(CoreError::Io{
          fmt::format("classpath join failed: path segment contains separator or quote character: {}", path)});
    }
    if (any) joined.push_back(':');
    joined += path;
    any = true;
  }
  // With no JAR at all, dev mode uses the game directory alone as the class path. Otherwise the
  // launch is refused under the Launch command's name.
  if (!any) {
    if (dev_mode == DevMode::on) return text::utf8_lossy(game_dir);
    return std::unexpected(CoreError::InvalidArgument{
        std::string(command_table::Launch::name), "no authorized JAR artifacts in the launch bundle; refusing launch"});
  }
  return text::utf8_lossy(joined);
}

}  // namespace launcher_core::launch
