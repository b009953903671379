#pragma once
#include <string>
#include <string_view>

#include "catalog/platform_words.hpp"
#include "platform/file_system.hpp"
#include "selfupdate_records/self_update_layout.hpp"

// A generation pointer left by a previous installation.
//
// A Windows seed is used where the installer put it, inside the installer's
// `generations` folder. Installing another build replaces that folder's
// generation, and the old pointer then names a directory that is gone, in a
// place only the installer owns: a leftover to drop, so that the new
// installation is seeded afresh, not damage to report. Linux and macOS have
// no such installer layout, so the rule never drops their pointers.
namespace launcher_core::selfupdate_handoff {

// True when `generation_path`'s parent is `dir`, component by component
// (repeated separators and "." do not count, letter case does), and nothing
// is at `generation_path`: an entry of any kind there, or a failure to
// look, is present.
[[nodiscard]] bool slot_left_by_previous_installation(platform::FileSystem& fs, std::string_view dir,
                                                      const std::string& generation_path);

// Removes <root>/current-generation.json when, in this order: no journal is
// there (one that cannot be looked for counts as there: a self-update in
// progress is the start-up recovery's to settle), the pointer reads, the
// running `executable` lies in an installer generation
// (`installer_generation_locate`) that `seed_verify_windows` accepts for
// `os` and `arch`, and both of the pointer's slots name a missing directory
// directly in that generation's `generations` folder. True when the pointer
// was removed; every failed step leaves it and answers false.
[[nodiscard]] bool discard_stale_generation_pointer(platform::FileSystem& fs,
                                                    const selfupdate_records::SelfUpdateLayout& layout,
                                                    const std::string& executable, catalog::OsName os,
                                                    catalog::ArchName arch);

}  // namespace launcher_core::selfupdate_handoff
