// Launcher payload archives read into a sink that records what it was
// given: which entries become files under which names, and the exact
// refusal of every hostile archive.
#include "launcher_generations/payload_archive.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archives/byte_source.hpp"
#include "launcher_generations/archive_writer.hpp"
#include "support/spawned_child.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lg = launcher_core::launcher_generations;
using launcher_core::protocol::CoreError;
using payload_test::gzip;
using payload_test::TarWriter;
using payload_test::ZipWriter;

// Keeps every file it is given as "name=content" and counts the calls.
class RecordingSink final : public lg::PayloadSink {
 public:
  // Each file starts a new record as name=, and the declared size is kept for end_file to compare
  // against.
  std::expected<void, CoreError> begin_file(std::string_view name, std::uint64_t size) override {
    files.push_back(std::string(name) + "=");
    declared = size;
    return {};
  }
  // Each chunk is appended to the file begun last, so begin_file must have come before it.
  std::expected<void, CoreError> write(std::string_view bytes) override {
    files.back() += bytes;
    return {};
  }
  // This compares the bytes after the first '=' with the size given to begin_file: for a=12345 the
  // record is 7 long and '=' sits at 1, so 7 - 1 - 1 = 5.
  std::expected<void, CoreError> end_file() override {
    EXPECT_EQ(files.back().size() - files.back().find('=') - 1, declared);
    return {};
  }
  // There is one record per begun file, in the order the extractor admitted them.
  std::vector<std::string> files;
  std::uint64_t declared = 0;
};

// "ok a=x b=y" or the refusal's message alone, after checking that every
// refusal is the self-update's `InvalidArgument`.
std::string shown(const std::expected<void, CoreError>& result, const RecordingSink& sink) {
  // A refusal must be an InvalidArgument for apply_self_update; any other error kind is shown with
  // a prefix, so no expected text can match it.
  if (!result) {
    const auto* refusal = result.error().get_if<CoreError::InvalidArgument>();
    if (!refusal) return "not InvalidArgument: " + result.error().display();
    EXPECT_EQ(refusal->command, "apply_self_update");
    return refusal->message;
  }
  // On success the sink's files are listed in order, so extraction order is part of every expected
  // text.
  std::string text = "ok";
  for (const auto& file : sink.files) text += " " + file;
  return text;
}

// The gzip stream is read from memory with the default limits unless others are passed.
std::string extract_tar(std::string_view compressed, const lg::PayloadLimits& limits = {}) {
  launcher_core::archives::MemorySource source(compressed);
  RecordingSink sink;
  auto result = lg::extract_tar_gz_payload(source, sink, limits);
  return shown(result, sink);
}

// A ZIP is handed over whole, as a string, not through a byte source.
std::string extract_zip(std::string_view archive, const lg::PayloadLimits& limits = {}) {
  RecordingSink sink;
  auto result = lg::extract_zip_payload(archive, sink, limits);
  return shown(result, sink);
}

// Names are normalised (backslashes become slashes, ./ and empty segments are dropped) before the
// traversal, absolute, empty and duplicate checks. Directories are skipped, and every other
// non-regular kind is refused. Names differing only in case count as two.
TEST(PayloadTar, EntriesAreAdmittedOrRefusedByTheirNamesAndKinds) {
  const struct {
    const char* what;
    std::function<void(TarWriter&)> members;
    std::string expected;
  } cases[] = {
      {"names are normalised", [](TarWriter& t) { t.directory("bin/").file("./bin//app/", "x").file("a", "yz"); },
       "ok bin/app=x a=yz"},
      {"backslashes separate", [](TarWriter& t) { t.file("bin\\app.exe", "x"); }, "ok bin/app.exe=x"},
      {"an empty file", [](TarWriter& t) { t.file("empty", ""); }, "ok empty="},
      {"NUL type is a file", [](TarWriter& t) { t.member("old", '\0', "o"); }, "ok old=o"},
      {"traversal", [](TarWriter& t) { t.file("a", "1").file("x/../../evil", "2"); },
       "payload archive rejected: parent traversal in 'x/../../evil'"},
      {"traversal by backslashes", [](TarWriter& t) { t.file("..\\evil", "2"); },
       "payload archive rejected: parent traversal in '../evil'"},
      {"absolute", [](TarWriter& t) { t.file("/etc/passwd", "x"); },
       "payload archive rejected: absolute entry '/etc/passwd'"},
      {"absolute by backslash", [](TarWriter& t) { t.file("\\x", "x"); },
       "payload archive rejected: absolute entry '/x'"},
      {"nothing left of the name", [](TarWriter& t) { t.file("./", "x"); },
       "payload archive rejected: empty normalized entry './'"},
      {"duplicate after normalising", [](TarWriter& t) { t.file("a/b", "1").file("a//b", "2"); },
       "payload archive rejected: duplicate entry 'a/b'"},
      {"names differing in case are two", [](TarWriter& t) { t.file("A", "1").file("a", "2"); }, "ok A=1 a=2"},
      {"symbolic link", [](TarWriter& t) { t.file("a", "1").member("link", '2'); },
       "payload archive rejected: link entry in tar"},
      {"hard link", [](TarWriter& t) { t.member("link", '1'); }, "payload archive rejected: link entry in tar"},
      {"fifo", [](TarWriter& t) { t.member("pipe", '6'); }, "payload archive rejected: non-file tar entry (Fifo)"},
      {"character device", [](TarWriter& t) { t.member("tty", '3'); },
       "payload archive rejected: non-file tar entry (Char)"},
      {"unknown type", [](TarWriter& t) { t.member("odd", 'Z'); },
       "payload archive rejected: non-file tar entry (__Nonexhaustive(90))"},
      {"GNU sparse file", [](TarWriter& t) { t.file("a", "1").member("bin/app", 'S', "map").file("b", "2"); },
       "payload archive rejected: non-file tar entry 'bin/app' (GNUSparse)"},
      {"pax sparse file, under its real name",
       [](TarWriter& t) {
         // A pax extended header that describes a sparse map is refused under the name it gives,
         // not under the GNUSparseFile name of the entry that follows it.
         t.member("bin/PaxHeaders/app", 'x', "22 GNU.sparse.major=1\n27 GNU.sparse.name=bin/app\n")
             .file("bin/GNUSparseFile.7/app", "1\n0\n3\n");
       },
       "payload archive rejected: non-file tar entry 'bin/app' (GNUSparse)"},
      {"a directory whose size field is no data",
       [](TarWriter& t) { t.member("bin/", '5', "", 100).file("bin/empty", "").file("app", "x"); },
       "ok bin/empty= app=x"},
      {"directories only", [](TarWriter& t) { t.directory("a/").directory("a/b/"); },
       "payload archive rejected: archive holds no files"},
      {"nothing at all", [](TarWriter&) {}, "payload archive rejected: archive holds no files"},
      // The header's word is taken before any byte of the body is read:
      // the archive carries no body at all.
      {"over the total by its declared size", [](TarWriter& t) { t.member("huge", '0', "", (1ull << 30) + 1); },
       "payload archive rejected: extraction cap exceeded"},
  };
  // Each case writes a fresh archive, gzips it and extracts it with the default limits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TarWriter tar;
    c.members(tar);
    EXPECT_EQ(extract_tar(gzip(tar.bytes())), c.expected);
  }
}

TEST(PayloadTar, TheCapsHoldAtTheirEdges) {
  // A cap of ten body bytes and three files lets each edge be reached with a handful of bytes.
  const lg::PayloadLimits small{.total_bytes = 10, .entries = 3};
  const struct {
    const char* what;
    std::function<void(TarWriter&)> members;
    std::string expected;
  } cases[] = {
      {"bodies totalling the cap", [](TarWriter& t) { t.file("a", "12345").file("b", "67890"); }, "ok a=12345 b=67890"},
      {"one byte more", [](TarWriter& t) { t.file("a", "12345").file("b", "678901"); },
       "payload archive rejected: extraction cap exceeded"},
      {"as many files as allowed", [](TarWriter& t) { t.file("a", "").file("b", "").file("c", ""); }, "ok a= b= c="},
      {"one file more", [](TarWriter& t) { t.file("a", "").file("b", "").file("c", "").file("d", ""); },
       "payload archive rejected: extraction cap exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TarWriter tar;
    c.members(tar);
    EXPECT_EQ(extract_tar(gzip(tar.bytes()), small), c.expected);
  }
  // The zeros after the end count against the total as bodies do, beyond
  // a default record (10240 bytes); 512 follow the first end block already.
  const std::string padded = TarWriter().file("a", "12345").bytes();
  // The zeros allowed after the first end block are one record of 10240 plus what is left of the
  // total, 10 - 5 = 5, making 10245 in all; the writer has already supplied 512 of them.
  EXPECT_EQ(extract_tar(gzip(padded + std::string(10240 + 5 - 512, '\0')), small), "ok a=12345");
  // One zero more than 10245 is refused, and the message gives the position of the end, byte 1024.
  EXPECT_EQ(extract_tar(gzip(padded + std::string(10240 + 5 - 512 + 1, '\0')), small),
            "payload archive rejected: tar entry failed: more than 10245 bytes of zeros follow the end of the archive "
            "at byte 1024 of the tar stream, past the limit on what is read");
}

// Bytes that do not compress, so that a cut in the compressed stream
// lands where it is meant to.
std::string noise(std::size_t size) {
  // Each byte is the top byte of a 32-bit state advanced by a multiply and an add that wrap. The
  // seed is fixed, so every call gives the same bytes and noise(3000) can be compared across
  // calls.
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Each cut or addition is refused with the reader's own reason, and the message tells whether it
// arose while reading a header or a body.
TEST(PayloadTar, ATruncatedOrForeignStreamIsRefusedWithItsReadersReason) {
  // The layout is: a header of 512, a body of 3000 padded to 3072, then b's header and body of 512
  // each and two end blocks, so the archive ends at byte 5632.
  const std::string tar = TarWriter().file("a", noise(3000)).file("b", "bb").bytes();
  // Noise does not compress, so half of the gzip stream falls inside a's body.
  const std::string whole = gzip(tar);
  const struct {
    const char* what;
    std::string bytes;
    std::string prefix;
  } cases[] = {
      {"compressed stream cut in a body", whole.substr(0, whole.size() / 2),
       "payload archive rejected: tar entry body failed: gzip decode failed: unexpected end of stream"},
      {"compressed stream cut in its trailer", whole.substr(0, whole.size() - 4),
       "payload archive rejected: tar entry failed: gzip decode failed: unexpected end of stream"},
      {"tar stream cut in a body", gzip(tar.substr(0, 512 + 1000)),
       "payload archive rejected: tar entry body failed: entry ends after 1000 of 3000 bytes"},
      {"tar stream cut in a header", gzip(tar.substr(0, 512 + 3072 + 100)),
       "payload archive rejected: tar entry failed: unexpected end of archive in a header"},
      {"a second archive in a second gzip member", whole + gzip(TarWriter().file("c", "c").bytes()),
       "payload archive rejected: tar entry failed: data after the end of the archive: another archive's header at "
       "byte 5632 of the tar stream (archives joined end to end are refused: make one archive of all the files)"},
      {"other bytes after the end", gzip(tar + "junk"),
       "payload archive rejected: tar entry failed: data after the end of the archive: non-zero bytes at byte 5632 of "
       "the tar stream (only zeros may follow the end)"},
      {"bytes after the last gzip member", whole + "junk",
       "payload archive rejected: tar entry failed: gzip decode failed: trailing data after the last member"},
      {"a ZIP archive for a tar target", ZipWriter().entry("a", "x").bytes(),
       "payload archive rejected: tar entry failed: gzip decode failed: incorrect header check"},
      {"empty input", "", "payload archive rejected: tar entry failed: gzip decode failed: unexpected end of stream"},
      {"a checksum that fails",
       [&] {
         // A gzip stream ends with an eight-byte trailer that begins with the CRC-32; flipping a
         // bit there fails the data check rather than the length check.
         std::string bad = whole;
         bad[bad.size() - 8] ^= 1;
         return bad;
       }(),
       "payload archive rejected: tar entry failed: gzip decode failed: incorrect data check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(extract_tar(c.bytes), c.prefix);
  }
}

// One tar stream in several gzip members is read whole, with the zeros
// that may pad the file after its last member.
TEST(PayloadTar, EveryGzipMemberIsRead) {
  // The same tar is split at byte 1000 into two gzip members and followed by 100 zero bytes; those
  // zeros are accepted where junk after the last member is not.
  const std::string tar = TarWriter().file("a", noise(3000)).file("b", "bb").bytes();
  EXPECT_EQ(extract_tar(gzip(tar.substr(0, 1000)) + gzip(tar.substr(1000)) + std::string(100, '\0')),
            "ok a=" + noise(3000) + " b=bb");
}

// Archives from the real tar: GNU long names, directories, links, and
// records of 20480 blocks (10 MiB of zeros after the end blocks).
TEST(PayloadTar, ArchivesOfTheRealTarRead) {
  tamctl_test::TempDir tmp;
  // 120 characters exceeds a tar header's 100-byte name field, so the real tar has to store this
  // path through a long name.
  const std::string deep = std::string(120, 'd');
  std::filesystem::create_directories(tmp / ("tree/" + deep));
  std::ofstream(tmp / ("tree/" + deep + "/file")) << "deep";
  std::ofstream(tmp / "tree/app.AppImage") << "app";
  // Sorting by name puts app.AppImage before the deep file in what the sink records.
  tamctl_test::run_for_output({"tar", "--sort=name", "-C", tmp / "tree", "-czf", tmp / "plain.tgz", "."});
  // A blocking factor of 20480 blocks of 512 bytes makes a 10 MiB record, mostly zeros after the
  // end, and the archive is still read with the default limits.
  tamctl_test::run_for_output(
      {"tar", "--sort=name", "-b", "20480", "-C", tmp / "tree", "-czf", tmp / "large-record.tgz", "."});
  EXPECT_EQ(extract_tar(tamctl_test::read_text(tmp / "large-record.tgz")),
            "ok app.AppImage=app " + deep + "/file=deep");
  // The link is added only after plain.tgz has been written, so only linked.tgz contains it.
  std::filesystem::create_symlink("app.AppImage", tmp / "tree/link");
  tamctl_test::run_for_output({"tar", "--sort=name", "-C", tmp / "tree", "-czf", tmp / "linked.tgz", "."});
  EXPECT_EQ(extract_tar(tamctl_test::read_text(tmp / "plain.tgz")), "ok app.AppImage=app " + deep + "/file=deep");
  EXPECT_EQ(extract_tar(tamctl_test::read_text(tmp / "linked.tgz")), "payload archive rejected: link entry in tar");
}

// Sparse files as the real tar writes them, in both its formats.
TEST(PayloadTar, SparseFilesOfTheRealTarAreRefused) {
  tamctl_test::TempDir tmp;
  std::filesystem::create_directories(tmp / "tree/bin");
  std::ofstream(tmp / "tree/app.AppImage") << "app";
  // Growing the file to 1 MiB leaves a hole, and the bytes appended after it give tar --sparse
  // data on both sides of that hole to record.
  std::filesystem::resize_file(tmp / "tree/app.AppImage", 1 << 20);
  std::ofstream(tmp / "tree/app.AppImage", std::ios::app) << "end";
  // Both formats are refused, each under the file's own name.
  for (const char* format : {"--format=pax", "--format=gnu"}) {
    tamctl_test::run_for_output(
        {"tar", "--sparse", format, "-C", tmp / "tree", "-czf", tmp / "sparse.tgz", "bin", "app.AppImage"});
    EXPECT_EQ(extract_tar(tamctl_test::read_text(tmp / "sparse.tgz")),
              "payload archive rejected: non-file tar entry 'app.AppImage' (GNUSparse)")
        << format;
  }
}

// ZIP names are normalised as tar names are, but a link is reported under its raw name, backslash
// included. The mode 0120777 marks a Unix symbolic link and 0100755 a regular file.
TEST(PayloadZip, EntriesAreAdmittedOrRefusedByTheirNamesAndKinds) {
  const struct {
    const char* what;
    std::function<void(ZipWriter&)> entries;
    std::string expected;
  } cases[] = {
      {"backslashes separate", [](ZipWriter& z) { z.entry("bin\\app.exe", "x").entry("dir/", ""); },
       "ok bin/app.exe=x"},
      {"a directory by backslash is skipped", [](ZipWriter& z) { z.entry("dir\\", "").entry("a", "1"); }, "ok a=1"},
      {"traversal", [](ZipWriter& z) { z.entry("..\\evil", "x"); },
       "payload archive rejected: parent traversal in '../evil'"},
      {"absolute", [](ZipWriter& z) { z.entry("\\x", "x"); }, "payload archive rejected: absolute entry '/x'"},
      {"duplicate", [](ZipWriter& z) { z.entry("a/b", "1").entry("a\\b", "2"); },
       "payload archive rejected: duplicate entry 'a/b'"},
      {"a Unix symbolic link", [](ZipWriter& z) { z.entry("a", "1").entry("bin\\link", "a", 0120777); },
       "payload archive rejected: link entry 'bin\\link'"},
      {"a Unix regular file", [](ZipWriter& z) { z.entry("run", "r", 0100755); }, "ok run=r"},
      {"directories only", [](ZipWriter& z) { z.entry("a/", ""); }, "payload archive rejected: archive holds no files"},
      {"a body that fails its checksum", [](ZipWriter& z) { z.entry("a", "1", std::nullopt, true); },
       "payload archive rejected: zip entry body failed: checksum mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZipWriter zip;
    c.entries(zip);
    EXPECT_EQ(extract_zip(zip.bytes()), c.expected);
  }
  // Bytes without an end of central directory record are refused when the archive is opened.
  EXPECT_EQ(extract_zip("not a zip"),
            "payload archive rejected: zip open failed: end of central directory record not found");
  // Bodies of five and one bytes exceed the cap of 5, while the limit of nine entries is never
  // reached.
  EXPECT_EQ(extract_zip(ZipWriter().entry("a", "12345").entry("b", "6").bytes(), {.total_bytes = 5, .entries = 9}),
            "payload archive rejected: extraction cap exceeded");
}

// The real zip: its directory entries, and a link it stores as a link.
TEST(PayloadZip, ArchivesOfTheRealZipRead) {
  tamctl_test::TempDir tmp;
  std::filesystem::create_directories(tmp / "tree/bin");
  std::ofstream(tmp / "tree/bin/tamsel-launcher.exe") << "exe";
  std::filesystem::create_symlink("bin/tamsel-launcher.exe", tmp / "tree/shortcut");
  // -X leaves out extra file attributes and -r walks the tree, so plain.zip holds a bin/ directory
  // entry, which is skipped, and one file.
  tamctl_test::run_for_output({"sh", "-c", "cd '" + tmp / "tree" + "' && zip -q -X -r ../plain.zip bin"});
  // -y stores the shortcut as a link rather than the file it points to, and that entry is refused.
  tamctl_test::run_for_output({"sh", "-c", "cd '" + tmp / "tree" + "' && zip -q -X -y -r ../linked.zip bin shortcut"});
  EXPECT_EQ(extract_zip(tamctl_test::read_text(tmp / "plain.zip")), "ok bin/tamsel-launcher.exe=exe");
  EXPECT_EQ(extract_zip(tamctl_test::read_text(tmp / "linked.zip")), "payload archive rejected: link entry 'shortcut'");
}

// The target's format decides, never the bytes.
TEST(PayloadArchive, TheFormatFollowsTheTarget) {
  // The same ZIP bytes are a valid payload for windows, while for linux they are read as tar.gz
  // and fail at the gzip header.
  tamctl_test::TempDir tmp;
  std::ofstream(tmp / "payload", std::ios::binary) << ZipWriter().entry("a", "x").bytes();
  for (const auto& [os, expected] :
       {std::pair{launcher_core::catalog::OsName::windows, std::string("ok a=x")},
        std::pair{
            launcher_core::catalog::OsName::linux,
            std::string("payload archive rejected: tar entry failed: gzip decode failed: incorrect header check")}}) {
    // The file is opened anew on each pass, so each extraction reads it from the start.
    auto dir = platform::posix_file_system().open_directory(tmp.path());
    ASSERT_TRUE(dir);
    auto file = (*dir)->open_file("payload", platform::FileAccess::read);
    ASSERT_TRUE(file);
    RecordingSink sink;
    EXPECT_EQ(shown(lg::payload_archive_extract(**file, os, sink), sink), expected);
  }
}

TEST(PayloadArchive, TheSeedArchiveIsNamedForItsArchitecture) {
  // The seed archive sits at the given root under a name that carries the architecture.
  EXPECT_EQ(lg::seed_archive_path("/r", launcher_core::catalog::ArchName::x86_64),
            "/r/initial-generation-x86_64.app.tar.gz");
  EXPECT_EQ(lg::seed_archive_path("/r", launcher_core::catalog::ArchName::aarch64),
            "/r/initial-generation-aarch64.app.tar.gz");
}

}  // namespace
