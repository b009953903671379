/*
 * Builds each launch's private snapshot under data_root/snapshots/<instance id>. Game artifacts
 * are copied from the generation directory into gen, and unless the Java is the system one, every
 * runtime inventory file goes into rt; each copy is hashed as it is read and refused on a size or
 * digest mismatch, while bin/java is read whole, checked, and written from those same bytes. Once
 * every copy is in place, the whole tree loses its write bits and any link in it is refused. A
 * failed build is removed by java_snapshot_create, and snapshot_remove and snapshots_prune_orphans
 * clear snapshots by instance id.
 */
#include "launch/java_snapshot.hpp"

#include <fmt/format.h>

#include <memory>

#include "crypto/sha256.hpp"
#include "launch/internal/verification_texts.hpp"
#include "launch/launch_bundle.hpp"
#include "platform/canonical_path.hpp"
#include "platform/directory_tree.hpp"
#include "platform/path_parts.hpp"
#include "stored_files/file_digest.hpp"
#include "text/utf8.hpp"

namespace launcher_core::launch {

namespace {

using protocol::CoreError;

// The Java executable is held whole for its pin and its copy; nothing a
// runtime ships comes near this.
constexpr std::size_t kJavaReadLimit = std::size_t{1} << 32;
// The write bits of owner, group and others; clearing them leaves the read and execute bits as
// they were.
constexpr platform::FileMode kWriteBits = 0222;

// Example: data root "/d" and instance "a1" give "/d/snapshots/a1"; the id is inserted as given.
std::string snapshot_root(const std::string& data_root, std::string_view instance_id) {
  return fmt::format("{}/snapshots/{}", data_root, instance_id);
}

// Creates the whole chain of directories with the private mode, then opens the last one; a failure
// at either step gives the same "snapshot dir create failed" error.
std::expected<std::unique_ptr<platform::Directory>, CoreError> make_parent(platform::FileSystem& files,
                                                                           const std::string& parent) {
  auto fail = [](const platform::IoError& e) {
    return std::unexpected(CoreError::Io{fmt::format("snapshot dir create failed: {}", e.reason())});
  };
  if (auto made = files.create_directories(parent, platform::kPrivateDirMode); !made) return fail(made.error());
  auto dir = files.open_directory(parent);
  if (!dir) return fail(dir.error());
  return std::move(*dir);
}

std::expected<void, CoreError> write_new_file(platform::Directory& dir, std::string_view name, platform::FileMode mode,
                                              std::string_view bytes) {
  // The owner write bit is added so the new file can be written now; mark_read_only strips it once
  // the snapshot is complete.
  auto created = dir.create_file(name, mode | 0200);
  if (!created) {
    return std::unexpected(CoreError::Io{fmt::format("snapshot file create failed: {}", created.error().reason())});
  }
  auto written = platform::write_all(**created, bytes);
  // Close runs only after a full write, and a failed close is reported as a write failure.
  if (written) written = (*created)->close();
  if (!written) {
    return std::unexpected(CoreError::Io{fmt::format("snapshot file write failed: {}", written.error().reason())});
  }
  return {};
}

// The checked bytes of the runtime's executable written into the snapshot,
// so nothing can swap the file between the check and the copy.
std::expected<std::string, CoreError> copy_java_executable(const SnapshotInputs& in, const std::string& runtime_dir,
                                                           const catalog::RuntimeFile& entry) {
  const std::string label = fmt::format("runtime:{}", kJavaInventoryName);
  const std::string expected = file_identity(entry.size, entry.sha256);
  const auto [parent, name] = platform::split_path(in.java_path);
  auto source = in.files.open_directory(parent);
  // A parent directory that cannot be opened becomes the read error, so both failures go through
  // the one check below.
  auto content = source ? (*source)->read_file(name, kJavaReadLimit)
                        : platform::IoResult<platform::FileContent>(std::unexpected(source.error()));
  if (!content) {
    CoreError read_failed = CoreError::Io{fmt::format("java read failed: {}", content.error().reason())};
    // Unlike the streamed copies, the found text here carries the Io error's full display after
    // "unreadable: ".
    return std::unexpected(
        verification_mismatch(in.operation_id, label, expected, fmt::format("unreadable: {}", read_failed.display())));
  }
  const std::string digest = crypto::sha256_hex(content->bytes);
  // Both the size and the digest of the bytes held in memory must match the inventory; the report
  // then gives the size and digest actually found.
  if (content->bytes.size() != entry.size || digest != entry.sha256) {
    return std::unexpected(
        verification_mismatch(in.operation_id, label, expected, file_identity(content->bytes.size(), digest)));
  }
  // Example: runtime_dir "R" gives target "R/bin/java", and make_parent creates "R/bin".
  const std::string target = fmt::format("{}/{}", runtime_dir, kJavaInventoryName);
  const auto [target_parent, target_name] = platform::split_path(target);
  auto dir = make_parent(in.files, target_parent);
  if (!dir) return std::unexpected(dir.error());
  // The copy keeps the source's mode, with the owner write bit added by write_new_file.
  if (auto written = write_new_file(**dir, target_name, content->info.mode, content->bytes); !written) {
    return std::unexpected(written.error());
  }
  return target;
}

std::expected<std::string, CoreError> copy_runtime(const SnapshotInputs& in, const std::string& root) {
  // Example: java_path "/c/jre/bin/java" gives bin_dir "/c/jre/bin", entry_root "/c/jre" and
  // bin_name "bin"; every other inventory name is then read relative to "/c/jre".
  const std::string runtime_dir = root + "/rt";
  const std::string bin_dir = platform::split_path(in.java_path).parent;
  const auto [entry_root, bin_name] = platform::split_path(bin_dir);
  // A bare name with no slash, or a parent directory not named bin, is refused before anything in
  // rt is written.
  if (in.java_path.find('/') == std::string::npos || bin_name != "bin") {
    return std::unexpected(CoreError::Io{"runtime java is not under a runtime entry bin dir"});
  }
  // Checked before the copy loop, so an inventory without bin/java is refused before any runtime
  // file is copied; with several matches the last one is kept.
  const catalog::RuntimeFile* java = nullptr;
  for (const auto& file : in.manifest.runtime.files) {
    if (file.name == kJavaInventoryName) java = &file;
  }
  if (java == nullptr) {
    return std::unexpected(CoreError::Io{
        fmt::format("runtime inventory names no '{}'; cannot bind the executed binary", kJavaInventoryName)});
  }
  std::string java_target;
  // Files are copied in inventory order; bin/java goes through the read-whole path so its checked
  // bytes are the ones written, and every other file is streamed.
  for (const catalog::RuntimeFile& file : in.manifest.runtime.files) {
    if (file.name == kJavaInventoryName) {
      auto copied = copy_java_executable(in, runtime_dir, file);
      // The error already has this function's own result type, so it is returned unchanged.
      if (!copied) return copied;
      java_target = std::move(*copied);
      continue;
    }
    auto copied = snapshot_copy_verified(in.files, fmt::format("{}/{}", entry_root, file.name),
                                         fmt::format("{}/{}", runtime_dir, file.name), file.size, file.sha256,
                                         fmt::format("runtime:{}", file.name), in.operation_id);
    if (!copied) return std::unexpected(copied.error());
  }
  return java_target;
}

// Every entry of the snapshot loses its write bits, the root first; a link
// anywhere is a refusal, since a read-only snapshot must hold only what was
// copied.
std::expected<void, CoreError> mark_read_only(platform::FileSystem& files, const std::string& root) {
  // Every I/O failure in the marking, whether from opening, stat, set_mode or the walk, becomes
  // one Io error with this prefix.
  auto chmod_failed = [](const platform::IoError& e) {
    return CoreError::Io{fmt::format("snapshot chmod failed: {}", e.reason())};
  };
  // One entry, seen without following a link, made read-only.
  auto mark = [&](platform::Directory& dir, std::string_view name,
                  const platform::EntryInfo& info) -> std::expected<void, CoreError> {
    if (info.kind == platform::EntryKind::symlink) return std::unexpected(CoreError::Io{"symlink in snapshot"});
    // An entry that already has no write bit is left alone, with no set_mode call.
    if ((info.mode & kWriteBits) == 0) return {};
    // Only the write bits are cleared; read, execute and any other mode bits stay.
    if (auto set = dir.set_mode(name, info.mode & ~kWriteBits); !set) return std::unexpected(chmod_failed(set.error()));
    return {};
  };
  // The root is examined through its parent with stat, so a root that is itself a link is seen as
  // one and refused.
  const auto [parent_path, root_name] = platform::split_path(root);
  auto parent = files.open_directory(parent_path);
  if (!parent) return std::unexpected(chmod_failed(parent.error()));
  auto info = (*parent)->stat(root_name);
  if (!info) return std::unexpected(chmod_failed(info.error()));
  // A root that is not a directory has nothing to walk and is only marked.
  if (info->kind != platform::EntryKind::directory) return mark(**parent, root_name, *info);
  auto dir = (*parent)->open_dir(root_name);
  if (!dir) return std::unexpected(chmod_failed(dir.error()));
  if (auto marked = mark(**parent, root_name, *info); !marked) return marked;
  // A directory loses its write bits before what it holds: a read-only
  // directory is still opened and listed, and the entries' own bits are
  // theirs to change.
  platform::TreeWalk<CoreError> walk;
  walk.visit = [&](const platform::TreeEntry& entry) { return mark(entry.dir, entry.name, entry.info); };
  // Whatever step failed, the walk's failure becomes a chmod error carrying only the I/O reason;
  // the step and names are dropped.
  walk.failed = [&](platform::TreeStep, std::string_view, std::string_view, const platform::IoError& error) {
    return CoreError(chmod_failed(error));
  };
  return platform::walk_tree(**dir, walk);
}

std::expected<SnapshotPaths, CoreError> create_snapshot(const SnapshotInputs& in, const std::string& root) {
  // The Java path starts as given and is replaced only when a runtime copy is made, so a system
  // Java runs from where it is.
  SnapshotPaths paths{root + "/gen", in.java_path};
  // Each artifact goes from generation_dir/name to gen/name with its bare name as label;
  // make_parent creates any subdirectories a name with slashes needs.
  for (const catalog::Artifact& artifact : in.manifest.artifacts) {
    auto copied = snapshot_copy_verified(in.files, fmt::format("{}/{}", in.generation_dir, artifact.name),
                                         fmt::format("{}/{}", paths.game_dir, artifact.name), artifact.size,
                                         artifact.sha256, artifact.name, in.operation_id);
    if (!copied) return std::unexpected(copied.error());
  }
  if (!in.system_java) {
    auto java = copy_runtime(in, root);
    if (!java) return std::unexpected(java.error());
    paths.java_path = std::move(*java);
  }
  // Write bits are cleared only after every copy, since the copies need writable directories to be
  // created in.
  if (auto marked = mark_read_only(in.files, root); !marked) return std::unexpected(marked.error());
  return paths;
}

}  // namespace

std::expected<std::string, CoreError> java_file_check(platform::FileSystem& files, const std::string& path) {
  // A system Java is usually reached through links: follow them all, then
  // look at what they name.
  auto resolved = platform::canonical_path(path);
  // A failure to resolve, to open the parent or to stat the entry, and a directory, all end in the
  // one error below.
  if (resolved) {
    const auto [parent, name] = platform::split_path(*resolved);
    auto dir = files.open_directory(parent);
    auto info = dir ? (*dir)->stat(name) : platform::IoResult<platform::EntryInfo>(std::unexpected(dir.error()));
    // The path is returned as given, not its resolved form; anything that is not a directory
    // passes.
    if (info && info->kind != platform::EntryKind::directory) return path;
  }
  return std::unexpected(CoreError::Io{fmt::format("java is not a file: {}", path)});
}

std::expected<void, CoreError> java_binary_pin(platform::FileSystem& files, const std::string& java_path,
                                               std::string_view expected_sha256, std::string_view operation_id) {
  const std::string label = fmt::format("runtime:{}", kJavaInventoryName);
  // Only the digest is compared here, so the expected and found texts carry no size, unlike
  // file_identity.
  const std::string expected = fmt::format("sha256={}", expected_sha256);
  const auto [parent, name] = platform::split_path(java_path);
  auto dir = files.open_directory(parent);
  auto content = dir ? (*dir)->read_file(name, kJavaReadLimit)
                     : platform::IoResult<platform::FileContent>(std::unexpected(dir.error()));
  if (!content) {
    return std::unexpected(verification_mismatch(operation_id, label, expected, unreadable_text(content.error())));
  }
  const std::string digest = crypto::sha256_hex(content->bytes);
  if (digest != expected_sha256) {
    return std::unexpected(verification_mismatch(operation_id, label, expected, fmt::format("sha256={}", digest)));
  }
  return {};
}

std::expected<void, CoreError> snapshot_copy_verified(platform::FileSystem& files, const std::string& source,
                                                      const std::string& target, std::uint64_t size,
                                                      std::string_view sha256, std::string_view label,
                                                      std::string_view operation_id) {
  const std::string expected = file_identity(size, sha256);
  const auto [target_parent, target_name] = platform::split_path(target);
  // The target's directories are made first; a failure there is an Io error, not a mismatch.
  auto target_dir = make_parent(files, target_parent);
  if (!target_dir) return std::unexpected(target_dir.error());
  // Read-side failures are reported as a mismatch with an unreadable found text; write-side
  // failures below are plain Io errors.
  auto refuse_unreadable = [&](const platform::IoError& e) {
    return std::unexpected(verification_mismatch(operation_id, label, expected, unreadable_text(e)));
  };
  const auto [source_parent, source_name] = platform::split_path(source);
  auto source_dir = files.open_directory(source_parent);
  if (!source_dir) return refuse_unreadable(source_dir.error());
  auto input = (*source_dir)->open_file(source_name, platform::FileAccess::read);
  if (!input) return refuse_unreadable(input.error());
  auto source_info = (*input)->stat();
  if (!source_info) return refuse_unreadable(source_info.error());
  // The mode comes from the opened file's own stat, so it belongs to the same file that is then
  // read.
  auto output = (*target_dir)->create_file(target_name, source_info->mode | 0200);
  if (!output) {
    return std::unexpected(CoreError::Io{fmt::format("snapshot file create failed: {}", output.error().reason())});
  }
  // One pass reads the whole source, hashes it and writes what it reads to the output; the
  // failure's side tells a read error from a write error.
  auto seen = stored_files::hash_open_file(**input, stored_files::kWholeFile, &**output);
  if (!seen) {
    if (seen.error().side == stored_files::HashedReadFailure::Side::read) return refuse_unreadable(seen.error().error);
    return std::unexpected(CoreError::Io{fmt::format("snapshot file write failed: {}", seen.error().error.reason())});
  }
  if (auto closed = (*output)->close(); !closed) {
    return std::unexpected(CoreError::Io{fmt::format("snapshot file write failed: {}", closed.error().reason())});
  }
  // The size and digest are of the bytes that were read and written, so the file on disk is the
  // one that was checked.
  if (seen->size != size || seen->digest != sha256) {
    (void)(*target_dir)->unlink(target_name);
    return std::unexpected(
        verification_mismatch(operation_id, label, expected, file_identity(seen->size, seen->digest)));
  }
  return {};
}

std::expected<SnapshotPaths, CoreError> java_snapshot_create(const SnapshotInputs& inputs) {
  const std::string root = snapshot_root(inputs.data_root, inputs.instance_id);
  auto created = create_snapshot(inputs, root);
  // On any failure the whole root is removed, and the error from the build is still the one
  // returned.
  if (!created) snapshot_remove(inputs.files, inputs.data_root, inputs.instance_id);
  return created;
}

void snapshot_remove(platform::FileSystem& files, const std::string& data_root, std::string_view instance_id) {
  auto snapshots = files.open_directory(data_root + "/snapshots");
  if (!snapshots) return;
  auto info = (*snapshots)->stat(instance_id);
  // Only an entry of directory kind named by the id is removed; a missing name, a failed stat or
  // any other kind leaves everything as it is.
  if (!info || info->kind != platform::EntryKind::directory) return;
  // Directories need their write bit back before their entries can go, and
  // their read and search bits before they can be walked; links are
  // neither followed nor changed, and whatever cannot be read is passed
  // over (the removal goes as far as it can).
  (void)(*snapshots)->set_mode(instance_id, info->mode | 0700);
  if (auto top = (*snapshots)->open_dir(instance_id)) {
    platform::TreeWalk<platform::IoError> walk;
    walk.failures = platform::WalkFailures::skip;
    // Files and links are left unchanged; only directories have owner read, write and search added
    // to their existing mode.
    walk.visit = [](const platform::TreeEntry& entry) -> platform::IoResult<void> {
      if (entry.info.kind == platform::EntryKind::directory) {
        (void)entry.dir.set_mode(entry.name, entry.info.mode | 0700);
      }
      return {};
    };
    (void)platform::walk_tree(**top, walk);
  }
  (void)platform::remove_tree(**snapshots, instance_id);
}

void snapshots_prune_orphans(platform::FileSystem& files, const std::string& data_root,
                             const std::set<std::string, std::less<>>& keep) {
  auto snapshots = files.open_directory(data_root + "/snapshots");
  if (!snapshots) return;
  // A failed open or a failed listing prunes nothing.
  auto names = (*snapshots)->list();
  if (!names) return;
  for (const std::string& name : *names) {
    // Each name is compared in its lossy UTF-8 form while the raw name is what gets removed;
    // snapshot_remove itself passes over names that are not directories.
    if (!keep.contains(text::utf8_lossy(name))) snapshot_remove(files, data_root, name);
  }
}

}  // namespace launcher_core::launch
