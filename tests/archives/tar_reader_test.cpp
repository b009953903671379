// The tar reader over streams written by the tests: sparse files in their
// GNU and pax forms are described under their real names and never read,
// and nothing but zeros may follow the end of an archive.
#include "archives/tar_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "selfupdate/archive_writer.hpp"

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
std::string listed(std::string_view stream) {
  ar::MemorySource source(stream);
  ar::TarReader reader(source);
  std::string out;
  for (;;) {
    auto member = reader.next();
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

TEST(TarReader, OnlyZerosMayFollowTheEnd) {
  const std::string archive = TarWriter().file("a", "x").bytes();
  const std::string member = TarWriter().file("b", "y").unfinished();
  const struct {
    const char* what;
    std::string stream;
    std::string want;
  } cases[] = {
      {"end blocks", archive, "a(0)=x end"},
      {"no end blocks", TarWriter().file("a", "x").unfinished(), "a(0)=x end"},
      {"padded to a record", archive + std::string(10240 - archive.size(), '\0'), "a(0)=x end"},
      {"a second archive after the first", archive + member + std::string(1024, '\0'),
       "a(0)=x ! data after the end of the archive"},
      {"a member after a lone zero block", TarWriter().file("a", "x").unfinished() + std::string(512, '\0') + member,
       "a(0)=x ! data after the end of the archive"},
      {"one byte after the padding", archive + std::string(4000, '\0') + "\x01",
       "a(0)=x ! data after the end of the archive"},
      {"more padding than any record", archive + std::string((8 << 20) + 1, '\0'),
       "a(0)=x ! more than 8388608 bytes after the end of the archive"},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.stream), c.want) << c.what;
}

}  // namespace
