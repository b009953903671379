// The arms of the unpacking with rules that follow a script and write down
// what they were asked, and a sink that writes down what it was given.
#include "unpack/unpack_road.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher_generations/archive_writer.hpp"

namespace {

namespace up = launcher_core::unpack;
using launcher_core::protocol::CoreError;
using payload_test::gzip;
using payload_test::TarWriter;
using payload_test::ZipWriter;
using Step = up::MemberPlan::Step;

// Everything the arms asked of the rules and gave the sink, in order.
struct Log {
  std::vector<std::string> lines;
  void add(std::string line) { lines.push_back(std::move(line)); }
};

// Rules that record each header they judge as one "judge" line, plan it through the replaceable
// step, and turn every refusal into an io error naming the archive format, so a test reads the
// whole conversation as text.
class ScriptedRules final : public up::UnpackRules {
 public:
  explicit ScriptedRules(Log& log) : log_(log) {}

  // The plan for a member: by default a directory as a directory, a file
  // as a file, under the name the archive gives.
  std::function<Step(const up::MemberHeader&)> step = [](const up::MemberHeader& member) {
    return member.directory ? Step::directory : Step::file;
  };
  // Refuses before the member of this number (counted from 0) is judged.
  int cancel_at = -1;
  // The zeros that may follow the tar stream's end beyond a default record.
  std::uint64_t end_padding = 0;

  std::expected<void, CoreError> before_member() override {
    // The post-increment counts calls from 0, so cancel_at = 1 lets the first member through and
    // refuses on the second call, before that member's "judge" line is written; the default -1
    // never matches.
    if (members_++ == cancel_at) return std::unexpected(CoreError(CoreError::Cancelled{"op"}));
    return {};
  }
  std::expected<up::MemberPlan, CoreError> admit(const up::MemberHeader& m) override {
    std::string facts = fmt::format("judge {} '{}' size={}", up::format_word(m.format), m.name, m.size);
    if (m.directory) facts += " dir";
    // A NUL type byte is printed as '0', so an old-style regular file reads the same as a '0'
    // member in the expected lines.
    if (m.format == up::ArchiveFormat::tar) facts += fmt::format(" type={}", m.tar_type == 0 ? '0' : m.tar_type);
    if (m.zip_mode) facts += fmt::format(" mode={:o}", *m.zip_mode);
    if (m.unreadable) facts += fmt::format(" unreadable={}", *m.unreadable);
    log_.add(facts);
    // The plan keeps the archive's own name, so sink lines show names exactly as stored,
    // backslashes included.
    return up::MemberPlan{step(m), std::string(m.name)};
  }
  CoreError archive_unreadable(up::ArchiveFormat format, std::string_view reason) const override {
    // Used when the archive as a whole cannot be opened, as with "not a zip"; a tar header cut
    // short or a stream that is no gzip goes through member_unreadable instead.
    return CoreError::Io{fmt::format("{} archive: {}", up::format_word(format), reason)};
  }
  CoreError member_unreadable(up::ArchiveFormat format, std::string_view reason) const override {
    return CoreError::Io{fmt::format("{} member: {}", up::format_word(format), reason)};
  }
  // Extra zeros allowed after the end-of-archive blocks, on top of a default 10240-byte record; 0
  // allows only that record.
  std::uint64_t end_padding_allowance() const override { return end_padding; }
  // With an empty reason the message ends in a space, as in "shorter at 1000 of 3000 " for a
  // 3000-byte body cut after 1000 bytes.
  CoreError body_refused(const up::MemberHeader& m, std::string_view name, up::BodyFault fault, std::uint64_t read,
                         std::string_view reason) const override {
    const char* what = fault == up::BodyFault::unreadable ? "unreadable"
                       : fault == up::BodyFault::longer   ? "longer"
                                                          : "shorter";
    return CoreError::Io{
        fmt::format("{} body of {}: {} at {} of {} {}", up::format_word(m.format), name, what, read, m.size, reason)};
  }
  // The count covers only members given to the sink as files: directories and skipped members are
  // not counted, so the first tar test reports 2 of its 4 members.
  std::expected<void, CoreError> archive_read(std::uint64_t files) const override {
    log_.add(fmt::format("read whole, {} files", files));
    return {};
  }

 private:
  // Rules and sink share one Log, so their lines interleave in the order the unpacking made the
  // calls; the Log must outlive both.
  Log& log_;
  int members_ = 0;
};

// Sink that records directories and files, appending each written chunk to the line begin_file
// opened, and counts finished files for failed_early.
class RecordingSink final : public up::UnpackSink {
 public:
  explicit RecordingSink(Log& log) : log_(log) {}
  // Says it failed once this many files were handed over.
  int fail_after_files = -1;

  std::expected<void, CoreError> make_directory(std::string_view name) override {
    log_.add(fmt::format("mkdir {}", name));
    return {};
  }
  std::expected<void, CoreError> begin_file(std::string_view name, std::uint64_t size) override {
    log_.add(fmt::format("file {} {}:", name, size));
    return {};
  }
  std::expected<void, CoreError> write(std::string_view bytes) override {
    // Relies on begin_file having opened the last line; a body therefore appears on the same line
    // as its name and declared size.
    log_.lines.back() += fmt::format(" {}", bytes);
    return {};
  }
  std::expected<void, CoreError> end_file() override {
    ++files_;
    return {};
  }
  // True exactly when the finished-file count reaches fail_after_files; with the default -1 it
  // never is, since files_ starts at 0 and only grows.
  bool failed_early() const override { return files_ == fail_after_files; }

 private:
  Log& log_;
  int files_ = 0;
};

// Ends the log with "ok" or the error's display text and returns every line, so each test compares
// the full sequence of calls and the result at once.
std::vector<std::string> outcome(Log& log, const std::expected<void, CoreError>& result) {
  log.add(result ? "ok" : result.error().display());
  return log.lines;
}

TEST(UnpackTar, EachMemberIsJudgedOnceInOrderAndOnlyWhatIsAdmittedReachesTheSink) {
  // The '2' member is a symbolic link, which the step below skips: it is judged but leaves no sink
  // line and no file count.
  const std::string archive =
      gzip(TarWriter().directory("d/").file("d/a", "xy").member("link", '2').file("b", "").bytes());
  Log log;
  ScriptedRules rules(log);
  rules.step = [](const up::MemberHeader& m) {
    if (m.tar_type == '2') return Step::skip;
    return m.directory ? Step::directory : Step::file;
  };
  RecordingSink sink(log);
  launcher_core::archives::MemorySource source(archive);
  EXPECT_EQ(outcome(log, up::unpack_tar(source, rules, sink)),
            (std::vector<std::string>{"judge tar 'd/' size=0 dir type=5", "mkdir d/", "judge tar 'd/a' size=2 type=0",
                                      "file d/a 2: xy", "judge tar 'link' size=0 type=2", "judge tar 'b' size=0 type=0",
                                      "file b 0:", "read whole, 2 files", "ok"}));
}

// A directory's size field says nothing of data: the member after it is
// read, not skipped as its data.
TEST(UnpackTar, ADirectoryHeaderIsFollowedByTheNextMember) {
  // The directory header declares size 100; the reader judges it with size 0 and reads the next
  // header straight after it, so "d/empty" is not swallowed as data.
  const std::string archive =
      gzip(TarWriter().member("d/", '5', "", 100).file("d/empty", "").file("d/a", "xy").bytes());
  Log log;
  ScriptedRules rules(log);
  RecordingSink sink(log);
  launcher_core::archives::MemorySource source(archive);
  EXPECT_EQ(outcome(log, up::unpack_tar(source, rules, sink)),
            (std::vector<std::string>{
                "judge tar 'd/' size=0 dir type=5", "mkdir d/", "judge tar 'd/empty' size=0 type=0",
                "file d/empty 0:", "judge tar 'd/a' size=2 type=0", "file d/a 2: xy", "read whole, 2 files", "ok"}));
}

TEST(UnpackTar, WhereAnUnpackingStops) {
  // Member "a" takes bytes 0 to 1023 and "b"'s header 1024 to 1535, so b's body starts at 1536;
  // the cuts below land 1000 bytes into that body and 100 bytes into b's header.
  const std::string tar = TarWriter().file("a", "1").file("b", std::string(3000, 'b')).file("c", "3").bytes();
  // A record of 1 MiB: zeros fill it past the end blocks at 1024.
  const std::string one = TarWriter().file("a", "1").bytes();
  // The single member and its end blocks are padded with zeros to exactly 1 MiB before
  // compressing.
  const std::string padded = gzip(one + std::string((1 << 20) - one.size(), '\0'));
  // 1048576 - 1536 = 1047040 zeros follow the first end block; an allowance of zeros - 10240 plus
  // the default record covers them all, and one byte less allows only 1047039, as the last case's
  // message says.
  const std::uint64_t zeros = (1 << 20) - 1536;  // past the first end block
  const struct {
    const char* what;
    std::string archive;
    int cancel_at;
    int fail_after_files;
    std::uint64_t end_padding;  // beyond a default record of 10240 bytes
    std::vector<std::string> log;
  } cases[] = {
      {"refused before the second member is judged",
       gzip(tar),
       1,
       -1,
       0,
       {"judge tar 'a' size=1 type=0", "file a 1: 1", "operation cancelled: op"}},
      {"a failure the sink reports later stops it before the next member",
       gzip(tar),
       -1,
       1,
       0,
       {"judge tar 'a' size=1 type=0", "file a 1: 1", "ok"}},
      {"a body cut short",
       gzip(tar.substr(0, 3 * 512 + 1000)),
       -1,
       -1,
       0,
       {"judge tar 'a' size=1 type=0", "file a 1: 1", "judge tar 'b' size=3000 type=0",
        "file b 3000: " + std::string(1000, 'b'), "io error: tar body of b: shorter at 1000 of 3000 "}},
      {"a header that cannot be read",
       gzip(tar.substr(0, 512 + 512 + 100)),
       -1,
       -1,
       0,
       {"judge tar 'a' size=1 type=0", "file a 1: 1", "io error: tar member: unexpected end of archive in a header"}},
      {"a compressed stream that is none",
       "not gzip",
       -1,
       -1,
       0,
       {"io error: tar member: gzip decode failed: incorrect header check"}},
      {"zeros after the end as far as the rules allow",
       padded,
       -1,
       -1,
       zeros - 10240,
       {"judge tar 'a' size=1 type=0", "file a 1: 1", "read whole, 1 files", "ok"}},
      {"one zero more",
       padded,
       -1,
       -1,
       zeros - 10240 - 1,
       {"judge tar 'a' size=1 type=0", "file a 1: 1",
        "io error: tar member: more than 1047039 bytes of zeros follow the end of the archive at byte 1024 of the tar "
        "stream, past the limit on what is read"}},
  };
  // Each case gets a fresh log, rules and sink, so counts such as members_ and files_ start from
  // zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    ScriptedRules rules(log);
    rules.cancel_at = c.cancel_at;
    rules.end_padding = c.end_padding;
    RecordingSink sink(log);
    sink.fail_after_files = c.fail_after_files;
    launcher_core::archives::MemorySource source(c.archive);
    EXPECT_EQ(outcome(log, up::unpack_tar(source, rules, sink)), c.log);
  }
}

TEST(UnpackZip, EachEntryIsJudgedWithWhatItsHeadersSay) {
  std::string archive = ZipWriter()
                            .entry("bad", "?")
                            .entry("dir\\", "")
                            .entry("dir\\a", "xy", 0100644)
                            .entry("link", "a", 0120777)
                            .bytes();
  // The first entry's local header loses its signature: its body cannot
  // be read, which its judgement is told.
  archive[2] = 0;
  Log log;
  ScriptedRules rules(log);
  rules.step = [](const up::MemberHeader& m) {
    // Entries whose header could not be read, and entries whose Unix mode marks a symbolic link,
    // are skipped; the mode is printed in octal only when the entry carries one.
    if (m.unreadable || m.zip_mode == 0120777) return Step::skip;
    return m.directory ? Step::directory : Step::file;
  };
  RecordingSink sink(log);
  EXPECT_EQ(outcome(log, up::unpack_zip(archive, rules, sink)),
            (std::vector<std::string>{"judge zip 'bad' size=1 unreadable=local file header not found",
                                      "judge zip 'dir\\' size=0 dir", "mkdir dir\\",
                                      "judge zip 'dir\\a' size=2 mode=100644", "file dir\\a 2: xy",
                                      "judge zip 'link' size=1 mode=120777", "read whole, 1 files", "ok"}));

  Log refused;
  ScriptedRules strict(refused);
  RecordingSink nowhere(refused);
  // With no central directory nothing is judged and archive_read is never reached: the log holds
  // only the error.
  EXPECT_EQ(outcome(refused, up::unpack_zip("not a zip", strict, nowhere)),
            std::vector<std::string>{"io error: zip archive: end of central directory record not found"});
  // A body that fails its check at its end has reached the sink whole by then.
  Log crc;
  ScriptedRules plain(crc);
  RecordingSink kept(crc);
  // The error comes through body_refused with fault unreadable and read equal to the declared
  // size, 2 of 2.
  EXPECT_EQ(outcome(crc, up::unpack_zip(ZipWriter().entry("a", "12", std::nullopt, true).bytes(), plain, kept)),
            (std::vector<std::string>{"judge zip 'a' size=2", "file a 2: 12",
                                      "io error: zip body of a: unreadable at 2 of 2 checksum mismatch"}));
}

}  // namespace
