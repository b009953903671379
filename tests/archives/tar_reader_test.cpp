// The tar reader over streams written by the tests: sparse files in their
// GNU and pax forms are described under their real names and never read,
// directories and hard links carry no data whatever their size fields say,
// and nothing but zeros, as many as the caller allows, may follow the end
// of an archive.
#include "archives/tar_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher_generations/archive_writer.hpp"

namespace {

namespace ar = launcher_core::archives;
using payload_test::TarWriter;

// One record of a pax extended header: "<length> <key>=<value>\n", the
// length counting the whole record.
std::string pax_record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// Every member as "path(type)=data", then "end", or where the reader
// failed "! <its text>".
std::string listed(std::string_view stream, std::uint64_t end_padding = ar::TarReader::kAnyEndPadding) {
  ar::MemorySource source(stream);
  ar::TarReader reader(source);
  std::string out;
  for (;;) {
    auto member = reader.next(end_padding);
    if (!member) return out + "! " + member.error();
    if (!*member) return out + "end";
    out += (*member)->path + "(" + (*member)->type_flag + ")=";
    std::array<char, 100> buffer;
    for (;;) {
      auto got = reader.read(buffer);
      if (!got) return out + " ! " + got.error();
      if (*got == 0) break;
      out.append(buffer.data(), *got);
    }
    out += " ";
  }
}

TEST(TarReader, SparseFilesAreDescribedAndNeverRead) {
  using Records = std::vector<std::pair<std::string, std::string>>;
  const std::string refused = "jdk/big(S)= ! sparse member 'jdk/big' is not read";
  const struct {
    const char* what;
    Records records;  // of the pax header before the member; none: a GNU "S" member
    std::string stored_path;
    std::string want;
  } cases[] = {
      {"a GNU sparse member", {}, "jdk/big", refused},
      {"pax sparse 1.0, named by its map's header",
       {{"GNU.sparse.major", "1"},
        {"GNU.sparse.minor", "0"},
        {"GNU.sparse.name", "jdk/big"},
        {"GNU.sparse.realsize", "1048579"}},
       "jdk/GNUSparseFile.7/big",
       refused},
      {"pax sparse 0.1",
       {{"GNU.sparse.size", "1048579"},
        {"GNU.sparse.numblocks", "1"},
        {"GNU.sparse.name", "jdk/big"},
        {"GNU.sparse.map", "1048576,3"}},
       "jdk/GNUSparseFile.7/big",
       refused},
      {"pax sparse 0.0, under its own path",
       {{"GNU.sparse.size", "1048579"},
        {"GNU.sparse.numblocks", "1"},
        {"GNU.sparse.offset", "1048576"},
        {"GNU.sparse.numbytes", "3"}},
       "jdk/big",
       refused},
      {"a pax path alone is no sparse file", {{"path", "jdk/long"}}, "jdk/big", "jdk/long(0)=end jdk/release(0)=r end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TarWriter tar;
    if (c.records.empty()) {
      tar.member(c.stored_path, 'S', "end");
    } else {
      std::string records;
      for (const auto& [key, value] : c.records) records += pax_record(key, value);
      tar.member("jdk/PaxHeaders/big", 'x', records).file(c.stored_path, "end");
    }
    tar.file("jdk/release", "r");
    EXPECT_EQ(listed(tar.bytes()), c.want);
  }
}

// Whoever goes on after a sparse member without reading it gets no member
// out of its map.
TEST(TarReader, NothingIsReadPastASparseMember) {
  const std::string stream = TarWriter().member("big", 'S', std::string(600, 'm')).file("after", "a").bytes();
  ar::MemorySource source(stream);
  ar::TarReader reader(source);
  auto sparse = reader.next();
  ASSERT_TRUE(sparse && *sparse);
  EXPECT_EQ((*sparse)->type_flag, 'S');
  auto after = reader.next();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "sparse member 'big' is not read");
}

// The size of a directory is what the writer's disk said of it, that of
// a hard link without a pax size the linked file's: GNU tar and Python
// read no data after such a header (nor does bsdtar for a size field; it
// takes a directory's pax size for data), so neither may the reader, or
// the next member's header goes as data and the member is lost (CPython's
// testtar.tar loses "ustar/lnktype" so). Other members keep theirs (GNU
// tar reads a symbolic link's as data too).
TEST(TarReader, DirectoriesAndHardLinksCarryNoData) {
  const struct {
    const char* what;
    char type;
    std::string data;                     // what follows the header
    std::optional<std::string> pax_size;  // of a pax header before it
    std::string want;
  } cases[] = {
      {"a directory", '5', "", std::nullopt, "m(5)="},
      {"a directory with a pax size", '5', "", "100", "m(5)="},
      {"a hard link", '1', "", std::nullopt, "m(1)="},
      {"a hard link with its file's bytes, as pax allows", '1', "abc", "3", "m(1)=abc"},
      {"a symbolic link's size stays data", '2', std::string(100, 's'), std::nullopt, "m(2)=" + std::string(100, 's')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TarWriter tar;
    if (c.pax_size) tar.member("PaxHeaders/m", 'x', pax_record("size", *c.pax_size));
    // The header's size field says 100 whatever follows it.
    tar.member("m", c.type, c.data, 100).file("empty", "").file("after", "hello");
    EXPECT_EQ(listed(tar.bytes()), c.want + " empty(0)= after(0)=hello end");
  }
}

TEST(TarReader, OnlyZerosMayFollowTheEnd) {
  // The end blocks at 1024, the second one zeros after the first.
  const std::string archive = TarWriter().file("a", "x").bytes();
  const std::string member = TarWriter().file("b", "y").unfinished();
  // A record of the default size (20 blocks) may follow the first end block
  // whatever the caller allows.
  constexpr std::uint64_t kRecord = 10240;
  const std::string joined = "a(0)=x ! data after the end of the archive: another archive's header at byte ";
  const std::string made_one =
      " of the tar stream (archives joined end to end are refused: make one archive of all the files)";
  const struct {
    const char* what;
    std::string stream;
    std::uint64_t end_padding;
    std::string want;
  } cases[] = {
      {"end blocks", archive, 0, "a(0)=x end"},
      {"no end blocks", TarWriter().file("a", "x").unfinished(), 0, "a(0)=x end"},
      {"padded to a record", archive + std::string(kRecord - archive.size(), '\0'), 0, "a(0)=x end"},
      {"padded to a record of 10 MiB", archive + std::string((10 << 20) - archive.size(), '\0'),
       ar::TarReader::kAnyEndPadding, "a(0)=x end"},
      {"as many zeros as the caller allows", archive + std::string(kRecord - 512 + 5000, '\0'), 5000, "a(0)=x end"},
      {"one zero more", archive + std::string(kRecord - 512 + 5001, '\0'), 5000,
       "a(0)=x ! more than 15240 bytes of zeros follow the end of the archive at byte 1024 of the tar stream, past "
       "the limit on what is read"},
      {"a second archive after the first", archive + member + std::string(1024, '\0'), 0, joined + "2048" + made_one},
      {"a second archive after a record of 10 MiB",
       archive + std::string((10 << 20) - archive.size(), '\0') + member + std::string(1024, '\0'),
       ar::TarReader::kAnyEndPadding, joined + "10485760" + made_one},
      {"a member after a lone zero block", TarWriter().file("a", "x").unfinished() + std::string(512, '\0') + member, 0,
       joined + "1536" + made_one},
      {"one byte after the padding", archive + std::string(4000, '\0') + "\x01", 0,
       "a(0)=x ! data after the end of the archive: non-zero bytes at byte 6048 of the tar stream (only zeros may "
       "follow the end)"},
      {"a block that is no header", archive + std::string(512, '\0') + std::string(512, 'j'), 0,
       "a(0)=x ! data after the end of the archive: non-zero bytes at byte 2560 of the tar stream (only zeros may "
       "follow the end)"},
      {"a header cut short", archive + member.substr(0, 300), 0,
       "a(0)=x ! data after the end of the archive: non-zero bytes at byte 2048 of the tar stream (only zeros may "
       "follow the end)"},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.stream, c.end_padding), c.want) << c.what;
}

}  // namespace
