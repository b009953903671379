// Launcher generation and self-update records: required keys, the optional
// bound child, the claimant defaults, the positional lengths, and the 64-bit
// start times of the self-update files.
#include <gtest/gtest.h>

#include "support/read_outcome.hpp"
#include "support/record_fixtures.hpp"

namespace {

using namespace reading;
using namespace records_test;
using namespace launcher_core::launcher_generations;
using namespace launcher_core::selfupdate_records;
using launcher_core::instances::ProcessIdentity;

// The slot identity "i" is not a digest, but reading accepts it. Only the self-update validation
// judges values.
const std::string kSlot = R"({"generation_path":"/g","build_identity":"i"})";

// Reading refuses structural faults only: missing keys, null slots, an out-of-range u32 schema and
// short positional arrays. Each message ends with the line and column where reading stopped.
TEST(GenerationPointer, EveryKeyIsRequiredAndSlotsAreNeverNull) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {R"({"schema":1,"active":)" + kSlot + "}", "missing field `last_known_good` at line 1 column 67"},
      {R"({"schema":1})", "missing field `active` at line 1 column 12"},
      {R"({"schema":1,"active":)" + kSlot + R"(,"last_known_good":null})",
       "invalid type: null, expected struct GenerationSlot at line 1 column 89"},
      {R"({"schema":4294967296,"active":)" + kSlot + R"(,"last_known_good":)" + kSlot + "}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"schema":1,"active":{"generation_path":"/g"},"last_known_good":)" + kSlot + "}",
       "missing field `build_identity` at line 1 column 45"},
      {R"([1,["/g"]])", "invalid length 1, expected struct GenerationSlot with 2 elements at line 1 column 9"},
      {R"([1,["/g","i"]])", "invalid length 2, expected struct GenerationPointer with 3 elements at line 1 column 14"},
      // Values are the self-update's to judge: these read.
      {R"({"schema":2,"active":)" + kSlot + R"(,"last_known_good":)" + kSlot + "}", "ok"},
      {R"({"schema":1,"active":{"generation_path":"","build_identity":"X"},"last_known_good":)" + kSlot + "}", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // ok_or_failure yields "ok" on success, otherwise the refusal text with its position.
    EXPECT_EQ(ok_or_failure(generation_pointer_read_json(c.text)), c.message);
  }
}

// Writing, reading back and writing again must give the same pointer and the same bytes, even when
// both slots are equal.
TEST(GenerationPointer, EqualSlotsRoundTrip) {
  GenerationPointer p{1, {"/data/installs/gen-a", kDigestA}, {"/data/installs/gen-a", kDigestA}};
  const std::string bytes = generation_pointer_write_json(p);
  EXPECT_EQ(read_ok(generation_pointer_read_json, bytes), p);
  EXPECT_EQ(generation_pointer_write_json(read_ok(generation_pointer_read_json, bytes)), bytes);
}

// The object form carries an extra "built" key and still reads. The positional form has exactly
// five values. Both must equal the full receipt fixture.
TEST(GenerationReceipt, ObjectAndPositionalForms) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {R"({"version":"0.1.28","built":"2024-01-01","target":"public","os":"linux","arch":"x86_64",)"
       R"("build_identity":")" +
           kDigestA + "\"}",
       "ok"},
      {R"(["0.1.28","public","linux","x86_64",")" + kDigestA + "\"]", "ok"},
      {R"({"version":"v","target":"t","os":"o","build_identity":"b"})", "missing field `arch` at line 1 column 58"},
      {R"(["0.1.28","public","linux","x86_64"])",
       "invalid length 4, expected struct GenerationReceipt with 5 elements at line 1 column 36"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = generation_receipt_read_json(c.text);
    EXPECT_EQ(ok_or_failure(r), c.message);
    // Only successful reads are compared with the fixture. Refusals are checked by message alone.
    if (r) {
      EXPECT_EQ(*r, full_generation_receipt());
    }
  }
}

// The journal's first twelve values, then whatever a case adds.
std::string journal_head() {
  // Cuts the minimal golden file just before the child_pid key, so each case appends its own
  // optional keys and the closing brace. The golden file must contain that key for the cut to fall
  // there.
  const std::string full = golden("self_update_journal.minimal.json");
  return full.substr(0, full.find(R"(,"child_pid")"));
}

// With only updated_at appended, the read equals the minimal journal, so the missing optional keys
// are taken as absent. The child identity may also be given as a two-value array.
TEST(SelfUpdateJournal, TheBoundChildAndFailureMayBeMissingOrNull) {
  const SelfUpdateJournal expected = minimal_self_update_journal();
  EXPECT_EQ(read_ok(self_update_journal_read_json, journal_head() + R"(,"updated_at":1700000000})"), expected);
  const auto with_child =
      read_ok(self_update_journal_read_json,
              journal_head() + R"(,"child_pid":1,"child_process_identity":[5,"b"],"updated_at":1700000000})");
  EXPECT_EQ(with_child.child_pid, 1u);
  EXPECT_EQ(with_child.child_process_identity, (ProcessIdentity{5, "b"}));
}

// These compare error().message directly, which carries no position. Even a null child_pid
// followed by a real one is refused as a duplicate.
TEST(SelfUpdateJournal, RefusalsNameTheKeyAndKind) {
  const std::string head = journal_head();
  const struct {
    std::string tail;
    const char* message;
  } cases[] = {
      {"}", "missing field `updated_at`"},
      {R"(,"child_pid":-1,"updated_at":0})", "invalid value: integer `-1`, expected u64"},
      {R"(,"child_pid":1.0,"updated_at":0})", "invalid type: floating point `1.0`, expected u64"},
      {R"(,"child_pid":null,"child_pid":1,"updated_at":0})", "duplicate field `child_pid`"},
      {R"(,"child_process_identity":{"boot_identity":"b"},"updated_at":0})",
       "missing field `process_start_time_nanos`"},
      {R"(,"child_process_identity":{"process_start_time_nanos":18446744073709551616,"boot_identity":"b"},)"
       R"("updated_at":0})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"(,"nonce":5,"updated_at":0})", "invalid type: integer `5`, expected a string"},
      {R"(,"updated_at":null})", "invalid type: null, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    auto r = self_update_journal_read_json(head + c.tail);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
  // Column 20 is the closing brace of the 20-character text. The missing schema_version is
  // reported when the object ends.
  EXPECT_EQ(ok_or_failure(self_update_journal_read_json(R"({"operation_id":"o"})")),
            "missing field `schema_version` at line 1 column 20");
  // 4294967296 is one past the largest u32. Column 28 is the last digit of the number.
  EXPECT_EQ(ok_or_failure(self_update_journal_read_json(R"({"schema_version":4294967296})")),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 28");
}

// Unknown or wrongly cased state words and schema 2 all read. state_word() gives no value for a
// word outside the known set.
TEST(SelfUpdateJournal, AnyStateWordAndSchemaReadForTheOwnerToJudge) {
  const std::string full = golden("self_update_journal.full.json");
  const struct {
    const char* from;
    const char* to;
    std::optional<JournalState> word;
  } cases[] = {
      {R"("state":"handoff_pending")", R"("state":"handoff_pending")", JournalState::handoff_pending},
      {R"("state":"handoff_pending")", R"("state":"paused")", std::nullopt},
      {R"("state":"handoff_pending")", R"("state":"Staged")", std::nullopt},
      {R"("schema_version":1)", R"("schema_version":2)", JournalState::handoff_pending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = full;
    // Only the first occurrence is replaced, and the golden file must contain the text being
    // replaced.
    text.replace(text.find(c.from), std::string(c.from).size(), c.to);
    const SelfUpdateJournal j = read_ok(self_update_journal_read_json, text);
    EXPECT_EQ(j.state_word(), c.word);
  }
}

// The head holds twelve values and ends with the largest u64. Three nulls and updated_at make a
// 16-value array that equals the minimal journal. Arrays that stop before updated_at are all
// refused with the same length message.
TEST(SelfUpdateJournal, ThePositionalFormNeedsUpdatedAtAtPositionFifteen) {
  const std::string head =
      std::string(R"([1,"op-7","staged","0.1.27","0.1.28",")") + kDigestA + R"(",")" + kDigestB + R"(",")" + kDigestA +
      R"(","/data/installs/gen-b","/data/installs/gen-a","/data/installs/current-generation.json",)" +
      "18446744073709551615";
  EXPECT_EQ(read_ok(self_update_journal_read_json, head + ",null,null,null,1700000000]"),
            minimal_self_update_journal());
  const struct {
    std::string tail;
    const char* message;
  } short_arrays[] = {
      {"]", "invalid length 15, expected struct SelfUpdateJournal with 17 elements"},
      {",null]", "invalid length 15, expected struct SelfUpdateJournal with 17 elements"},
      {",null,null,null]", "invalid length 15, expected struct SelfUpdateJournal with 17 elements"},
  };
  for (const auto& c : short_arrays) {
    SCOPED_TRACE(c.tail);
    auto r = self_update_journal_read_json(head + c.tail);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

// A start time beyond 64 bits is never cut down to one that could name
// another process: it is written in full and the journal then fails to read.
TEST(SelfUpdateJournal, AWideStartTimeIsNeverTruncated) {
  // A start time of 2^64 is one past the u64 range.
  SelfUpdateJournal j = full_self_update_journal();
  j.child_process_identity = ProcessIdentity{k2Pow64, "b"};
  // The writer emits all 20 digits rather than wrapping or clamping. The reader then takes the
  // number as floating point and refuses it.
  const std::string bytes = self_update_journal_write_json(j);
  EXPECT_NE(bytes.find(R"("child_process_identity":{"process_start_time_nanos":18446744073709551616,)"),
            std::string::npos);
  auto r = self_update_journal_read_json(bytes);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid type: floating point `1.8446744073709552e+19`, expected u64");
}

TEST(RecoveryMetadata, AllTwelveKeysAreRequired) {
  const std::string full = golden("recovery_metadata.full.json");
  // Dropping created_at and closing the object makes the refusal column equal to the text length,
  // which is the closing brace.
  const std::string without_created = full.substr(0, full.find(R"(,"created_at")")) + "}";
  EXPECT_EQ(ok_or_failure(recovery_metadata_read_json(without_created)),
            "missing field `created_at` at line 1 column " + std::to_string(without_created.size()));
  std::string schema2 = full;
  // The first 11 characters must be exactly {"schema":1 for this swap to give schema 2.
  schema2.replace(0, 11, R"({"schema":2)");
  EXPECT_EQ(read_ok(recovery_metadata_read_json, schema2).schema, 2u);
  EXPECT_EQ(ok_or_failure(recovery_metadata_read_json(R"([1,"op","live"])")),
            "invalid length 3, expected struct RecoveryMetadata with 12 elements at line 1 column 15");
}

// Missing claimant keys default and the gate equals the minimal fixture, but an explicit null is
// refused. The +20 is the length of ,"claimant_pid":null, and the +44 is the length of the
// claimant_start_nanos key with its 20-digit value.
TEST(CommitGate, ClaimantKeysDefaultWhenMissingButRefuseNull) {
  const std::string full = golden("commit_gate.minimal.json");
  const std::string bound = full.substr(0, full.find(R"(,"claimant_pid")"));
  EXPECT_EQ(read_ok(commit_gate_read_json, bound + "}"), minimal_commit_gate());
  EXPECT_EQ(ok_or_failure(commit_gate_read_json(bound + R"(,"claimant_pid":null})")),
            "invalid type: null, expected u64 at line 1 column " + std::to_string(bound.size() + 20));
  EXPECT_EQ(ok_or_failure(commit_gate_read_json(bound + R"(,"claimant_start_nanos":18446744073709551616})")),
            "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column " +
                std::to_string(bound.size() + 44));
  // Column 39 is the closing brace. The first missing required key reported is child_pid.
  EXPECT_EQ(ok_or_failure(commit_gate_read_json(R"({"winner":"commit","operation_id":"op"})")),
            "missing field `child_pid` at line 1 column 39");
}

// Six values are required and up to three claimant values may follow, all reading as the minimal
// gate. Cutting the text at its last comma drops the nonce and leaves five values, which are
// refused.
TEST(CommitGate, PositionalGatesOfSixToNineValues) {
  const std::string six = std::string(R"(["commit","op-7",4242,1700000000123456789,"boot-5f1c",")") + kNonce + "\"";
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {six + "]", "ok"},
      {six + ",0]", "ok"},
      {six + ",0,0]", "ok"},
      {six + ",0,0,\"\"]", "ok"},
      {six.substr(0, six.rfind(',')) + "]",
       "invalid length 5, expected struct CommitGate with 9 elements at line 1 column 54"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = commit_gate_read_json(c.text);
    EXPECT_EQ(ok_or_failure(r), c.message);
    if (r) {
      EXPECT_EQ(*r, minimal_commit_gate());
    }
  }
}

TEST(CommitGate, ValuesThatTheSelfUpdateRefusesStillRead) {
  std::string text = golden("commit_gate.full.json");
  // The 17 is the length of "winner":"commit". Reading keeps the capitalised word, but it maps to
  // no GateWinner.
  text.replace(text.find(R"("winner":"commit")"), 17, R"("winner":"Commit")");
  text.replace(text.find(kNonce), kNonce.size(), "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
  const CommitGate g = read_ok(commit_gate_read_json, text);
  EXPECT_EQ(g.winner, "Commit");
  EXPECT_EQ(launcher_core::json::from_word<GateWinner>(g.winner), std::nullopt);
}

// Writing is deterministic, survives a read and rewrite, and emits no whitespace.
TEST(CommitGate, WrittenTwiceGivesIdenticalBytes) {
  const CommitGate g = full_commit_gate();
  const std::string first = commit_gate_write_json(g);
  EXPECT_EQ(commit_gate_write_json(g), first);
  EXPECT_EQ(commit_gate_write_json(read_ok(commit_gate_read_json, first)), first);
  EXPECT_EQ(first.find_first_of(" \n\t\r"), std::string::npos);
}

// stamp_claimant records pid 77 only when an identity is given and its start fits in 64 bits.
// Otherwise pid, start and boot are all left as zero and empty, even though the pid was supplied.
TEST(CommitGate, AClaimantThatCannotBeKeptIsStampedAsNone) {
  const struct {
    const char* what;
    std::optional<ProcessIdentity> identity;
    std::uint64_t pid;
    launcher_core::instances::Nanos128 start;
    const char* boot;
  } cases[] = {
      {"captured", ProcessIdentity{kU64Max, "boot-1"}, 77, kU64Max, "boot-1"},
      {"not captured", std::nullopt, 0, 0, ""},
      {"beyond 64 bits", ProcessIdentity{k2Pow64, "boot-1"}, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CommitGate g = full_commit_gate();
    g.stamp_claimant(77, c.identity);
    EXPECT_EQ(g.claimant_pid, c.pid);
    EXPECT_TRUE(g.claimant_start_nanos == c.start);
    EXPECT_EQ(g.claimant_boot_identity, c.boot);
  }
}

}  // namespace
