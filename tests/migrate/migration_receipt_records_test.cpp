// The migration receipt: entry defaults, omitted keys and refusals.
#include <gtest/gtest.h>

#include "support/read_outcome.hpp"
#include "support/record_fixtures.hpp"

namespace {

using namespace reading;
using namespace records_test;
using namespace launcher_core::migrate;

// These are the opening fields every entry here shares; each case appends export_schema,
// completed, updated_at and any extras, then closes the object.
const std::string kEntryHead = R"({"source_home":"/h","label":"l","manifest_digest":"d","release_sequence":1,)";

// On reading, source_kind defaults to "client-data" and the optional destination_generation and
// settings stay absent. Writing omits those absent optionals but spells out the four lists as [],
// in a fixed key order with source_kind placed after label.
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

// Each case gives the reader's message with line and column, or "ok" when the text is accepted. A
// missing completed, a settings object without detail, a three-element adopted array, a staged
// entry lacking source_rel, and a duplicate key inside an entry are all refused. A settings step
// may be given as a two-element array, and fetched may hold plain strings.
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
    // ok_or_failure turns the result into "ok" or the failure text for comparison.
    EXPECT_EQ(ok_or_failure(migration_receipt_file_read_json(c.text)), c.message);
  }
}

// A step with no profile is written without a profile key, and the bytes read back into an equal
// receipt.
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
