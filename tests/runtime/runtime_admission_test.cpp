// Descriptor admission (limits, inventory rules, the Java 17 matrix), the
// cache root's admission, and the committed-runtime check over sealed
// runtimes changed on disk.
#include "runtime/runtime_admission.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <filesystem>

#include "platform/random_source.hpp"
#include "runtime/committed_runtime.hpp"
#include "runtime/runtime_reconcile.hpp"
#include "runtime_fixture.hpp"
#include "support/real_services.hpp"

namespace {

namespace rt = launcher_core::runtime;
namespace fs = std::filesystem;
using launcher_core::catalog::ArchName;
using launcher_core::catalog::OsName;

// Sixty-four lower-case hex characters, the only digest form the descriptor check admits; the
// table below swaps in sixty-four 'A's to hit the hex rule.
const std::string kDigest(64, 'a');

// Every request built here shares the loopback url, kDigest and x86_64, so each table row differs
// from an admitted one only in the field it names. The OS defaults to linux, and only the windows
// row changes it.
rt::RuntimeRequest request_with(std::string game, std::string version, std::uint64_t size,
                                std::vector<rt::RuntimeFile> files, OsName os = OsName::linux) {
  return {std::move(game),
          {std::move(version), "http://127.0.0.1/r.tgz", kDigest, size, std::move(files)},
          ArchName::x86_64,
          os};
}

// Always names bin/java and release, each of size 1, then adds `extra` files lib/f0, lib/f1 and so
// on. inventory(n) therefore has n + 2 entries: 9998 extra files make exactly the 10,000-file
// limit, and 9999 make 10,001.
std::vector<rt::RuntimeFile> inventory(std::size_t extra = 0) {
  std::vector<rt::RuntimeFile> files{{"bin/java", kDigest, 1}, {"release", kDigest, 1}};
  for (std::size_t i = 0; i < extra; ++i) files.push_back({fmt::format("lib/f{}", i), kDigest, 1});
  return files;
}

// Each row breaks one rule, so the reason returned shows which check fired. "game before version"
// pairs an unknown game with an empty version and gets the game's reason, so the matrix row is
// looked up first. The size rows show 1073741824 (2^30) admitted and one byte more refused. "major
// past 32 bits" uses 4294967296 (2^32) and gets the same format message as "17.0".
TEST(RuntimeAdmission, DescriptorChecksInOrder) {
  const std::string p = "invalid argument for 'resolve_runtime': ";
  auto with_digest = [](rt::RuntimeRequest r, std::string digest) {
    r.descriptor.sha256 = std::move(digest);
    return r;
  };
  auto with_url = [](rt::RuntimeRequest r, std::string url) {
    r.descriptor.url = std::move(url);
    return r;
  };
  const struct {
    std::string name;
    rt::RuntimeRequest request;
    std::string want;
  } cases[] = {
      {"admitted", request_with("tamsel", "17.0.2+8", 1, inventory()), "17"},
      {"game before version", request_with("other", "", 1, inventory()),
       p + "unknown game 'other': no runtime matrix row"},
      {"empty version", request_with("quon", "", 1, inventory()), p + "runtime descriptor has an empty version"},
      {"empty url", with_url(request_with("quon", "17.0.1", 1, inventory()), ""),
       p + "runtime descriptor has an empty url"},
      {"upper-case digest", with_digest(request_with("quon", "17.0.1", 1, inventory()), std::string(64, 'A')),
       p + "runtime descriptor sha256 is not a 64-char hex digest"},
      {"zero size", request_with("quon", "17.0.1", 0, inventory()), p + "runtime descriptor declares zero size"},
      {"1 GiB", request_with("quon", "17.0.1", 1073741824, inventory()), "17"},
      {"1 GiB and a byte", request_with("quon", "17.0.1", 1073741825, inventory()),
       p + "runtime archive size 1073741825 exceeds the 1073741824 byte limit"},
      {"10,000 files", request_with("quon", "17.0.1", 1, inventory(9998)), "17"},
      {"10,001 files", request_with("quon", "17.0.1", 1, inventory(9999)),
       p + "runtime inventory exceeds the 10000 file limit"},
      {"no java for windows", request_with("quon", "17.0.1", 1, inventory(), OsName::windows),
       p + "runtime inventory invalid: malformed document: runtime inventory lacks required file for windows"},
      {"bad version", request_with("quon", "17.0", 1, inventory()),
       p + "runtime version must match MAJOR.MINOR.PATCH[+BUILD] with numeric fields"},
      {"major past 32 bits", request_with("quon", "4294967296.0.0", 1, inventory()),
       p + "runtime version must match MAJOR.MINOR.PATCH[+BUILD] with numeric fields"},
      {"Java 21", request_with("quon", "21.0.1", 1, inventory()),
       p + "Java 21 for quon/linux/x86_64 is not in the supported matrix (Java 17 only)"},
  };
  // Admission yields the Java major on success, so printing either the number or the error display
  // lets one string compare both outcomes.
  for (const auto& c : cases) {
    auto major = rt::admit_runtime_descriptor(c.request);
    EXPECT_EQ(major ? std::to_string(*major) : major.error().display(), c.want) << c.name;
  }
}

// The root is admitted through the real POSIX file system, so links, plain files and parent
// failures come from the disk itself.
TEST(RuntimeAdmission, CacheRoot) {
  tamctl_test::TempDir tmp;
  // A missing root is made with its missing ancestors.
  auto made = rt::admit_runtime_cache_root(platform::posix_file_system(), tmp / "a/b/runtimes");
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->path(), tmp / "a/b/runtimes");
  EXPECT_TRUE(fs::is_directory(tmp / "a/b/runtimes"));

  // A real directory, a directory symlink to it and a plain file give the refused roots below, and
  // also the linked parent resolved at the end.
  fs::create_directory(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "linked");
  runtime_test::write_file(tmp / "file", "x");
  const struct {
    std::string root;
    std::string want;
  } cases[] = {
      {tmp / "linked", "io error: refusing linked runtime cache root at " + (tmp / "linked")},
      {tmp / "file", "io error: refusing non-directory runtime cache root at " + (tmp / "file")},
      {tmp / "file/runtimes", "io error: runtime cache parent create failed: "},
      {"/", "io error: runtime cache root has no file name: /"},
  };
  // Only prefixes are compared, because "parent create failed" is followed by the system's own
  // reason text.
  for (const auto& c : cases) {
    auto root = rt::admit_runtime_cache_root(platform::posix_file_system(), c.root);
    ASSERT_FALSE(root) << c.root;
    EXPECT_TRUE(root.error().display().starts_with(c.want)) << root.error().display();
  }
  // A linked parent is resolved: the root is bound at its real path.
  auto through = rt::admit_runtime_cache_root(platform::posix_file_system(), tmp / "linked/runtimes");
  ASSERT_TRUE(through) << through.error().display();
  EXPECT_EQ(through->path(), tmp / "real/runtimes");
}

// The check over a runtime sealed by a real reconcile, then changed.
TEST(CommittedRuntime, RefusesWhatTheDescriptorDoesNotName) {
  // `change` receives the sealed tree (runtimes/<digest>) and its record
  // (runtimes/<digest>.completion.json). A record with schema 3 is refused as binding another
  // archive, while schema 1 is still accepted and reads smoke_passed 0. An empty directory does
  // not count as a file, so the tree still matches its two-file inventory.
  const struct {
    std::string name;
    std::function<void(const std::string& entry, const std::string& record)> change;
    std::string want;  // "D" for the digest
  } cases[] = {
      {"untouched", [](auto&, auto&) {}, "committed smoke_passed=1"},
      {"no record", [](auto&, auto& record) { fs::remove(record); }, "not committed"},
      {"schema 3",
       [](auto&, auto& record) {
         auto r = rt::runtime_completion_read_json(tamctl_test::read_text(record));
         r->schema = 3;
         runtime_test::write_file(record, rt::runtime_completion_write_json(*r));
       },
       "verification mismatch for 'runtime D' in 'resolve_runtime': expected digest=D/size=S/version=17.0.10, found "
       "completion record binds a different archive identity"},
      {"schema 1",
       [](auto&, auto& record) {
         auto r = rt::runtime_completion_read_json(tamctl_test::read_text(record));
         r->schema = 1;
         runtime_test::write_file(record, rt::runtime_completion_write_json(*r));
       },
       "committed smoke_passed=0"},
      {"a corrupt record", [](auto&, auto& record) { runtime_test::write_file(record, "{"); },
       "io error: runtime completion record is corrupt; refusing: EOF while parsing an object at line 1 column 1"},
      {"an extra file", [](auto& entry, auto&) { runtime_test::write_file(entry + "/extra", "x"); },
       "verification mismatch for 'runtime D' in 'resolve_runtime': expected 2 inventoried files, found 3 files "
       "present"},
      {"a hard link",
       [](auto& entry, auto&) {
         // After this, release and bin/java share one inode, and the check reports both as
         // non-regular entries.
         fs::remove(entry + "/release");
         fs::create_hard_link(entry + "/bin/java", entry + "/release");
       },
       "verification mismatch for 'runtime D' in 'resolve_runtime': expected regular runtime files, found "
       "non-regular entries: release, bin/java"},
      {"the tree gone", [](auto& entry, auto&) { fs::remove_all(entry); },
       "io error: committed runtime unreadable; refusing: "},
      {"an empty directory inside", [](auto& entry, auto&) { fs::create_directory(entry + "/empty"); },
       "committed smoke_passed=1"},
  };
  // Each case seals its own archive into a fresh store: the reconcile runs to completion on a
  // one-thread io_context, and its completion handler ignores the result. Only then is the change
  // applied and the root admitted.
  for (const auto& c : cases) {
    tamctl_test::TempDir tmp;
    runtime_test::RuntimeArchive archive;
    runtime_test::ArchiveServer source(archive.bytes());
    const auto store = rt::RuntimeStore::create(tamctl_test::real_services(), tmp / "runtimes");
    const auto request = archive.request(source.url());
    const std::string d = request.descriptor.sha256;
    launcher_core::owner_state::SharedOwnerState state{
        launcher_core::owner_state::OwnerState(platform::system_random())};
    asio::io_context io(1);
    rt::RuntimeOperation op{"runtime-seal"};
    asio::co_spawn(io, rt::runtime_reconcile(store, request, source.source(), op, state),
                   [](std::exception_ptr, auto) {});
    io.run();
    c.change(tmp / ("runtimes/" + d), tmp / ("runtimes/" + d + ".completion.json"));

    auto root = rt::admit_runtime_cache_root(platform::posix_file_system(), store.root());
    ASSERT_TRUE(root);
    auto checked = rt::check_committed_runtime(store, request, *root);
    // There are three outcomes: an error, a committed record, or nothing committed (an empty
    // optional).
    std::string said = !checked   ? checked.error().display()
                       : *checked ? fmt::format("committed smoke_passed={:d}", (*checked)->record.smoke_passed)
                                  : "not committed";
    // Every copy of the digest becomes D, and the first "size=<bytes>" becomes size=S. The archive
    // is packed by tar at test time, so the wanted strings must not depend on its bytes. Comparing
    // only prefixes also covers errors that end in system text.
    for (auto at = said.find(d); at != std::string::npos; at = said.find(d)) said.replace(at, d.size(), "D");
    const std::string size = "size=" + std::to_string(archive.bytes().size());
    if (auto at = said.find(size); at != std::string::npos) said.replace(at, size.size(), "size=S");
    EXPECT_TRUE(said.starts_with(c.want)) << c.name << ": " << said;
  }
}

}  // namespace
