// Every kind of entry that can sit where the install pipeline expects a
// file, against every install file system operation that meets it, with the
// exact outcome; after each, nothing outside the held directory changed and
// no temporary file is left beside the entry.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cap_dir/cap_bind.hpp"
#include "cap_dir/cap_walk.hpp"
#include "stored_files/file_digest.hpp"
#include "stored_files/generation_placement.hpp"
#include "stored_files/install_fs.hpp"
#include "stored_files/record_write.hpp"
#include "support/io_outcome.hpp"
#include "support/planted_entries.hpp"

namespace {

namespace cd = launcher_core::cap_dir;
namespace sf = launcher_core::stored_files;
using tamctl_test::Planted;
using tamctl_test::PlantedEntry;

// Bundles one planted entry, the directory that holds it bound as a handle, and the install file
// system. Every row reaches the entry by the name "e".
struct AtEntry {
  const PlantedEntry& planted;
  const cd::CapDir& d;
  const sf::InstallFs& fs;

  template <class T>
  std::string shown(const platform::IoResult<T>& result, const std::string& ok = "ok") const {
    return result ? ok : tamctl_test::shown_failure(result.error(), d.path());
  }
  template <class T>
  std::string shown(const std::expected<T, launcher_core::protocol::CoreError>& result,
                    const std::string& ok = "ok") const {
    return result ? ok : tamctl_test::with_d(result.error().display(), d.path());
  }
  // Appends the kind of "e" after the operation, so each row shows whether the entry was kept,
  // replaced or removed.
  std::string then(std::string shown_result) const { return shown_result + " | e: " + planted.kind_of("e"); }
  // Creates "src" beside the entry, as the source for the row that moves a file onto "e".
  void make_source() const { std::ofstream(planted.held() + "/src", std::ios::binary) << "source"; }
};

using Kinds = std::array<std::string, 7>;  // in the order of kEveryPlanted
// Both link kinds print as Link, and the FIFO and the socket both print as Special, so those pairs
// of columns share their text.
constexpr std::array<const char*, 7> kKindNames = {"File", "Dir", "Link", "Link", "Hardlink", "Special", "Special"};
constexpr std::size_t kFile = 0;
constexpr std::size_t kDirectory = 1;

// fmt::runtime is needed because the pattern is only known at run time. For example, "refusing
// non-regular file {} at D/e" becomes "... Hardlink at D/e" in column 4.
Kinds per_kind(std::string_view pattern) {
  Kinds kinds;
  for (std::size_t k = 0; k < kinds.size(); ++k) kinds[k] = fmt::format(fmt::runtime(pattern), kKindNames[k]);
  return kinds;
}
// Overrides one column of a per-kind row, usually the file column where the operation succeeds.
Kinds except(Kinds kinds, std::size_t index, const std::string& outcome) {
  kinds[index] = outcome;
  return kinds;
}

// The expected digest of the planted file's 7-byte content "payload".
const std::string kPayloadDigest = "239f59ed55e737c77147cf55ad0c1b030b6d7ee748a7426952f9b852d5a935e5";

TEST(InstallEntryMatrix, EveryInstallOperationAgainstEveryKindOfEntry) {
  const struct {
    const char* op;
    std::function<std::string(const AtEntry&)> run;
    Kinds expected;  // file, directory, symbolic link, dangling link, hard link, FIFO, socket
  } rows[] = {
      {"verify_file_digest",
       [](const AtEntry& r) {
         auto digest = sf::verify_file_digest(r.d, "e");
         // The success text carries the size and digest, so the file column checks the hashed
         // content as well as the outcome.
         return r.shown(digest, digest ? fmt::format("ok: {} {}", digest->size, digest->digest) : "");
       },
       except(per_kind("io error: verify read failed: refusing non-regular file {} at D/e"), kFile,
              "ok: 7 " + kPayloadDigest)},
      {"install_fs_read_under",
       [](const AtEntry& r) {
         auto bytes = r.fs.install_fs_read_under(r.d, "e", platform::kDefaultReadLimit);
         return r.shown(bytes, "ok: " + bytes.value_or(""));
       },
       except(per_kind("invalid_input: refusing non-regular file {} at D/e"), kFile, "ok: payload")},
      {"install_fs_sync_under", [](const AtEntry& r) { return r.shown(r.fs.install_fs_sync_under(r.d, "e")); },
       except(per_kind("invalid_input: refusing non-regular file {} at D/e"), kFile, "ok")},
      {"install_fs_write_under",
       [](const AtEntry& r) {
         auto written = r.fs.install_fs_write_under(r.d, "e", "new");
         auto names = cd::cap_list_names(r.d);
         // The count of names shows that no temporary file was left beside "e". 99 marks a listing
         // that failed.
         return r.then(r.shown(written)) + fmt::format(", {} entries", names ? names->size() : 99);
       },
       except(per_kind("invalid_input: refusing to move onto non-replaceable destination at D/e | e: {}, 1 entries"),
              kFile, "ok | e: File, 1 entries")},
      {"install_fs_move_within e away",
       [](const AtEntry& r) { return r.then(r.shown(r.fs.install_fs_move_within(r.d, "e", r.d, "placed"))); },
       except(per_kind("invalid_input: refusing to move non-regular file {0} at D/e | e: {0}"), kFile,
              "ok | e: absent")},
      {"install_fs_move_within onto e",
       [](const AtEntry& r) {
         r.make_source();
         // Every kind, the plain file included, refuses to be moved onto, so an existing entry is
         // never replaced.
         return r.then(r.shown(r.fs.install_fs_move_within(r.d, "src", r.d, "e")));
       },
       per_kind("already_exists: refusing to move onto non-replaceable destination at D/e | e: {}")},
      {"install_fs_fresh_dir", [](const AtEntry& r) { return r.then(r.shown(r.fs.install_fs_fresh_dir(r.d, "e"))); },
       per_kind("ok | e: Dir")},
      {"place_generation",
       [](const AtEntry& r) {
         std::filesystem::create_directory(r.planted.tmp() / "dest");
         auto dest = cd::cap_bind_path(platform::posix_file_system(), r.planted.tmp() / "dest");
         std::atomic<bool> cancel{false};
         auto placed = sf::place_generation(r.fs, r.d, *dest, cancel, "op");
         auto listing = cd::cap_walk_tree(*dest);
         // A success lists the placed files: "e" alone for a file, and e/inner for a planted
         // directory, whose file moves with it.
         return r.shown(placed, fmt::format("ok: {}", fmt::join(listing->files, ",")));
       },
       except(except(per_kind("io error: staging contains non-regular entries: e"), kFile, "ok: e"), kDirectory,
              "ok: e/inner")},
      {"sync_stage_tree", [](const AtEntry& r) { return r.shown(sf::sync_stage_tree(r.d)); },
       except(except(per_kind("io error: stage dir sync failed: refusing to sync past non-regular entry at D/e"), kFile,
                     "ok"),
              kDirectory, "ok")},
      {"write_record_atomic",
       [](const AtEntry& r) {
         // This slot takes the full path rather than the held handle. Its rename replaces any
         // non-directory with the new file, and fails only on a directory, which it leaves as it
         // was with no temporary beside it.
         auto written = sf::write_record_atomic(r.fs, r.planted.entry(), "record");
         auto names = cd::cap_list_names(r.d);
         return r.then(r.shown(written)) + fmt::format(", {} entries", names ? names->size() : 99);
       },
       except(per_kind("ok | e: File, 1 entries"), kDirectory,
              "io error: record commit failed: rename D/e.tmp.* to D/e: Is a directory | e: Dir, 1 entries")},
      {"install_fs_read_file",
       [](const AtEntry& r) {
         // This plain-path read refuses links, directories and special files but accepts a
         // hard-linked file and returns that file's content.
         auto bytes = r.fs.install_fs_read_file(r.planted.entry());
         return r.shown(bytes, "ok: " + bytes.value_or(""));
       },
       {"ok: payload", "other: open D/e: Is a directory", "other: open D/e: is a symbolic link",
        "other: open D/e: is a symbolic link", "ok: secret", "invalid_input: open D/e: not a regular file",
        "invalid_input: open D/e: not a regular file"}},
      {"install_fs_sync_file",
       [](const AtEntry& r) { return r.shown(r.fs.install_fs_sync_file(r.planted.entry())); },
       {"ok", "other: open D/e: Is a directory", "other: open D/e: is a symbolic link",
        "other: open D/e: is a symbolic link", "ok", "invalid_input: open D/e: not a regular file",
        "invalid_input: open D/e: not a regular file"}},
      {"install_fs_write_new",
       [](const AtEntry& r) { return r.then(r.shown(r.fs.install_fs_write_new(r.planted.entry(), "new"))); },
       per_kind("already_exists: create D/e: File exists | e: {}")},
  };

  // One install file system serves every cell. Each cell gets a freshly planted entry, so the rows
  // cannot affect one another.
  auto fs = sf::real_install_fs(platform::posix_file_system(), platform::system_clock());
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < tamctl_test::kEveryPlanted.size(); ++k) {
      const Planted kind = tamctl_test::kEveryPlanted[k];
      SCOPED_TRACE(fmt::format("{} on a {}", row.op, tamctl_test::planted_name(kind)));
      PlantedEntry planted(kind);
      // The state outside the held directory is taken before the operation and compared after it.
      const std::string outside_before = planted.outside();
      auto d = cd::cap_bind_path(platform::posix_file_system(), planted.held());
      ASSERT_TRUE(d) << d.error().message();
      std::string outcome = row.run(AtEntry{planted, *d, *fs});
      // The one temporary name in an expected text, without its numbers.
      const auto temp = outcome.find(".tmp.");
      // The digits after ".tmp." up to the next space become "*". For example, "D/e.tmp.12-3-4 to"
      // becomes "D/e.tmp.* to".
      if (temp != std::string::npos) outcome.replace(temp + 5, outcome.find(' ', temp) - temp - 5, "*");
      EXPECT_EQ(outcome, row.expected[k]);
      EXPECT_EQ(planted.outside(), outside_before) << "something outside the held directory changed";
    }
  }
}

}  // namespace
