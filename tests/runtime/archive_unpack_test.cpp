// Runtime archives made at test time by `tar`, `zip` and, for the members
// those tools will not write, Python's tarfile and zipfile: every refusal
// of the unpacking with its exact message, and what was staged by then.
#include "runtime/archive_unpack.hpp"

#include <gtest/gtest.h>

#include "archive_fixture.hpp"
#include "platform/testing/fault_file_system.hpp"

namespace {

namespace rt = launcher_core::runtime;
using archive_test::Staging;

const std::string kNameRule =
    "io error: invalid argument for 'resolve_runtime': archive member rejected: artifact name rejected: ";
const std::string kJdk = "| jdk-17/ jdk-17/bin/ jdk-17/bin/java.exe=java jdk-17/release=JAVA_VERSION=17";

struct Case {
  std::string archive;
  std::string want;
  rt::RuntimeArchiveLimits limits = {};
};

std::string unpacked(const Case& c, bool cancelled = false) {
  SCOPED_TRACE(c.archive);
  Staging staging(c.archive);
  rt::RuntimeOperation operation{"op-1"};
  operation.cancel->store(cancelled);
  return staging.outcome(rt::unpack_runtime_archive(staging.bind(), operation, {c.limits}));
}

TEST(ArchiveUnpack, GzipTarMembers) {
  const Case cases[] = {
      {"tar-jdk", "ok " + kJdk},
      {"tar-empty", "ok |"},
      {"tar-backslash", "ok | jdk/ jdk/bin/ jdk/bin/java.exe=java"},
      {"tar-nested-archive-bin", "ok | jdk/ jdk/archive.bin=a runtime file jdk/release=r"},
      {"tar-symlink", "io error: refusing non-regular tar member 'jdk/link' (Symlink) | jdk/"},
      {"tar-hardlink", "io error: refusing non-regular tar member 'jdk/b' (Link) | jdk/ jdk/a=same"},
      {"tar-char", "io error: refusing non-regular tar member 'jdk/tty' (Char) |"},
      {"tar-block", "io error: refusing non-regular tar member 'jdk/disk' (Block) |"},
      {"tar-fifo", "io error: refusing non-regular tar member 'jdk/pipe' (Fifo) | jdk/"},
      {"tar-contiguous", "io error: refusing non-regular tar member 'jdk/contiguous' (Continuous) |"},
      {"tar-sparse", "io error: refusing non-regular tar member 'jdk/sparse' (GNUSparse) |"},
      {"tar-pax-sparse", "io error: refusing non-regular tar member 'jdk/sparse' (GNUSparse) | jdk/ jdk/release=r"},
      {"tar-global-header", "io error: refusing non-regular tar member 'pax_global_header' (XGlobalHeader) |"},
      {"tar-unknown-type", "io error: refusing non-regular tar member 'jdk/odd' (__Nonexhaustive(90)) |"},
      {"tar-dotdot", kNameRule + "runtime file name escapes its scope |"},
      {"tar-dot-prefix", kNameRule + "runtime file name escapes its scope |"},
      {"tar-absolute", kNameRule + "runtime file name is absolute |"},
      {"tar-regular-named-like-dir", kNameRule + "runtime file name has an empty segment |"},
      {"tar-duplicate", "io error: archive member collides in staging: jdk/release | jdk/ jdk/release=one"},
      {"tar-listed-twice", "io error: refusing non-regular tar member 'jdk/release' (Link) | jdk/ jdk/release=r"},
      {"tar-archive-bin", "io error: archive member collides in staging: archive.bin |"},
      {"tar-file-over-dir", "io error: archive member collides in staging: jdk | jdk/"},
      {"tar-dir-over-file", "io error: staging dir create failed: refusing non-directory at D/jdk | jdk=file"},
      {"tar-not-utf8", "io error: tar entry path unreadable: path is not valid UTF-8 |"},
      {"tar-bad-checksum", "io error: tar entry unreadable: header checksum mismatch |"},
      // A directory's size field is no data: the member after it is read.
      {"tar-dir-size", "ok | jdk/ jdk/conf/ jdk/conf/empty= jdk/release=r"},
      {"tar-cut-in-data",
       "io error: tar member 'jdk/big' stream ended at 5000 of 10000 bytes | jdk/ jdk/big=<5000 bytes>"},
      // Every gzip member is read, and only zeros may follow the last one
      // and the tar stream's end: no archive unpacks in part.
      {"tar-split-members", "ok | jdk/ jdk/a=a jdk/b=b"},
      {"tar-zero-padded", "ok | jdk/ jdk/a=a"},
      {"tar-two-archives",
       "io error: tar entry unreadable: data after the end of the archive: another archive's header at byte 10240 of "
       "the tar stream (archives joined end to end are refused: make one archive of all the files) | jdk/ jdk/a=a"},
      {"tar-large-record", "ok | jdk/ jdk/a=a"},
      {"tar-trailing-garbage",
       "io error: tar entry unreadable: gzip decode failed: trailing data after the last member | jdk/ jdk/a=a"},
  };
  for (const Case& c : cases) EXPECT_EQ(unpacked(c), c.want) << c.archive;
}

TEST(ArchiveUnpack, ZipEntries) {
  const Case cases[] = {
      {"zip-jdk", "ok " + kJdk},
      {"zip-jdk-dirs", "ok " + kJdk},
      {"zip-backslash", "ok | jdk/ jdk/bin/ jdk/bin/java.exe=java"},
      {"zip-unix-modes", "ok | jdk/ jdk/bin/ jdk/bin/java=java"},
      {"zip-zip64", "ok | jdk/ jdk/release=zip64 sizes"},
      {"zip-symlink", "io error: refusing non-regular zip member 'jdk/link' (mode 120777) |"},
      {"zip-fifo-mode", "io error: refusing non-regular zip member 'jdk/pipe' (mode 10644) |"},
      {"zip-dir-with-file-mode", "io error: refusing non-regular zip member 'jdk' (mode 100755) |"},
      {"zip-dotdot", "io error: refusing unsafe zip member '../evil' |"},
      {"zip-absolute", "io error: refusing unsafe zip member '/evil' |"},
      {"zip-drive", "io error: refusing unsafe zip member 'C:/evil' |"},
      {"zip-share", "io error: refusing unsafe zip member '\\\\server\\share\\evil' |"},
      {"zip-inner-dotdot", kNameRule + "runtime file name escapes its scope |"},
      {"zip-duplicate", "io error: archive member collides in staging: jdk/release | jdk/ jdk/release=one"},
      {"zip-archive-bin", "io error: archive member collides in staging: archive.bin |"},
      {"zip-cd-order", "io error: refusing unsafe zip member '../evil' |"},
      {"zip-encrypted", "io error: zip entry unreadable: encrypted entries are not supported |"},
      {"zip-bzip2", "io error: zip entry unreadable: compression method 12 is not supported |"},
      // The piece that runs past the declared size is refused before any
      // of it is written.
      {"zip-longer-than-declared",
       "io error: zip member 'jdk/release' stream ended at 5 of 4 bytes | jdk/ jdk/release="},
      {"zip-crc", "io error: staged member write failed: checksum mismatch | jdk/ jdk/release=0123456789"},
      {"zip-cut", "io error: zip open failed: end of central directory record not found |"},
  };
  for (const Case& c : cases) EXPECT_EQ(unpacked(c), c.want) << c.archive;
}

TEST(ArchiveUnpack, FormatsByMagic) {
  const std::string neither =
      "invalid argument for 'resolve_runtime': runtime archive is neither gzip-tar nor zip (magic mismatch) |";
  const Case cases[] = {
      {"bzip2", neither},
      {"zip-empty", neither},
      {"three-bytes", "io error: staged archive read failed: the archive ends before its first 4 bytes |"},
  };
  for (const Case& c : cases) EXPECT_EQ(unpacked(c), c.want) << c.archive;
}

TEST(ArchiveUnpack, MemberLimits) {
  const std::string limit = "invalid argument for 'resolve_runtime': ";
  const Case cases[] = {
      {"tar-four-files",
       limit + "runtime member count exceeds the 3 file limit | jdk/ jdk/f0=0 jdk/f1=1 jdk/f2=2",
       {.max_members = 3}},
      {"zip-four-files",
       limit + "runtime member count exceeds the 3 file limit | jdk/ jdk/f0=0 jdk/f1=1 jdk/f2=2",
       {.max_members = 3}},
      {"tar-four-files", "ok | jdk/ jdk/f0=0 jdk/f1=1 jdk/f2=2 jdk/f3=3", {.max_members = 4}},
      {"tar-jdk",
       limit + "runtime member size 15 exceeds the 14 byte limit | jdk-17/ jdk-17/bin/ jdk-17/bin/java.exe=java",
       {.max_member_size = 14}},
      {"tar-jdk", "ok " + kJdk, {.max_member_size = 15, .max_output = 19}},
      {"zip-jdk",
       limit + "runtime output 19 exceeds the 18 byte limit | jdk-17/ jdk-17/release=JAVA_VERSION=17",
       {.max_output = 18}},
      {"zip-jdk", "io error: staged archive exceeds the size limit |", {.max_zip_archive = 100}},
      // The zeros that pad a tar stream's last record count against the
      // output limit with the files, beyond a default record (10240 bytes):
      // 10483712 follow the first end block here, after a file of 1 byte.
      {"tar-large-record", "ok | jdk/ jdk/a=a", {.max_output = 10483712 - 10240 + 1}},
      {"tar-large-record",
       "io error: tar entry unreadable: more than 10483711 bytes of zeros follow the end of the archive at byte 1536 "
       "of the tar stream, past the limit on what is read | jdk/ jdk/a=a",
       {.max_output = 10483712 - 10240}},
  };
  for (const Case& c : cases) EXPECT_EQ(unpacked(c), c.want) << c.archive;
}

// The flag is read before each member: an archive without members
// unpacks whatever it says.
TEST(ArchiveUnpack, CancelledBeforeTheFirstMember) {
  EXPECT_EQ(unpacked({"tar-jdk"}, true), "operation cancelled: op-1 |");
  EXPECT_EQ(unpacked({"zip-jdk"}, true), "operation cancelled: op-1 |");
  EXPECT_EQ(unpacked({"tar-empty"}, true), "ok |");
}

// A gzip stream cut short fails as the decoder says, wherever it stops.
TEST(ArchiveUnpack, GzipCutShort) {
  Staging staging("tar-gzip-cut");
  auto result = rt::unpack_runtime_archive(staging.bind(), {"op-1"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "io error: staged member write failed: gzip decode failed: unexpected end of stream");
}

// Names past the 100 bytes of a plain header, as GNU long-name records and
// as pax paths.
TEST(ArchiveUnpack, LongNames) {
  std::string deep = "jdk";
  for (int i = 0; i < 12; ++i) deep += "/directory-" + std::to_string(i);
  for (const char* archive : {"tar-long-names", "tar-pax-names"}) {
    Staging staging(archive);
    auto result = rt::unpack_runtime_archive(staging.bind(), {"op-1"});
    EXPECT_TRUE(result) << archive << ": " << result.error().display();
    EXPECT_EQ(tamctl_test::read_text(staging.path() + "/" + deep + "/file"), "deep") << archive;
  }
}

// Writing, flushing and creating a member through a failing file layer.
TEST(ArchiveUnpack, FileLayerFailures) {
  const struct {
    std::string operation;  // failed on D/jdk-17/release
    int code;
    std::string want;
  } cases[] = {
      {"write", ENOSPC, "io error: staged member write failed: write D/jdk-17/release: No space left on device"},
      {"fsync", EIO,
       "io error: staged member sync failed for jdk-17/release: fsync D/jdk-17/release: Input/output error"},
      {"create", EACCES, "io error: staged member create failed: create D/jdk-17/release: Permission denied"},
      {"close", EIO, "io error: staged member write failed: close D/jdk-17/release: Input/output error"},
  };
  for (const auto& c : cases) {
    Staging staging("tar-jdk");
    platform::FaultFileSystem layer(platform::posix_file_system());
    layer.fail_always(c.operation + " " + staging.path() + "/jdk-17/release", c.code);
    auto result = rt::unpack_runtime_archive(staging.bind(layer), {"op-1"});
    ASSERT_FALSE(result) << c.operation;
    EXPECT_EQ(tamctl_test::with_d(result.error().display(), staging.path()), c.want);
  }
}

// Members are flushed on threads of their own while the next ones are
// written; done in line (no thread) the results must be the same.
constexpr unsigned kFlushThreadCounts[] = {0, 1, 4};

// The unpacking returns only once every member it wrote was flushed.
TEST(ArchiveUnpack, EveryMemberFlushedBeforeItReturns) {
  for (const char* archive : {"tar-jdk", "zip-jdk"}) {
    for (const unsigned threads : kFlushThreadCounts) {
      SCOPED_TRACE(std::string(archive) + " with " + std::to_string(threads) + " flush threads");
      Staging staging(archive);
      platform::FaultFileSystem layer(platform::posix_file_system());
      rt::UnpackOptions options;
      options.flush_threads = threads;
      // No room asked for still lets one member wait for a thread.
      options.flushes_waiting = 0;
      auto result = rt::unpack_runtime_archive(staging.bind(layer), {"op-1"}, options);
      ASSERT_TRUE(result) << result.error().display();
      std::vector<std::string> flushed;
      for (const auto& op : layer.operations()) {
        const bool member_flush = op.starts_with("fsync ") && !op.starts_with("fsync dir ");
        if (member_flush || op.starts_with("close ")) flushed.push_back(tamctl_test::with_d(op, staging.path()));
      }
      std::sort(flushed.begin(), flushed.end());
      const std::vector<std::string> want = {"close D/jdk-17/bin/java.exe", "close D/jdk-17/release",
                                             "fsync D/jdk-17/bin/java.exe", "fsync D/jdk-17/release"};
      EXPECT_EQ(flushed, want);
    }
  }
}

// A failed flush fails the unpacking, and wins over a failure of a member
// written after it, as it would had each member been flushed before the
// next was written.
TEST(ArchiveUnpack, EarlierFailedFlushWins) {
  const struct {
    std::string archive;
    std::string first;   // written first; its flush fails
    std::string second;  // written next; its write fails
  } cases[] = {
      {"tar-jdk", "jdk-17/bin/java.exe", "jdk-17/release"},
      {"zip-jdk", "jdk-17/release", "jdk-17/bin/java.exe"},
  };
  for (const auto& c : cases) {
    for (const unsigned threads : kFlushThreadCounts) {
      SCOPED_TRACE(c.archive + " with " + std::to_string(threads) + " flush threads");
      Staging staging(c.archive);
      platform::FaultFileSystem layer(platform::posix_file_system());
      layer.fail_always("fsync " + staging.path() + "/" + c.first, EIO);
      layer.fail_always("write " + staging.path() + "/" + c.second, ENOSPC);
      rt::UnpackOptions options;
      options.flush_threads = threads;
      auto result = rt::unpack_runtime_archive(staging.bind(layer), {"op-1"}, options);
      ASSERT_FALSE(result);
      EXPECT_EQ(tamctl_test::with_d(result.error().display(), staging.path()),
                "io error: staged member sync failed for " + c.first + ": fsync D/" + c.first + ": Input/output error");
    }
  }
}

}  // namespace
