// Install state records: omission rules, the sorted quarantine, defaults,
// and the canonical bytes on which journal recovery relies.
#include <gtest/gtest.h>

#include "support/read_outcome.hpp"
#include "support/record_fixtures.hpp"

namespace {

using namespace reading;
using namespace records_test;
using namespace launcher_core::install;

// The empty record's bytes, hashed by an independent tool (openssl dgst).
constexpr const char* kEmptyRecordSha256 = "a1ead5ab7b50406deb932f2e5679186515597c9d9d1c6bd4856e99e5c95d323f";

// Each row reads a record and writes it back. Both `{}` and `[]` come out as
// `{"quarantine":{},"generation":0}`: null references and an empty pending list are dropped, while
// quarantine and generation are written even at their defaults. Keys are written in one fixed
// order whatever order they were read in, and quarantine digests are sorted, so "b","a" is written
// as "a","b".
TEST(ActivationRecord, ReadingAndWritingFollowTheOmissionRules) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {R"({})", R"({"quarantine":{},"generation":0})"},
      {R"([])", R"({"quarantine":{},"generation":0})"},
      {R"({"active":null,"previous_good":null,"known_good":null})", R"({"quarantine":{},"generation":0})"},
      {R"({"pending_attempts":[],"quarantine":{}})", R"({"quarantine":{},"generation":0})"},
      {R"({"active":{"digest":"d","generation":1}})",
       R"({"active":{"digest":"d","generation":1},"quarantine":{},"generation":0})"},
      // A positional record may stop anywhere: every key has a default.
      {R"([null,{"digest":"p","generation":2}])",
       R"({"previous_good":{"digest":"p","generation":2},"quarantine":{},"generation":0})"},
      // An empty crash state keeps its empty list; a missing one reads empty.
      {R"({"quarantine":{"d":{}}})", R"({"quarantine":{"d":{"crashes":[]}},"generation":0})"},
      {R"({"quarantine":{"d":{"quarantined_until":null}}})", R"({"quarantine":{"d":{"crashes":[]}},"generation":0})"},
      // A digest named twice keeps its later crash state.
      {R"({"quarantine":{"d":{"quarantined_until":5},"d":{"crashes":[[1,2]]}}})",
       R"({"quarantine":{"d":{"crashes":[{"generation":1,"at":2}]}},"generation":0})"},
      {R"({"quarantine":{"b":{},"a":{}}})", R"({"quarantine":{"a":{"crashes":[]},"b":{"crashes":[]}},"generation":0})"},
      // An attempt without an instance id is written with an empty one.
      {R"({"pending_attempts":[{"digest":"d","generation":1,"nonce":"n","data_generation":0}]})",
       R"({"pending_attempts":[{"digest":"d","generation":1,"nonce":"n","data_generation":0,"instance_id":""}],)"
       R"("quarantine":{},"generation":0})"},
      {R"({"pending_attempts":[["d",1,"n",0]],"generation":18446744073709551615})",
       R"({"pending_attempts":[{"digest":"d","generation":1,"nonce":"n","data_generation":0,"instance_id":""}],)"
       R"("quarantine":{},"generation":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Chaining the read and the write makes a field that the reader takes but the writer drops or
    // reorders fail here. The last row carries 18446744073709551615, which is 2^64 - 1 and the
    // largest generation, through unchanged.
    EXPECT_EQ(activation_record_write_json(read_ok(activation_record_read_json, c.text)), c.written);
  }
}

// Each refusal must give exactly its kind and the line and column where reading stopped. In
// `{"generation":-1}` the column is 16, the `1` that ends the bad value. 18446744073709551616 is
// 2^64, one past the u64 range, and is reported as a floating point number. Null is refused for
// the counter, the lists and the quarantine map, though the references take it. A repeated
// top-level field is refused, unlike a repeated quarantine digest.
TEST(ActivationRecord, RefusalsNameTheirKind) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"generation":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {R"({"generation":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 17"},
      {R"({"generation":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 34"},
      {R"({"generation":null})", "invalid type: null, expected u64 at line 1 column 18"},
      {R"({"pending_attempts":null})", "invalid type: null, expected a sequence at line 1 column 24"},
      {R"({"quarantine":null})", "invalid type: null, expected a map at line 1 column 18"},
      {R"({"quarantine":{"d":{"crashes":null}}})", "invalid type: null, expected a sequence at line 1 column 34"},
      {R"({"active":{"digest":"d"}})", "missing field `generation` at line 1 column 24"},
      {R"({"active":["d"]})", "invalid length 1, expected struct GenerationRef with 2 elements at line 1 column 15"},
      {R"({"active":"d"})", "invalid type: string \"d\", expected struct GenerationRef at line 1 column 13"},
      {R"({"pending_attempts":[["d",1,"n"]]})",
       "invalid length 3, expected struct PendingAttempt with 5 elements at line 1 column 32"},
      {R"({"quarantine":{"d":{"crashes":[[1]]}}})",
       "invalid length 1, expected struct CrashStamp with 2 elements at line 1 column 34"},
      {R"({"quarantine":{"d":[[],5,0]}})", "trailing characters at line 1 column 26"},
      {R"({"known_good":null,"known_good":null})", "duplicate field `known_good` at line 1 column 31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // ok_or_failure yields "ok" on success and the error's text otherwise, so one string
    // comparison covers both outcomes.
    EXPECT_EQ(ok_or_failure(activation_record_read_json(c.text)), c.message);
  }
}

TEST(ActivationJournal, TheStoredDigestIsTheDigestOfTheRecordBytes) {
  // The default record's digest must equal one computed outside this code, so the hash covers
  // exactly the bytes the writer emits. The minimal journal stores that same digest for its empty
  // old record.
  EXPECT_EQ(activation_record_sha256(ActivationRecord{}), kEmptyRecordSha256);
  const ActivationJournal journal = minimal_activation_journal();
  EXPECT_EQ(journal.old_record_sha256, kEmptyRecordSha256);

  // A parsed record written again hashes to what the journal recorded.
  const ActivationJournal parsed = read_ok(activation_journal_read_json, golden("activation_journal.full.json"));
  // The parsed old record must be rewritten byte for byte as the golden record. The intactness
  // check then hashes those rewritten bytes, so a writer that changed key order or defaults would
  // make stored journals fail it.
  EXPECT_EQ(activation_record_write_json(parsed.old_record), golden("activation_record.full.json"));
  EXPECT_TRUE(activation_journal_intact(parsed));
}

TEST(ActivationJournal, OnlySchemaOneWithTheExactLowercaseDigestPasses) {
  const ActivationJournal good = full_activation_journal();
  // The unchanged journal passes first, so each refusal below comes from its one change.
  ASSERT_TRUE(activation_journal_intact(good));
  const struct {
    const char* what;
    void (*change)(ActivationJournal&);
  } cases[] = {
      {"schema 2", [](ActivationJournal& j) { j.schema = 2; }},
      {"schema 0", [](ActivationJournal& j) { j.schema = 0; }},
      {"uppercase digest",
       [](ActivationJournal& j) {
         // The unsigned char cast keeps toupper defined for every byte value.
         for (char& ch : j.old_record_sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       }},
      {"another record", [](ActivationJournal& j) { j.old_record.generation -= 1; }},
      {"empty digest", [](ActivationJournal& j) { j.old_record_sha256.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ActivationJournal changed = good;
    c.change(changed);
    // Lowering the old record's generation by one changes its written bytes and so their digest.
    // An empty digest matches no record.
    EXPECT_FALSE(activation_journal_intact(changed));
  }
}

TEST(ActivationJournal, NextActiveIsWrittenNullAndMayBeMissing) {
  const ActivationJournal journal = minimal_activation_journal();
  EXPECT_EQ(journal.next_active, std::nullopt);
  EXPECT_EQ(activation_journal_write_json(journal), golden("activation_journal.minimal.json"));
  // The object form may leave next_active out entirely and still read equal to the minimal
  // journal.
  const std::string without = std::string(R"({"schema":1,"operation_id":"mark_good","old_record":{},)") +
                              R"("old_record_sha256":")" + kEmptyRecordSha256 + R"(","next_generation":0})";
  EXPECT_EQ(read_ok(activation_journal_read_json, without), journal);
  // Positional: the optional reference may be null, but the counter after
  // it is required.
  const std::string prefix = std::string(R"([1,"mark_good",{},")") + kEmptyRecordSha256 + "\"";
  // The positional order is schema, operation id, old record, its digest, next_active and
  // next_generation. Here null is the absent reference and 0 the counter.
  EXPECT_EQ(read_ok(activation_journal_read_json, prefix + ",null,0]"), journal);
  // An array cut off before the counter is refused. Column 85 is the closing bracket after the
  // 64-character digest.
  EXPECT_EQ(ok_or_failure(activation_journal_read_json(prefix + "]")),
            "invalid length 5, expected struct ActivationJournal with 6 elements at line 1 column 85");
}

TEST(ActivationJournal, RequiredKeysAndTheirOrder) {
  // old_record is required. Its absence is reported at column 31, the object's closing brace.
  EXPECT_EQ(ok_or_failure(activation_journal_read_json(R"({"schema":1,"operation_id":"x"})")),
            "missing field `old_record` at line 1 column 31");
  // 4294967296 is 2^32, one past the range the schema field takes.
  EXPECT_EQ(ok_or_failure(activation_journal_read_json(R"({"schema":4294967296})")),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 20");
}

// Row one lacks both verified_files and operation_id, yet only verified_files is named, so the
// check stops at the first gap in the table's order. The positional form needs all five fields. An
// unknown key such as "note" is skipped and the record still reads.
TEST(CompletionRecord, TheFirstMissingKeyInTableOrderIsNamed) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"digest":"d","generation":1,"release_sequence":2})", "missing field `verified_files` at line 1 column 50"},
      {R"({"operation_id":"o","digest":"d","generation":1,"verified_files":3})",
       "missing field `release_sequence` at line 1 column 67"},
      {R"(["d",1,3,2])", "invalid length 4, expected struct CompletionRecord with 5 elements at line 1 column 11"},
      {R"({"digest":"d","generation":1,"verified_files":3,"release_sequence":2,"operation_id":"o","note":[1]})", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ok_or_failure(completion_record_read_json(c.text)), c.message);
  }
}

}  // namespace
