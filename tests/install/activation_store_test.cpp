// The activation record's commit, read and recovery: every state of the
// record and its journal, refused entries and read failures, and every
// operation of a commit failed or cut by a power loss.
#include "install/activation_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crypto/sha256.hpp"
#include "platform/testing/fault_file_system.hpp"
#include "support/installed_channel.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace lc = launcher_core;
using lc::install::ActivationJournal;
using lc::install::ActivationRecord;
using lc::install::GenerationRef;
using lc::protocol::CoreError;
using Fault = platform::FaultFileSystem::Fault;
using FaultKind = platform::FaultFileSystem::FaultKind;
using tamctl_test::read_text;
using tamctl_test::TempDir;

// 64 characters, the length of a SHA-256 hex digest; nothing else about its value matters here.
const std::string kDigest(64, 'a');

// Only the generation is set. Two records built here differ by generation alone unless a test also
// sets active.
ActivationRecord record_at(std::uint64_t generation) {
  ActivationRecord record;
  record.generation = generation;
  return record;
}

// Creates the parent directories first, so a test can place a record or journal in a channel no
// commit has made yet. Binary mode with truncation writes the exact bytes given.
void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Flattens a read into one comparable string: the error's display text, or the record serialized
// again. Serializing again drops unknown keys, which the table below relies on.
std::string outcome(const lc::install::InstallResult<ActivationRecord>& read) {
  if (!read) return read.error().display();
  return lc::install::activation_record_write_json(*read);
}

// Each instance owns a fresh temp dir. Members are initialized in declaration order, so tmp must
// stay first because the paths and the store are built from it. The store runs over the real POSIX
// file system and the system clock.
struct Channel {
  TempDir tmp;
  std::string installs = tmp / "installs";
  std::string dir = installs + "/tamsel/live";
  std::string record = dir + "/activation.json";
  std::string journal = dir + "/activation.journal.json";
  lc::install::InstallStore store =
      lc::install::install_store_open(installs, platform::posix_file_system(), platform::system_clock());
};

// A read of a channel that was never installed returns a default record without creating
// directories. The first commit has no record to replace, so it leaves no journal. The second
// commit journals the old record's exact bytes, their SHA-256, and the next active generation.
TEST(ActivationStore, TheFirstCommitWritesTheRecordAndLaterOnesJournalTheRecordTheyReplace) {
  Channel ch;
  auto empty = lc::install::read_activation_record(ch.store, "tamsel", "live");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ActivationRecord{});
  EXPECT_FALSE(fs::exists(ch.installs + "/tamsel")) << "a read creates nothing";

  ASSERT_TRUE(lc::install::commit_activation(ch.store, "tamsel", "live", record_at(1), "op-1"));
  // The serialized form omits an unset active field, and keys come out as quarantine then
  // generation.
  EXPECT_EQ(read_text(ch.record), R"({"quarantine":{},"generation":1})");
  EXPECT_FALSE(fs::exists(ch.journal));

  ActivationRecord second = record_at(2);
  second.active = GenerationRef{kDigest, 2};
  ASSERT_TRUE(lc::install::commit_activation(ch.store, "tamsel", "live", second, "op-2"));
  const std::string old_bytes = R"({"quarantine":{},"generation":1})";
  EXPECT_EQ(read_text(ch.journal), R"({"schema":1,"operation_id":"op-2","old_record":)" + old_bytes +
                                       R"(,"old_record_sha256":")" + lc::crypto::sha256_hex(old_bytes) +
                                       R"(","next_active":{"digest":")" + kDigest +
                                       R"(","generation":2},"next_generation":2})");
  EXPECT_EQ(outcome(lc::install::read_activation_record(ch.store, "tamsel", "live")),
            lc::install::activation_record_write_json(second));
}

// What a read makes of each state of the record and its journal, and what
// is on disk afterwards.
TEST(ActivationStore, ReadingRecoversOnlyFromAnIntactJournalAndOnlyARecordThatIsNotOne) {
  // Journal variants for the table below. tampered flips the first digest character ('0' becomes
  // '1', anything else becomes '0'), so it never matches. upper has the right digest in upper
  // case, and the table expects that refused too. schema2 changes only the version. gone_active
  // names an active generation whose bytes were never stored, so rolling back to it cannot verify.
  const ActivationRecord old_record = record_at(4);
  const std::string old_json = lc::install::activation_record_write_json(old_record);
  const std::string intact =
      lc::install::activation_journal_write_json(lc::install::activation_journal_for("op-5", old_record, record_at(5)));
  ActivationJournal tampered = lc::install::activation_journal_for("op-5", old_record, record_at(5));
  tampered.old_record_sha256[0] = tampered.old_record_sha256[0] == '0' ? '1' : '0';
  ActivationJournal upper = lc::install::activation_journal_for("op-5", old_record, record_at(5));
  for (char& c : upper.old_record_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ActivationJournal schema2 = lc::install::activation_journal_for("op-5", old_record, record_at(5));
  schema2.schema = 2;
  ActivationRecord active_old = record_at(4);
  active_old.active = GenerationRef{kDigest, 4};
  const std::string gone_active =
      lc::install::activation_journal_write_json(lc::install::activation_journal_for("op-5", active_old, record_at(5)));

  // A valid record that carries an unknown key. Placed next to an intact journal, it shows that a
  // record which parses is read as it is and never rolled back.
  const std::string current = R"({"quarantine":{},"generation":5,"extra":[1]})";
  enum class Entry { none, text, directory, link, hard_link };
  const struct {
    const char* label;
    Entry entry;
    std::string record_text;  // for Entry::text
    std::optional<std::string> journal;
    std::string read;     // the record as written again, or the error
    // "<entry>" marks cases where activation.json is a directory or a link. For those the check
    // moves to the link target, which must still hold its original text.
    std::string on_disk;  // activation.json afterwards ("<entry>" when not a file)
  } cases[] = {
      {"never installed", Entry::none, "", std::nullopt, R"({"quarantine":{},"generation":0})", ""},
      {"a record with unknown keys reads", Entry::text, current, intact, R"({"quarantine":{},"generation":5})",
       current},
      {"corrupt, journal intact: rolled back", Entry::text, "{\"generation\":", intact, old_json, old_json},
      {"duplicate key: rolled back", Entry::text, R"({"generation":5,"generation":5})", intact, old_json, old_json},
      {"trailing text: rolled back", Entry::text, R"({"generation":5} x)", intact, old_json, old_json},
      {"corrupt, journal digest altered", Entry::text, "{", lc::install::activation_journal_write_json(tampered),
       "io error: recovery journal fails integrity; refusing to guess", "{"},
      {"corrupt, journal digest in upper case", Entry::text, "{", lc::install::activation_journal_write_json(upper),
       "io error: recovery journal fails integrity; refusing to guess", "{"},
      {"corrupt, journal schema 2", Entry::text, "{", lc::install::activation_journal_write_json(schema2),
       "io error: recovery journal fails integrity; refusing to guess", "{"},
      {"corrupt, journal corrupt", Entry::text, "{", "{\"schema\":1}",
       "io error: recovery journal corrupt: missing field `operation_id` at line 1 column 12", "{"},
      {"corrupt, no journal", Entry::text, "{", std::nullopt,
       "io error: activation record unreadable and no recovery journal", "{"},
      {"missing, journal present", Entry::none, "", intact,
       "io error: activation record missing with a recovery journal present; refusing to guess", ""},
      {"corrupt, the old active generation is gone", Entry::text, "{", gone_active,
       "io error: generation bytes do not verify", "{"},
      // Refused entries count as no record: recovery is tried, and its
      // write never goes through the entry.
      {"a directory: recovery refuses to replace it", Entry::directory, "", intact,
       "io error: record commit failed: refusing to move onto non-replaceable destination at D/activation.json",
       "<entry>"},
      {"a link: recovery refuses to replace it", Entry::link, "", intact,
       "io error: record commit failed: refusing to move onto non-replaceable destination at D/activation.json",
       "<entry>"},
      {"a second hard link: recovery refuses it", Entry::hard_link, "", intact,
       "io error: record commit failed: refusing to move onto non-replaceable destination at D/activation.json",
       "<entry>"},
      {"a link, no journal", Entry::link, "", std::nullopt,
       "io error: activation record unreadable and no recovery journal", "<entry>"},
  };
  // Each case gets its own Channel, so no file from one case reaches the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Channel ch;
    fs::create_directories(ch.dir);
    // The link target for the link cases. It holds the same text as current so that any write
    // through the link would show up.
    const std::string elsewhere = ch.tmp / "elsewhere.json";
    write(elsewhere, current);
    switch (c.entry) {
      case Entry::none:
        break;
      case Entry::text:
        write(ch.record, c.record_text);
        break;
      case Entry::directory:
        fs::create_directory(ch.record);
        break;
      case Entry::link:
        fs::create_symlink(elsewhere, ch.record);
        break;
      case Entry::hard_link:
        fs::create_hard_link(elsewhere, ch.record);
        break;
    }
    if (c.journal) write(ch.journal, *c.journal);
    std::string read = outcome(lc::install::read_activation_record(ch.store, "tamsel", "live"));
    // Swaps the temp channel path in error messages for "D", so the expected texts stay fixed.
    // Only the first occurrence is replaced.
    if (auto at = read.find(ch.dir); at != std::string::npos) read.replace(at, ch.dir.size(), "D");
    EXPECT_EQ(read, c.read);
    if (c.on_disk == "<entry>") {
      EXPECT_EQ(read_text(elsewhere), current) << "nothing is written through the entry";
    } else {
      EXPECT_EQ(read_text(ch.record), c.on_disk);
    }
    // Across every case, a read leaves the journal byte for byte as it was written.
    if (c.journal) {
      EXPECT_EQ(read_text(ch.journal), *c.journal) << "recovery never writes the journal";
    }
  }
}

// Permission, descriptor and device failures say nothing about the record:
// they are errors, and nothing is rolled back.
TEST(ActivationStore, AFailedReadIsAnErrorNeverARollBack) {
  // An intact journal is present, so a rollback would be possible. The test shows that an open
  // failure still yields an error from both the normal and the strict read. A commit fails too,
  // and the record is left unchanged.
  const ActivationRecord old_record = record_at(4);
  const struct {
    const char* label;
    int code;
    const char* reason;
  } cases[] = {
      {"EACCES", EACCES, "Permission denied"},
      {"EMFILE", EMFILE, "Too many open files"},
      {"EIO", EIO, "Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Channel ch;
    write(ch.record, "{\"generation\":5}");
    write(ch.journal, lc::install::activation_journal_write_json(
                          lc::install::activation_journal_for("op-5", old_record, record_at(5))));
    platform::FaultFileSystem faulty(platform::posix_file_system());
    const auto store = lc::install::install_store_open(ch.installs, faulty, platform::system_clock());
    // Every open of the record fails with this errno. The expected reason is the C library's text
    // for that code.
    faulty.fail_always("open " + ch.record, c.code);
    EXPECT_EQ(outcome(lc::install::read_activation_record(store, "tamsel", "live")),
              "io error: activation record read failed: open " + ch.record + ": " + c.reason);
    EXPECT_EQ(outcome(lc::install::read_activation_record_strict(store, "tamsel", "live")),
              "io error: activation record read failed: open " + ch.record + ": " + c.reason);
    EXPECT_FALSE(lc::install::commit_activation(store, "tamsel", "live", record_at(6), "op-6"));
    EXPECT_EQ(read_text(ch.record), "{\"generation\":5}");
  }
}

// A corrupt record with an intact journal behind it. The lock-free read reports that recovery must
// wait, and the strict read reports the parse error. Neither changes the file. Only the read made
// under the channel lock rolls back, to generation 4.
TEST(ActivationStore, ReadersWithoutTheChannelLockNeverRecover) {
  Channel ch;
  write(ch.record, "{");
  write(ch.journal, lc::install::activation_journal_write_json(
                        lc::install::activation_journal_for("op-5", record_at(4), record_at(5))));
  EXPECT_EQ(outcome(lc::install::read_activation_record_lock_free(ch.store, "tamsel", "live")),
            "io error: activation record unreadable; recovery waits for the channel lock");
  EXPECT_EQ(outcome(lc::install::read_activation_record_strict(ch.store, "tamsel", "live")),
            "io error: activation record corrupt for tamsel/live: EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(read_text(ch.record), "{");
  EXPECT_EQ(outcome(lc::install::install_read_activation_locked(ch.store, "tamsel", "live")),
            R"({"quarantine":{},"generation":4})");
}

// A commit from record A (journal J behind it) to record B, with every
// operation of the commit failed, or cut by a crash and a power loss: the
// record is A or B whole, a commit reported done is B, and a journal left
// behind is intact and describes A or the record before it.
TEST(ActivationStore, EveryFaultOrCrashOfACommitLeavesTheOldOrTheNewRecordWhole) {
  // Chain of states: before, then a, which is committed with journal op-2 describing before, then
  // b. Each run commits b on top of a.
  const ActivationRecord before = record_at(1);
  const ActivationRecord a = record_at(2);
  ActivationRecord b = record_at(3);
  b.active = GenerationRef{kDigest, 3};
  const auto set_up = [&](const Channel& ch) {
    write(ch.record, lc::install::activation_record_write_json(a));
    write(ch.journal,
          lc::install::activation_journal_write_json(lc::install::activation_journal_for("op-2", before, a)));
  };
  // A clean commit first counts its file operations. The sweep below then faults each operation
  // index from 1 to that count in turn.
  std::size_t operations = 0;
  {
    Channel ch;
    set_up(ch);
    platform::FaultFileSystem faulty(platform::posix_file_system());
    const auto store = lc::install::install_store_open(ch.installs, faulty, platform::system_clock());
    // Clears the counters after the store is opened, so operation numbers count only the commit's
    // own steps.
    faulty.reset();
    ASSERT_TRUE(lc::install::commit_activation(store, "tamsel", "live", b, "op-3"));
    operations = faulty.operation_count();
  }
  // Guards against a count so small that the sweep would test little.
  ASSERT_GT(operations, 10u);
  const struct {
    const char* label;
    FaultKind kind;
    int code;
  } faults[] = {{"EIO", FaultKind::fail, EIO},
                {"ENOSPC", FaultKind::fail, ENOSPC},
                {"short write", FaultKind::short_write, 0},
                {"crash", FaultKind::crash, EIO}};
  // Four kinds of fault at every operation index: a failure with EIO, a failure with ENOSPC, a
  // short write, and a crash. Each run is followed by a simulated power loss.
  for (const auto& f : faults) {
    for (std::size_t at = 1; at <= operations; ++at) {
      SCOPED_TRACE(std::string(f.label) + " at operation " + std::to_string(at));
      Channel ch;
      set_up(ch);
      platform::FaultFileSystem faulty(platform::posix_file_system());
      const auto store = lc::install::install_store_open(ch.installs, faulty, platform::system_clock());
      faulty.reset();
      faulty.arm(Fault{at, f.kind, f.code});
      const bool done = lc::install::commit_activation(store, "tamsel", "live", b, "op-3").has_value();
      faulty.reset();
      ASSERT_TRUE(faulty.simulate_power_loss());
      // Read back through a fresh store over the real file layer.
      const auto after =
          lc::install::install_store_open(ch.installs, platform::posix_file_system(), platform::system_clock());
      auto record = lc::install::read_activation_record(after, "tamsel", "live");
      ASSERT_TRUE(record) << record.error().display();
      EXPECT_TRUE(*record == a || *record == b) << lc::install::activation_record_write_json(*record);
      if (done) {
        EXPECT_EQ(*record, b) << "a reported commit must survive";
      }
      // A journal must always survive. Its old record is a when b's commit journaled it, or before
      // when the fault came before the new journal replaced J.
      auto journal = lc::install::read_recovery_journal(after, "tamsel", "live");
      ASSERT_TRUE(journal && *journal);
      EXPECT_TRUE(lc::install::activation_journal_intact(**journal));
      EXPECT_TRUE((*journal)->old_record == a || (*journal)->old_record == before);
      // Any other file left in the channel directory would be a temporary from the commit that was
      // never cleaned up.
      for (const auto& entry : fs::directory_iterator(ch.dir)) {
        const std::string name = entry.path().filename();
        EXPECT_TRUE(name == "activation.json" || name == "activation.journal.json") << name << " left behind";
      }
    }
  }
}

// A known-good or previous-good entry matches only if both digest and generation match; the last
// row shows the same digest with a different generation left alone. When known_good is forgotten,
// previous_good moves up into its place and is also kept as previous_good. If both name the
// forgotten generation, both are cleared. active is never changed, and the return value reports
// whether anything was.
TEST(ActivationStore, ForgettingKnownGoodFallsBackToThePreviousGood) {
  const GenerationRef g1{kDigest, 1}, g2{kDigest, 2}, g3{std::string(64, 'b'), 3};
  const struct {
    const char* label;
    std::optional<GenerationRef> known_good, previous_good;
    GenerationRef forget;
    bool changed;
    std::optional<GenerationRef> known_after, previous_after;
  } cases[] = {
      {"known good falls back to previous good", g2, g1, g2, true, g1, g1},
      {"known good without a fallback", g2, std::nullopt, g2, true, std::nullopt, std::nullopt},
      {"both name it", g2, g2, g2, true, std::nullopt, std::nullopt},
      {"only previous good names it", g3, g2, g2, true, g3, std::nullopt},
      {"neither names it", g2, g1, g3, false, g2, g1},
      {"same digest, other generation", g1, std::nullopt, g2, false, g1, std::nullopt},
  };
  for (const auto& c : cases) {
    ActivationRecord record;
    record.active = c.forget;
    record.known_good = c.known_good;
    record.previous_good = c.previous_good;
    EXPECT_EQ(lc::install::activation_forget_known_good(record, c.forget), c.changed) << c.label;
    EXPECT_EQ(record.known_good, c.known_after) << c.label;
    EXPECT_EQ(record.previous_good, c.previous_after) << c.label;
    EXPECT_EQ(record.active, c.forget) << c.label;
  }
}

}  // namespace
