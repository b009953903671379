// Runtime cache, update checker and migration receipt records: strict and
// lenient keys, defaults, sorted maps and the float form of the rollout roll.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/record_fixtures.hpp"
#include "support/record_outcome.hpp"

namespace {

using namespace records_test;
using namespace launcher_core::runtime;
using namespace launcher_core::checker;
using namespace launcher_core::migrate;
namespace j = launcher_core::json;

TEST(RuntimeCompletion, LenientAtTheTopStrictInsideFiles) {
  const std::string head = R"({"schema":2,"archive_digest":"d","archive_size":1,"version":"v",)";
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {head + R"("files":[]})", "ok"},
      {head + R"("files":[],"extra":{"x":[]}})", "ok"},
      {R"({"schema":2,"archive_digest":"d","archive_size":1,"files":[]})",
       "missing field `version` at line 1 column 61"},
      {head + R"("files":[{"name":"n","sha256":"s","size":1,"mode":"0755"}]})",
       "unknown field `mode`, expected one of `name`, `sha256`, `size` at line 1 column 113"},
      {head + R"("files":[{"name":"n","size":1}]})", "missing field `sha256` at line 1 column 94"},
      {head + R"("files":[["n","s",1]],"smoke_passed":null})", "invalid type: null, expected a boolean at line 1 column 105"},
      {R"([2,"d",1,"v"])", "invalid length 4, expected struct RuntimeCompletion with 6 elements at line 1 column 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = runtime_completion_read_json(c.text);
    EXPECT_EQ(outcome_of(r), c.message);
    // Without `smoke_passed` the runtime counts as not smoke-tested.
    if (r) {
      EXPECT_FALSE(r->smoke_passed);
    }
  }
  const auto positional = read_ok(runtime_completion_read_json, R"([2,"d",1,"v",[]])");
  EXPECT_FALSE(positional.smoke_passed);
}

TEST(Envelope, EveryKeyIsOptionalAndNoOtherKeyIsAllowed) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({})", "ok"},
      {R"({"system":null})", "ok"},
      {R"([])", "ok"},
      {R"({"game":"tamsel","extra":1})",
       "unknown field `extra`, expected one of `game`, `os`, `arch`, `runtime`, `system` at line 1 column 24"},
      {R"({"os":"linux","os":"linux"})", "duplicate field `os` at line 1 column 18"},
      {R"({"system":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 16"},
      {R"({"runtime":{"version":"v","url":"u","sha256":"s","size":1,"files":[],"mirror":"m"}})",
       "unknown field `mirror`, expected one of `version`, `url`, `sha256`, `size`, `files` at line 1 column 77"},
      {R"({"runtime":{"version":"v","url":"u","sha256":"s","files":[]}})", "missing field `size` at line 1 column 60"},
      {R"({"runtime":{"version":"v","url":"u","sha256":"s","size":-1,"files":[]}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = envelope_read_json(c.text);
    EXPECT_EQ(outcome_of(r), c.message);
    if (r) {
      EXPECT_EQ(*r, Envelope{});
      EXPECT_FALSE(r->wants_system_java());
    }
  }
}

TEST(Envelope, SystemTogetherWithARuntimeReadsForTheHandlerToRefuse) {
  const Envelope e = read_ok(envelope_read_json, R"({"system":true,"runtime":["v","u","s",1,[["n","s",2]]]})");
  EXPECT_TRUE(e.wants_system_java());
  ASSERT_TRUE(e.runtime.has_value());
  EXPECT_EQ(e.runtime->files, (std::vector<RuntimeFile>{{"n", "s", 2}}));
}

TEST(RuntimeDescriptor, ReadInPlaceLeavesTheRestOfTheDocument) {
  const std::string text = R"({"version":"v","url":"u","sha256":"s","size":1,"files":[]}],"next")";
  j::TextReader reader(text);
  auto r = runtime_descriptor_read_json_dev(reader);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, (RuntimeDescriptor{"v", "u", "s", 1, {}}));
  EXPECT_EQ(text.substr(reader.offset()), R"(],"next")");

  j::TextReader bad(R"({"version":"v","url":"u","sha256":"s","size":1})");
  EXPECT_EQ(outcome_of(runtime_descriptor_read_json_dev(bad)), "missing field `files` at line 1 column 47");
}

TEST(CheckerState, TheLeastCompleteStateAndItsWriting) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {R"({"schema":1,"machine_roll":0})", R"({"schema":1,"machine_roll":0.0,"channels":{}})"},
      {R"([1,0.25])", R"({"schema":1,"machine_roll":0.25,"channels":{}})"},
      {R"({"schema":1,"machine_roll":0.999999,"channels":{"tamsel/live":{}}})",
       R"({"schema":1,"machine_roll":0.999999,"channels":{"tamsel/live":{"last_successful_check":0,)"
       R"("last_attempt":0,"backoff_until":0,"rollout_verdict":"up_to_date"}}})"},
      // Entries in byte order of their keys, whatever order they came in.
      {R"({"schema":1,"machine_roll":0.5,"channels":{"tamsel/beta":{"last_attempt":1},"tamsel/live":)"
       R"({"last_attempt":2},"quon/live":{"last_attempt":3}}})",
       R"({"schema":1,"machine_roll":0.5,"channels":{)"
       R"("quon/live":{"last_successful_check":0,"last_attempt":3,"backoff_until":0,"rollout_verdict":"up_to_date"},)"
       R"("tamsel/beta":{"last_successful_check":0,"last_attempt":1,"backoff_until":0,"rollout_verdict":"up_to_date"},)"
       R"("tamsel/live":{"last_successful_check":0,"last_attempt":2,"backoff_until":0,"rollout_verdict":"up_to_date"}}})"},
      // A key read twice keeps its later value.
      {R"({"schema":1,"machine_roll":1e-6,"channels":{"q/l":{"rollout_verdict":"paused"},"q/l":{"installed_digest":"d"}}})",
       R"({"schema":1,"machine_roll":1e-6,"channels":{"q/l":{"installed_digest":"d","last_successful_check":0,)"
       R"("last_attempt":0,"backoff_until":0,"rollout_verdict":"up_to_date"}}})"},
      {R"({"schema":1,"machine_roll":0.00001,"channels":{"q/l":{"candidate_digest":null}}})",
       R"({"schema":1,"machine_roll":0.00001,"channels":{"q/l":{"last_successful_check":0,)"
       R"("last_attempt":0,"backoff_until":0,"rollout_verdict":"up_to_date"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(checker_state_write_json(read_ok(checker_state_read_json, c.text)), c.written);
  }
}

TEST(CheckerState, Refusals) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"([1])", "invalid length 1, expected struct CheckerState with 3 elements at line 1 column 3"},
      {R"({"schema":1})", "missing field `machine_roll` at line 1 column 12"},
      {R"({"schema":1,"machine_roll":null})", "invalid type: null, expected f64 at line 1 column 31"},
      {R"({"schema":1,"machine_roll":0,"channels":null})", "invalid type: null, expected a map at line 1 column 44"},
      {R"({"schema":1,"machine_roll":0,"channels":{"a":{"backoff_until":-1}}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 64"},
      {R"({"schema":1,"machine_roll":0,"channels":{"a":{"rollout_verdict":null}}})",
       "invalid type: null, expected a string at line 1 column 68"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_outcome(checker_state_read_json, c.text), c.message);
  }
}

// A roll that is not finite is written null, which no reader takes back.
TEST(CheckerState, ANonFiniteRollIsWrittenNullAndRefusedOnRead) {
  CheckerState s;
  s.machine_roll = std::numeric_limits<double>::quiet_NaN();
  const std::string bytes = checker_state_write_json(s);
  EXPECT_EQ(bytes, R"({"schema":1,"machine_roll":null,"channels":{}})");
  EXPECT_EQ(read_outcome(checker_state_read_json, bytes), "invalid type: null, expected f64 at line 1 column 31");
}

const std::string kEntryHead = R"({"source_home":"/h","label":"l","manifest_digest":"d","release_sequence":1,)";

TEST(MigrationReceipt, EntryDefaultsAndOmissions) {
  const std::string text = R"({"schema":1,"entries":{"tamsel/live":)" + kEntryHead +
                           R"("export_schema":1,"completed":true,"updated_at":5}}})";
  const MigrationReceiptFile f = read_ok(migration_receipt_file_read_json, text);
  const MigrationReceiptEntry& e = f.entries.at("tamsel/live");
  EXPECT_EQ(e.source_kind, "client-data");
  EXPECT_EQ(e.destination_generation, std::nullopt);
  EXPECT_EQ(e.settings, std::nullopt);
  EXPECT_EQ(migration_receipt_file_write_json(f),
            R"({"schema":1,"entries":{"tamsel/live":{"source_home":"/h","label":"l","source_kind":"client-data",)"
            R"("manifest_digest":"d","release_sequence":1,"adopted":[],"staged":[],"fetched":[],"missing":[],)"
            R"("export_schema":1,"completed":true,"updated_at":5}}})");
}

TEST(MigrationReceipt, Refusals) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {R"({"schema":1})", "missing field `entries` at line 1 column 12"},
      {R"({"schema":1,"entries":{}})", "ok"},
      {R"({"schema":1,"entries":{"a":)" + kEntryHead + R"("export_schema":1,"updated_at":5}}})",
       "missing field `completed` at line 1 column 135"},
      {R"({"schema":1,"entries":{"a":)" + kEntryHead +
           R"("export_schema":1,"completed":true,"updated_at":5,"settings":{"status":"imported"}}}})",
       "missing field `detail` at line 1 column 184"},
      {R"({"schema":1,"entries":{"a":)" + kEntryHead +
           R"("export_schema":1,"completed":true,"updated_at":5,"adopted":[["a","s","/src"]]}}})",
       "invalid length 3, expected struct AdoptedFile with 4 elements at line 1 column 179"},
      {R"({"schema":1,"entries":{"a":)" + kEntryHead +
           R"("export_schema":1,"completed":true,"updated_at":5,"staged":[{"artifact":"a","sha256":"s","size":1,"rel":"r"}]}}})",
       "missing field `source_rel` at line 1 column 210"},
      {R"({"schema":1,"entries":{"a":)" + kEntryHead +
           R"("export_schema":1,"completed":true,"updated_at":5,"missing":[{"artifact":"a","artifact":"b"}]}}})",
       "duplicate field `artifact` at line 1 column 189"},
      {R"({"schema":1,"entries":{"a":)" + kEntryHead +
           R"("export_schema":1,"completed":true,"updated_at":5,"settings":["imported","d"],"fetched":["x"]}}})",
       "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_outcome(migration_receipt_file_read_json, c.text), c.message);
  }
}

TEST(MigrationReceipt, ASettingsStepWithoutAProfileLeavesTheKeyOut) {
  MigrationReceiptFile f;
  MigrationReceiptEntry e;
  e.settings = MigrationSettingsStep{"not_migrated", "nothing to import", std::nullopt};
  f.entries["a/live"] = e;
  const std::string bytes = migration_receipt_file_write_json(f);
  EXPECT_NE(bytes.find(R"("settings":{"status":"not_migrated","detail":"nothing to import"},)"), std::string::npos);
  EXPECT_EQ(read_ok(migration_receipt_file_read_json, bytes), f);
}

}  // namespace
