/*
 * Drops a generation pointer that an earlier installation left behind. Absence is proven only by a
 * not-found error, so any other failure to look keeps the pointer.
 */
#include "selfupdate_handoff/stale_pointer.hpp"

#include "launcher_generations/launcher_generation_layout.hpp"
#include "launcher_generations/path_compare.hpp"
#include "launcher_generations/seed_locate.hpp"
#include "platform/path_parts.hpp"
#include "selfupdate_handoff/seed_install.hpp"
#include "selfupdate_records/record_store.hpp"

namespace launcher_core::selfupdate_handoff {
namespace {

// Only a clear "nothing there" is absence; anything else is presence.
bool absent(platform::FileSystem& fs, const std::string& dir, std::string_view name) {
  // A missing directory means the entry is missing too. Any other error opening the directory
  // counts as the entry being present.
  auto opened = fs.open_directory(dir);
  if (!opened) return opened.error().not_found();
  auto info = (*opened)->stat(name);
  // A stat that succeeds, or that fails for any reason other than not-found, counts as present.
  return !info && info.error().not_found();
}

}  // namespace

bool slot_left_by_previous_installation(platform::FileSystem& fs, std::string_view dir,
                                        const std::string& generation_path) {
  auto parent = launcher_generations::parent_path(generation_path);
  if (!parent || !launcher_generations::same_path(*parent, dir)) return false;
  const platform::PathParts parts = platform::split_path(generation_path);
  return absent(fs, parts.parent, parts.name);
}

bool discard_stale_generation_pointer(platform::FileSystem& fs, const selfupdate_records::SelfUpdateLayout& layout,
                                      const std::string& executable, catalog::OsName os, catalog::ArchName arch) {
  if (!absent(fs, layout.root, selfupdate_records::kJournalFile)) return false;
  auto pointer = selfupdate_records::generation_pointer_read(fs, layout);
  // A read error and a missing pointer both leave nothing to drop.
  if (!pointer || !*pointer) return false;
  auto generation = launcher_generations::installer_generation_locate(fs, executable);
  if (!generation) return false;
  if (!seed_verify_windows(fs, *generation, os, arch)) return false;
  auto generations = launcher_generations::parent_path(*generation);
  if (!generations) return false;
  // Both the active and last-known-good slots must be gone. If either slot's directory still
  // exists, the pointer is kept.
  if (!slot_left_by_previous_installation(fs, *generations, (*pointer)->active.generation_path) ||
      !slot_left_by_previous_installation(fs, *generations, (*pointer)->last_known_good.generation_path)) {
    return false;
  }
  auto root = fs.open_directory(layout.root);
  // If the unlink fails, the pointer stays and the answer is false.
  if (!root || !(*root)->unlink(selfupdate_records::kPointerFile)) return false;
  // The removal is the answer; a root that does not sync it only means the
  // next start may find the pointer again and drop it again.
  (void)(*root)->sync();
  return true;
}

}  // namespace launcher_core::selfupdate_handoff
