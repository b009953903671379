/*
 * Tests how the owner loads and persists two recovery records in its data root.
 * activation-journal.json holds committed and pending activation ids; recovery-required.json holds
 * barrier texts. Loading fills OwnerState, and any document it cannot accept adds a barrier and
 * freezes that record, so a later persist leaves the file exactly as found. A corrupt journal is
 * moved aside to a ".corrupt." name once its barrier is durably recorded, and aside files found on
 * a later load become barriers. Persist writes unfrozen records in a fixed layout and removes the
 * status file when no barrier remains.
 */
#include "owner_state/recovery_records.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "platform/random_source.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using launcher_core::owner_state::activation_journal_load;
using launcher_core::owner_state::activation_journal_persist;
using launcher_core::owner_state::OwnerState;
using launcher_core::owner_state::RecordIo;
using launcher_core::owner_state::recovery_status_load;
using launcher_core::owner_state::recovery_status_persist;
using tamctl_test::read_text;
using tamctl_test::TempDir;
using Texts = std::vector<std::string>;

// Binary mode, so the bytes on disk are exactly the test's text.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The journal as the owner writes it: entries of (id, status).
std::string journal_text(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Mirrors the owner's layout byte for byte: two-space indent and schema 1, with an empty list
  // written as "[]". For {{"a","committed"}}, the single entry goes on its own indented lines
  // between "[" and "]".
  if (entries.empty()) return "{\n  \"schema\": 1,\n  \"activations\": []\n}";
  std::string out = "{\n  \"schema\": 1,\n  \"activations\": [";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += (i ? ",\n" : "\n");
    out += "    {\n      \"id\": \"" + entries[i].first + "\",\n      \"status\": \"" + entries[i].second + "\"\n    }";
  }
  return out + "\n  ]\n}";
}

// Sorted names of everything in the root, folders included. An empty result proves no temporary or
// leftover file remains.
std::vector<std::string> entries_of(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class RecoveryRecords : public ::testing::Test {
 protected:
  TempDir root_;
  platform::ManualClock clock_;
  // Real file operations with a manual clock. Time-derived names, such as the
  // ".corrupt.1700000000000000000" suffix below, stay the same on every run.
  RecordIo io_{platform::posix_file_system(), clock_};
  std::string journal_ = root_ / "activation-journal.json";
  std::string status_ = root_ / "recovery-required.json";
};

TEST_F(RecoveryRecords, LoadingTheActivationJournal) {
  const std::string kLinkTarget = "{\"schema\":1,\"activations\":[{\"id\":\"kept\",\"status\":\"pending\"}]}";
  const char* const kLink = "<link>";
  const char* const kFifo = "<fifo>";
  // Each row gives the journal to plant and what loading must produce. A frozen journal is one
  // persist must not rewrite. For rewritten, "" means the file must come through persist
  // untouched.
  const struct {
    const char* label;
    const char* journal;  // nullptr: no file
    Texts barriers;
    Texts committed;
    Texts pending;
    bool frozen;
    std::string rewritten;  // what persist leaves; "" means the file as it was
  } cases[] = {
      {"no journal", nullptr, {}, {}, {}, false, journal_text({})},
      {"array form",
       "[ \"a\", \"b\" ]",
       {},
       {"a", "b"},
       {},
       false,
       journal_text({{"a", "committed"}, {"b", "committed"}})},
      {"array form with a repeated id", "[\"a\",\"a\"]", {}, {"a"}, {}, false, journal_text({{"a", "committed"}})},
      {"empty array", "[]", {}, {}, {}, false, journal_text({})},
      {"pending entry",
       "{\"schema\":1,\"activations\":[{\"id\":\"x\",\"status\":\"pending\"}]}",
       {"pending-activation: x"},
       {},
       {"x"},
       false,
       journal_text({{"x", "pending"}})},
      {"status absent means committed",
       "{\"schema\":1,\"activations\":[{\"id\":\"c\"},{\"id\":\"p\",\"status\":\"pending\"}]}",
       {"pending-activation: p"},
       {"c"},
       {"p"},
       false,
       journal_text({{"c", "committed"}, {"p", "pending"}})},
      {"pending id that is also committed is written once",
       "{\"schema\":1,\"activations\":[{\"id\":\"d\"},{\"id\":\"d\",\"status\":\"pending\"}]}",
       {"pending-activation: d"},
       {"d"},
       {"d"},
       false,
       journal_text({{"d", "committed"}})},
      {"extra keys at both levels",
       "{\"schema\":1,\"note\":2,\"activations\":[{\"id\":\"a\",\"by\":\"x\"}]}",
       {},
       {"a"},
       {},
       false,
       journal_text({{"a", "committed"}})},
      {"unknown schema",
       "{\"schema\":2,\"activations\":[]}",
       {"journal-schema-unsupported: 2 (preserved, human disposition required)"},
       {},
       {},
       true,
       ""},
      {"null status",
       "{\"schema\":1,\"activations\":[{\"id\":\"a\"},{\"id\":\"x\",\"status\":null}]}",
       {"journal-schema-invalid: activation 'x' has non-string status null"},
       {},
       {},
       true,
       ""},
      {"object status",
       "{\"schema\":1,\"activations\":[{\"id\":\"x\",\"status\":{\"a\":[1,true]}}]}",
       {"journal-schema-invalid: activation 'x' has non-string status {\"a\":[1,true]}"},
       {},
       {},
       true,
       ""},
      {"unknown status",
       "{\"schema\":1,\"activations\":[{\"id\":\"x\",\"status\":\"done\"}]}",
       {"journal-schema-invalid: activation 'x' has unknown status 'done'"},
       {},
       {},
       true,
       ""},
      {"entry without id",
       "{\"schema\":1,\"activations\":[{\"id\":\"a\"},{\"status\":\"pending\"}]}",
       {"journal-schema-invalid: activation[1] missing required 'id'"},
       {},
       {},
       true,
       ""},
      {"entry that is a string",
       "{\"schema\":1,\"activations\":[\"a\"]}",
       {"journal-schema-invalid: activation[0] missing required 'id'"},
       {},
       {},
       true,
       ""},
      {"id that is a number",
       "{\"schema\":1,\"activations\":[{\"id\":7}]}",
       {"journal-schema-invalid: activation[0] missing required 'id'"},
       {},
       {},
       true,
       ""},
      {"null document", "null", {"journal-schema-invalid: document is not a JSON object"}, {}, {}, true, ""},
      {"array of numbers", "[1]", {"journal-schema-invalid: document is not a JSON object"}, {}, {}, true, ""},
      {"schema missing",
       "{\"activations\":[]}",
       {"journal-schema-invalid: missing required 'schema' field"},
       {},
       {},
       true,
       ""},
      {"schema as text",
       "{\"schema\":\"1\",\"activations\":[]}",
       {"journal-schema-invalid: missing required 'schema' field"},
       {},
       {},
       true,
       ""},
      {"schema negative",
       "{\"schema\":-1,\"activations\":[]}",
       {"journal-schema-invalid: missing required 'schema' field"},
       {},
       {},
       true,
       ""},
      {"schema with a fraction",
       "{\"schema\":1.0,\"activations\":[]}",
       {"journal-schema-invalid: missing required 'schema' field"},
       {},
       {},
       true,
       ""},
      {"activations missing",
       "{\"schema\":1}",
       {"journal-schema-invalid: missing required 'activations' field"},
       {},
       {},
       true,
       ""},
      {"activations not an array",
       "{\"schema\":1,\"activations\":{}}",
       {"journal-schema-invalid: missing required 'activations' field"},
       {},
       {},
       true,
       ""},
      {"a link",
       kLink,
       {"journal-unreadable: open " + (root_ / "activation-journal.json") + ": is a symbolic link"},
       {},
       {},
       true,
       ""},
      {"a FIFO",
       kFifo,
       {"journal-unreadable: open " + (root_ / "activation-journal.json") + ": not a regular file"},
       {},
       {},
       true,
       ""},
  };
  // Each case starts from a fresh OwnerState and removes the previous case's journal and link
  // target first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(journal_);
    fs::remove(root_ / "elsewhere.json");
    if (c.journal == kLink) {
      write_text(root_ / "elsewhere.json", kLinkTarget);
      fs::create_symlink(root_ / "elsewhere.json", journal_);
    } else if (c.journal == kFifo) {
      ASSERT_EQ(::mkfifo(journal_.c_str(), 0600), 0);
    } else if (c.journal) {
      write_text(journal_, c.journal);
    }
    OwnerState state(platform::system_random());
    // Loading succeeds even for broken documents; the problems show up as barriers and a frozen
    // journal, not as a failed call.
    ASSERT_TRUE(activation_journal_load(state, io_, root_.path()));
    EXPECT_EQ(state.recovery_barriers(), c.barriers);
    EXPECT_EQ(state.committed_activations.items(), c.committed);
    EXPECT_EQ(state.pending_activations.items(), c.pending);
    EXPECT_EQ(state.journal_frozen(), c.frozen);

    // Persist also succeeds on a frozen journal, which it leaves alone.
    ASSERT_TRUE(activation_journal_persist(state, io_, root_.path()));
    if (!c.rewritten.empty()) {
      EXPECT_EQ(read_text(journal_), c.rewritten);
      // A rewrite replaces the path with a regular file rather than writing through whatever was
      // there.
      EXPECT_FALSE(fs::is_symlink(journal_));
    } else if (c.journal == kLink) {
      EXPECT_TRUE(fs::is_symlink(journal_));
      // The link is left in place and its target keeps its original content.
      EXPECT_EQ(read_text(root_ / "elsewhere.json"), kLinkTarget);
    } else if (c.journal == kFifo) {
      EXPECT_TRUE(fs::is_fifo(journal_));
    } else {
      EXPECT_EQ(read_text(journal_), c.journal);
    }
  }
}

// The status document is stricter than the journal. Any unknown key is refused, and the first in
// document order is the one reported, even ahead of a bad schema. Repeated barriers collapse in
// first-seen order: ["b","a","b"] gives {"b","a"}. Parse errors carry the parser's position, e.g.
// column 12 right after the twelve characters of {"schema":1,. An unreadable status gets no
// "preserved" suffix.
TEST_F(RecoveryRecords, LoadingTheRecoveryStatus) {
  const std::string kPreserved = " (preserved, human disposition required)";
  const char* const kLink = "<link>";
  const struct {
    const char* label;
    const char* status;  // nullptr: no file
    Texts barriers;
    bool frozen;
  } cases[] = {
      {"no status", nullptr, {}, false},
      {"barriers kept", "{\"schema\":1,\"barriers\":[\"b\",\"a\",\"b\"]}", {"b", "a"}, false},
      {"keys in the other order", "{\"barriers\":[\"x\"],\"schema\":1}", {"x"}, false},
      {"no barriers", "{\"schema\":1,\"barriers\":[]}", {}, false},
      {"text that is not JSON",
       "not json",
       {"recovery-status-corrupt: expected ident at line 1 column 2" + kPreserved},
       true},
      {"an unfinished document",
       "{\"schema\":1,",
       {"recovery-status-corrupt: EOF while parsing a value at line 1 column 12" + kPreserved},
       true},
      {"null", "null", {"recovery-status-invalid: document is not a JSON object" + kPreserved}, true},
      {"an array", "[\"a\"]", {"recovery-status-invalid: document is not a JSON object" + kPreserved}, true},
      {"an extra key",
       "{\"schema\":1,\"barriers\":[],\"note\":\"x\"}",
       {"recovery-status-unsupported: unknown field 'note'" + kPreserved},
       true},
      {"the first extra key in document order",
       "{\"z\":1,\"schema\":1,\"a\":2,\"barriers\":[]}",
       {"recovery-status-unsupported: unknown field 'z'" + kPreserved},
       true},
      {"an extra key before a bad schema",
       "{\"schema\":9,\"x\":1}",
       {"recovery-status-unsupported: unknown field 'x'" + kPreserved},
       true},
      {"schema missing",
       "{\"barriers\":[]}",
       {"recovery-status-invalid: missing required 'schema' field" + kPreserved},
       true},
      {"schema null",
       "{\"schema\":null,\"barriers\":[]}",
       {"recovery-status-invalid: missing required 'schema' field" + kPreserved},
       true},
      {"unknown schema",
       "{\"schema\":2,\"barriers\":[]}",
       {"recovery-status-unsupported: schema 2" + kPreserved},
       true},
      {"barriers missing",
       "{\"schema\":1}",
       {"recovery-status-invalid: missing or mistyped required 'barriers' field" + kPreserved},
       true},
      {"barriers a string",
       "{\"schema\":1,\"barriers\":\"a\"}",
       {"recovery-status-invalid: missing or mistyped required 'barriers' field" + kPreserved},
       true},
      {"a barrier that is not text",
       "{\"schema\":1,\"barriers\":[\"a\",2,null]}",
       {"recovery-status-invalid: barriers[1] is not a string" + kPreserved},
       true},
      {"a link",
       kLink,
       {"recovery-status-unreadable: open " + (root_ / "recovery-required.json") + ": is a symbolic link"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(status_);
    if (c.status == kLink) {
      write_text(root_ / "elsewhere.json", "{\"schema\":1,\"barriers\":[\"far\"]}");
      fs::create_symlink(root_ / "elsewhere.json", status_);
    } else if (c.status) {
      write_text(status_, c.status);
    }
    OwnerState state(platform::system_random());
    // The result of loading is not checked here; only the state it leaves behind is.
    recovery_status_load(state, io_, root_.path());
    EXPECT_EQ(state.recovery_barriers(), c.barriers);
    EXPECT_EQ(state.recovery_status_frozen(), c.frozen);

    // A frozen document stays as it was found, even with new barriers.
    state.add_recovery_barrier("added later");
    ASSERT_TRUE(recovery_status_persist(state, io_, root_.path()));
    if (c.frozen && c.status == kLink) {
      EXPECT_TRUE(fs::is_symlink(status_));
    } else if (c.frozen) {
      EXPECT_EQ(read_text(status_), c.status);
    } else {
      // The test always adds "added later", so the list is never empty and pop_back removes the
      // last entry's comma, not the "[". For "barriers kept" the expected text lists "b", "a",
      // "added later".
      std::string expected = "{\n  \"schema\": 1,\n  \"barriers\": [";
      for (const auto& b : state.recovery_barriers()) expected += "\n    \"" + b + "\",";
      expected.pop_back();
      EXPECT_EQ(read_text(status_), expected + "\n  ]\n}");
    }
  }
}

// With no barriers, persist with no file present does nothing, and with a file present it deletes
// it. The root ends up empty, with no temporary file left behind.
TEST_F(RecoveryRecords, StatusIsRemovedWhenNoBarrierRemains) {
  OwnerState state(platform::system_random());
  ASSERT_TRUE(recovery_status_persist(state, io_, root_.path()));  // nothing there: fine
  write_text(status_, "{\"schema\":1,\"barriers\":[]}");
  ASSERT_TRUE(recovery_status_persist(state, io_, root_.path()));
  EXPECT_FALSE(fs::exists(status_));
  EXPECT_TRUE(entries_of(root_).empty());
}

TEST_F(RecoveryRecords, EvidenceOfAnEarlierCorruptJournalBecomesABarrier) {
  // Two aside files yield one barrier, which names the 1700… file, the earlier of the two.
  write_text(root_ / "activation-journal.json.corrupt.1700000000000000000", "{{{");
  write_text(root_ / "activation-journal.json.corrupt.1800000000000000000", "{{{");
  OwnerState state(platform::system_random());
  recovery_status_load(state, io_, root_.path());
  EXPECT_EQ(
      state.recovery_barriers(),
      Texts{
          "journal-corrupt: undispositioned evidence preserved (activation-journal.json.corrupt.1700000000000000000)"});

  // Named by the recovery status already: no second barrier.
  write_text(status_, "{\"schema\":1,\"barriers\":[\"journal-corrupt: moved aside, human disposition required\"]}");
  OwnerState again(platform::system_random());
  recovery_status_load(again, io_, root_.path());
  EXPECT_EQ(again.recovery_barriers(), Texts{"journal-corrupt: moved aside, human disposition required"});

  // Frozen or not, the scan still runs.
  write_text(status_, "{\"schema\":3,\"barriers\":[]}");
  OwnerState frozen(platform::system_random());
  // Two barriers: one for the unsupported schema 3, and the scan's journal-corrupt barrier.
  recovery_status_load(frozen, io_, root_.path());
  EXPECT_EQ(frozen.recovery_barriers().size(), 2u);
}

TEST_F(RecoveryRecords, ACorruptJournalIsMovedAsideAfterItsBarrierIsDurable) {
  // The log goes to a capture sink so the single quarantine message can be checked, and the
  // previous sink is put back afterwards.
  launcher_core::log::CaptureSink* capture = nullptr;
  auto sink = std::make_shared<launcher_core::log::CaptureSink>();
  capture = sink.get();
  auto previous = launcher_core::log::set_sink(sink);
  write_text(journal_, "{not json");
  const std::string aside = "activation-journal.json.corrupt.1700000000000000000";

  OwnerState state(platform::system_random());
  ASSERT_TRUE(activation_journal_load(state, io_, root_.path()));
  const Texts barrier{"journal-corrupt: moved aside, human disposition required"};
  EXPECT_EQ(state.recovery_barriers(), barrier);
  // The journal is not frozen because it no longer sits at its name. The persist below therefore
  // writes a fresh empty journal there.
  EXPECT_FALSE(state.journal_frozen());
  // The barrier is already in the status file by the time the journal has been moved, so the
  // evidence is never without a durable barrier.
  EXPECT_EQ(read_text(status_),
            "{\n  \"schema\": 1,\n  \"barriers\": [\n    \"journal-corrupt: moved aside, human disposition "
            "required\"\n  ]\n}");
  EXPECT_EQ(read_text(root_ / aside), "{not json");
  EXPECT_FALSE(fs::exists(journal_));
  ASSERT_EQ(capture->records().size(), 1u);
  EXPECT_EQ(capture->records()[0].target, "launcher_core::owner::state");
  EXPECT_EQ(capture->records()[0].message, "Quarantined corrupt journal to " + (root_ / aside));
  launcher_core::log::set_sink(previous);

  ASSERT_TRUE(activation_journal_persist(state, io_, root_.path()));
  EXPECT_EQ(read_text(journal_), journal_text({}));

  // The next start gets the barrier back and adds no second one.
  OwnerState next(platform::system_random());
  recovery_status_load(next, io_, root_.path());
  // Status first, then journal: the barrier comes back from the status, and the journal load finds
  // nothing new to add.
  ASSERT_TRUE(activation_journal_load(next, io_, root_.path()));
  EXPECT_EQ(next.recovery_barriers(), barrier);
}

TEST_F(RecoveryRecords, ACorruptJournalThatCannotBeMovedAsideIsFrozenInPlace) {
  // Evidence from an earlier start at the very same instant holds the name.
  const std::string aside = root_ / "activation-journal.json.corrupt.1700000000000000000";
  // The aside name is already taken by earlier evidence, so moving the journal there fails with
  // "File exists" instead of overwriting it.
  write_text(aside, "first evidence");
  write_text(journal_, "second evidence");

  OwnerState state(platform::system_random());
  ASSERT_TRUE(activation_journal_load(state, io_, root_.path()));
  // The "moved aside" barrier is added before the move is tried; the failed move then adds a
  // second barrier with the system's text and leaves the journal frozen.
  EXPECT_EQ(state.recovery_barriers(), (Texts{"journal-corrupt: moved aside, human disposition required",
                                              "journal-corrupt: not moved aside (move " + journal_ + " to " + aside +
                                                  ": File exists), preserved in place, human disposition required"}));
  EXPECT_TRUE(state.journal_frozen());
  ASSERT_TRUE(activation_journal_persist(state, io_, root_.path()));
  ASSERT_TRUE(recovery_status_persist(state, io_, root_.path()));
  // After both persists, the earlier evidence and the journal still hold their own bytes.
  EXPECT_EQ(read_text(aside), "first evidence");
  EXPECT_EQ(read_text(journal_), "second evidence");
}

}  // namespace
