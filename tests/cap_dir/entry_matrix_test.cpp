// Every kind of entry that can sit where a file or a directory is expected,
// against every capability operation, with the exact outcome; and after
// each, proof that nothing outside the held directory was touched through a
// link.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_move.hpp"
#include "cap_dir/cap_open.hpp"
#include "cap_dir/cap_remove.hpp"
#include "cap_dir/cap_walk.hpp"
#include "platform/file_system.hpp"
#include "support/io_outcome.hpp"
#include "support/planted_entries.hpp"

namespace {

using launcher_core::cap_dir::CapDir;
using platform::FileAccess;
using platform::Overwrite;
using tamctl_test::Planted;
using tamctl_test::PlantedEntry;
namespace cd = launcher_core::cap_dir;

// One run of one operation on one planted entry.
struct OnEntry {
  const PlantedEntry& planted;
  const CapDir& d;

  template <class T>
  std::string failure_or(const platform::IoResult<T>& result, const std::function<std::string()>& ok) const {
    // On failure the text comes from the error, rendered against the held path so that the
    // expected strings can name it D; `ok` runs only on success, so it may dereference `result`.
    if (!result) return tamctl_test::shown_failure(result.error(), d.path());
    return ok();
  }
  // The outcome, then what `e` (and a second name) is afterwards.
  template <class T>
  std::string after(const platform::IoResult<T>& result, const char* other = nullptr) const {
    // The lambda ignores the value, so `after` works for any result type and reports only success
    // as "ok" before the state of the names.
    std::string shown = failure_or(result, [] { return std::string("ok"); });
    shown += " | e: " + planted.kind_of("e");
    // A second name shows whether the operation created, moved or left it; `kind_of` reports
    // "absent" for a missing name, as the expected rows show.
    if (other) shown += fmt::format(", {}: {}", other, planted.kind_of(other));
    return shown;
  }
  // The temporary stream is destroyed at the end of the statement, so "src" is complete and closed
  // before the operation under test runs.
  void make_source() const { std::ofstream(planted.held() + "/src", std::ios::binary) << "source"; }
};

using Kinds = std::array<std::string, 7>;  // in the order of kEveryPlanted

// How the capability layer names each planted kind.
constexpr std::array<const char*, 7> kShownKinds = {"File", "Dir", "Link", "Link", "Hardlink", "Special", "Special"};
// Indexes into Kinds, following kEveryPlanted: the file is first and the directory second.
constexpr std::size_t kFile = 0;
constexpr std::size_t kDirectory = 1;

// `pattern` for every kind, "{}" standing for the kind's name.
Kinds per_kind(std::string_view pattern) {
  Kinds kinds;
  // The pattern is not a compile-time string, so it needs fmt::runtime; a pattern may use "{0}"
  // twice, so per_kind("x {0} y {0}") gives "x Hardlink y Hardlink" at index 4.
  for (std::size_t k = 0; k < kinds.size(); ++k) kinds[k] = fmt::format(fmt::runtime(pattern), kShownKinds[k]);
  return kinds;
}
// The same outcome for every kind.
Kinds all(const std::string& outcome) { return per_kind(outcome); }
// `kinds` with another outcome for one kind.
Kinds except(Kinds kinds, std::size_t index, const std::string& outcome) {
  // `kinds` is taken by value so calls can nest, as in except(except(all(a), kFile, b),
  // kDirectory, c), which overrides two entries.
  kinds[index] = outcome;
  return kinds;
}

// These texts are shared by the path-walking operations, which refuse every kind except the
// directory in the same words.
const std::string kNotADirComponent = "invalid_input: refusing non-directory or reparse-point path component";
const std::string kNoRegularDir = "not_found: no regular directory at D/e";

TEST(EntryMatrix, EveryOperationAgainstEveryKindOfEntry) {
  const struct {
    const char* op;
    std::function<std::string(const OnEntry&)> run;
    // Each column holds the exact string that run returns for that kind: either a shown failure or
    // the success text the row builds.
    Kinds expected;  // file, directory, symbolic link, dangling link, hard link, FIFO, socket
  } rows[] = {
      {"cap_entry_kind",
       [](const OnEntry& r) {
         auto kind = cd::cap_entry_kind(r.d, "e");
         // The symbolic link and the dangling link both show as "Link", and the hard link is told
         // apart from the plain file.
         return r.failure_or(kind, [&] { return std::string(cd::entry_kind_display(*kind)); });
       },
       {"File", "Dir", "Link", "Link", "Hardlink", "Special", "Special"}},
      {"cap_open_stat",
       [](const OnEntry& r) {
         auto opened = cd::cap_open_stat(r.d, "e", FileAccess::read);
         // The link count shows what was opened: the hard-linked file is expected to report 2
         // because a second name shares its inode.
         return r.failure_or(opened, [&] { return fmt::format("ok: {} links", opened->info.nlink); });
       },
       {"ok: 1 links", "other: open D/e: Is a directory", "other: open D/e: is a symbolic link",
        "other: open D/e: is a symbolic link", "ok: 2 links", "invalid_input: open D/e: not a regular file",
        "invalid_input: open D/e: not a regular file"}},
      {"cap_open_dir_nofollow",
       [](const OnEntry& r) {
         auto dir = cd::cap_open_dir_nofollow(r.d, "e");
         // with_d rewrites the opened directory's path relative to the held one, giving "D/e" for
         // the directory kind.
         return r.failure_or(dir, [&] { return "ok: " + tamctl_test::with_d(dir->path(), r.d.path()); });
       },
       except(all(kNotADirComponent), kDirectory, "ok: D/e")},
      {"cap_open_child_dir",
       [](const OnEntry& r) {
         auto dir = cd::cap_open_child_dir(r.d, "e");
         return r.failure_or(dir, [&] { return "ok: " + tamctl_test::with_d(dir->path(), r.d.path()); });
       },
       except(all("invalid_input: refusing non-directory at D/e"), kDirectory, "ok: D/e")},
      {"cap_open_or_create_dir", [](const OnEntry& r) { return r.after(cd::cap_open_or_create_dir(r.d, "e")); },
       except(per_kind("invalid_input: refusing non-directory at D/e | e: {}"), kDirectory, "ok | e: Dir")},
      {"cap_open_dir_rel e/sub", [](const OnEntry& r) { return r.after(cd::cap_open_dir_rel(r.d, "e/sub"), "e/sub"); },
       except(per_kind("invalid_input: refusing non-directory at D/e | e: {}, e/sub: absent"), kDirectory,
              "ok | e: Dir, e/sub: Dir")},
      {"cap_open_operation_dir",
       [](const OnEntry& r) {
         auto dir = cd::cap_open_operation_dir(r.d, "e");
         return r.failure_or(dir, [&] {
           auto names = cd::cap_list_names(*dir);
           // 99 marks a failed listing so that it cannot pass as a real count; the expected row
           // has every kind end with e as an empty Dir.
           return fmt::format("ok: {} entries | e: {}", names ? names->size() : 99, r.planted.kind_of("e"));
         });
       },
       all("ok: 0 entries | e: Dir")},
      {"cap_descend_parent e/inner",
       [](const OnEntry& r) {
         auto at = cd::cap_descend_parent(r.d, "e/inner");
         return r.failure_or(at, [&] {
           // For the directory kind the parent is the opened D/e and the name left to resolve is
           // "inner".
           return fmt::format("ok: {} {}", tamctl_test::with_d(at->parent.path(), r.d.path()), at->name);
         });
       },
       except(all(kNoRegularDir), kDirectory, "ok: D/e inner")},
      {"cap_open_regular_file e",
       [](const OnEntry& r) {
         auto file = cd::cap_open_regular_file(r.d, "e", FileAccess::read);
         // read_all reads through the opened handle; "?" stands in for a failed read so that it
         // differs from the planted "payload".
         return r.failure_or(file, [&] { return "ok: " + platform::read_all(**file).value_or("?"); });
       },
       except(per_kind("invalid_input: refusing non-regular file {} at D/e"), kFile, "ok: payload")},
      {"cap_open_regular_file e/inner",
       [](const OnEntry& r) {
         auto file = cd::cap_open_regular_file(r.d, "e/inner", FileAccess::read);
         return r.failure_or(file, [&] { return "ok: " + platform::read_all(**file).value_or("?"); });
       },
       except(all(kNoRegularDir), kDirectory, "ok: inner")},
      {"cap_create_new_file e", [](const OnEntry& r) { return r.after(cd::cap_create_new_file(r.d, "e")); },
       per_kind("already_exists: staging collision at D/e | e: {}")},
      {"cap_create_new_file e/new",
       [](const OnEntry& r) {
         // Only e/new matters here, so this uses failure_or rather than after; the plain file is
         // refused with its own message, separate from the other non-directories.
         return r.failure_or(cd::cap_create_new_file(r.d, "e/new"),
                             [&] { return "ok | e/new: " + r.planted.kind_of("e/new"); });
       },
       except(except(all("invalid_input: refusing to descend through non-directory at D/e"), kFile,
                     "invalid_input: path component is a file: D/e"),
              kDirectory, "ok | e/new: File")},
      {"cap_move_file e onto a free name",
       [](const OnEntry& r) { return r.after(cd::cap_move_file(r.d, "e", r.d, "moved", Overwrite::no), "moved"); },
       except(per_kind("invalid_input: refusing to move non-regular file {0} at D/e | e: {0}, moved: absent"), kFile,
              "ok | e: absent, moved: File")},
      {"cap_move_file onto e, not replacing",
       [](const OnEntry& r) {
         // The source must exist before the move, so that the only thing that varies between kinds
         // is the destination e.
         r.make_source();
         auto moved = cd::cap_move_file(r.d, "src", r.d, "e", Overwrite::no);
         return r.failure_or(moved, [] { return std::string("ok"); });
       },
       all("already_exists: refusing to move onto non-replaceable destination at D/e")},
      {"cap_move_file onto e, replacing",
       [](const OnEntry& r) {
         r.make_source();
         // Recording src as well shows that a refused move leaves the source in place as a File.
         return r.after(cd::cap_move_file(r.d, "src", r.d, "e", Overwrite::yes), "src");
       },
       except(per_kind("invalid_input: refusing to move onto non-replaceable destination at D/e | e: {}, src: File"),
              kFile, "ok | e: File, src: absent")},
      {"cap_rename_rel e away",
       [](const OnEntry& r) { return r.after(cd::cap_rename_rel(r.d, "e", "renamed"), "renamed"); },
       per_kind("ok | e: absent, renamed: {}")},
      {"cap_rename_rel onto e",
       [](const OnEntry& r) {
         r.make_source();
         // Renaming onto e is expected to replace every non-directory kind, including both links,
         // while a directory destination fails with the system's "Is a directory".
         return r.after(cd::cap_rename_rel(r.d, "src", "e"), "src");
       },
       except(all("ok | e: File, src: absent"), kDirectory,
              "other: move D/src to D/e: Is a directory | e: Dir, src: File")},
      {"cap_remove_file_rel", [](const OnEntry& r) { return r.after(cd::cap_remove_file_rel(r.d, "e")); },
       except(all("ok | e: absent"), kDirectory, "other: remove D/e: Is a directory | e: Dir")},
      {"cap_remove_child", [](const OnEntry& r) { return r.after(cd::cap_remove_child(r.d, "e")); },
       all("ok | e: absent")},
      {"cap_remove_empty_child_dir", [](const OnEntry& r) { return r.after(cd::cap_remove_empty_child_dir(r.d, "e")); },
       except(per_kind("other: remove directory D/e: Not a directory | e: {}"), kDirectory,
              "other: remove directory D/e: Directory not empty | e: Dir")},
      {"cap_remove_tree_rel", [](const OnEntry& r) { return r.after(cd::cap_remove_tree_rel(r.d, "e")); },
       all("ok | e: absent")},
      {"cap_list_names",
       [](const OnEntry& r) {
         auto names = cd::cap_list_names(r.d);
         // fmt/ranges formats the name list as ["e"], so the link kinds are listed by name and not
         // followed.
         return r.failure_or(names, [&] { return fmt::format("{}", *names); });
       },
       all(R"(["e"])")},
      {"cap_walk_tree",
       [](const OnEntry& r) {
         auto walked = cd::cap_walk_tree(r.d);
         // The directory kind is walked into and yields its file e/inner; every kind other than
         // the file and directory is expected under "others".
         return r.failure_or(walked, [&] { return fmt::format("files {} others {}", walked->files, walked->others); });
       },
       except(except(all(R"(files [] others ["e"])"), kFile, R"(files ["e"] others [])"), kDirectory,
              R"(files ["e/inner"] others [])")},
      {"cap_sync_tree",
       [](const OnEntry& r) { return r.failure_or(cd::cap_sync_tree(r.d), [] { return std::string("ok"); }); },
       except(except(all("invalid_input: refusing to sync past non-regular entry at D/e"), kFile, "ok"), kDirectory,
              "ok")},
      {"cap_bind_path",
       [](const OnEntry& r) {
         // This binds the entry's full path through the file system rather than through d, so the
         // bind itself must refuse a non-directory or link at the last component.
         auto bound = cd::cap_bind_path(platform::posix_file_system(), r.planted.entry());
         return r.failure_or(bound, [&] { return "ok: " + tamctl_test::with_d(bound->path(), r.d.path()); });
       },
       except(all(kNotADirComponent), kDirectory, "ok: D/e")},
  };

  // Rows run in order, and each row runs once per planted kind.
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < tamctl_test::kEveryPlanted.size(); ++k) {
      const Planted kind = tamctl_test::kEveryPlanted[k];
      // The trace labels any failure with the operation and the kind, since one test body covers
      // every pair.
      SCOPED_TRACE(fmt::format("{} on a {}", row.op, tamctl_test::planted_name(kind)));
      // A fresh PlantedEntry for each pair means no operation sees what an earlier one left
      // behind.
      PlantedEntry planted(kind);
      // The snapshot of the outside area is taken before anything runs, so the comparison below
      // catches any write that went through a link.
      const std::string outside_before = planted.outside();
      auto d = cd::cap_bind_path(platform::posix_file_system(), planted.held());
      // ASSERT returns from the whole test function, so a failed bind stops every remaining row,
      // not just this pair.
      ASSERT_TRUE(d) << d.error().message();
      // OnEntry only holds references; planted and *d outlive it because it is a temporary within
      // this statement.
      EXPECT_EQ(row.run(OnEntry{planted, *d}), row.expected[k]);
      EXPECT_EQ(planted.outside(), outside_before) << "something outside the held directory changed";
    }
  }
}

}  // namespace
