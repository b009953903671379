// The migration records: the report shapes the owner writes, the client's
// reading of the report from JSON text and the owner's reading of the
// request from a value.
#include "protocol/migration_contract.hpp"

#include <gtest/gtest.h>

#include "support/record_table.hpp"

namespace {

using namespace launcher_core::protocol;
using namespace reading;

// A single client-data source migrated now, with every list filled.
MigrateExistingResponse migrated_now() {
  // Fields not set here keep their defaults: already_migrated false and staff_detected empty.
  // Setting destination_digest and destination_generation is what makes this report write 17 keys
  // instead of 15.
  MigrateExistingResponse r;
  r.adoptable_files = 1;
  r.bytes_saved = 2048;
  r.migrated = {"/home/u/.tamsel"};
  r.reverified = true;
  r.game = "tamsel";
  r.channel = "live";
  // The digest is 64 copies of one character, matching the length of the sha256 field used below.
  r.destination_digest = std::string(64, 'd');
  r.destination_generation = 1;
  // AdoptedFile fields are positional: artifact, sha256, source path, bytes. The 2048 bytes equal
  // bytes_saved above.
  r.adopted = {AdoptedFile{"lib/a.jar", std::string(64, 'a'), "/home/u/.tamsel/lib/a.jar", 2048}};
  r.fetched = {"https://cdn/b.jar"};
  r.missing = {MissingFile{"lib/c.jar", "fetch failed: 404"}};
  r.settings =
      MigrationSettingsStep{std::string(kSettingsImported), "client-owned export settings applied for 'main'", "main"};
  // The same step appears twice in the written text: once under settings and once nested under
  // step for the source tamsel/live.
  r.settings_results = {PerSourceSettings{"tamsel", "live", *r.settings}};
  // The kinds are written as their words, "metadata" and "fetched", and the url of a metadata
  // entry need not be a network address.
  r.fetch_log = {FetchLogEntry{"manifest:dd", FetchLogKind::metadata,
                               "migration_metadata game=tamsel channel=live digest=dd seq=4"},
                 FetchLogEntry{"https://cdn/b.jar", FetchLogKind::fetched, "network bytes"}};
  // attempts is read back as u32, so a value of 2^32 or more is rejected when reading, as a case
  // below shows.
  r.attempts = 1;
  return r;
}

// This lists 15 keys. The two destination keys are left out when empty, while settings is written
// as an explicit null and every list as [].
const std::string kNoSource =
    R"({"adoptable_files":0,"bytes_saved":0,"migrated":[],"already_migrated":false,"reverified":false,"game":"","channel":"","adopted":[],"fetched":[],"missing":[],"settings":null,"settings_results":[],"staff_detected":[],"fetch_log":[],"attempts":0})";

// Each case writes a record and compares it with its exact text, key order included.
TEST(MigrationContract, WritersLeaveOutExactlyWhatTheTablesSay) {
  // Only staff_detected is filled, so the expected text differs from kNoSource only in that one
  // list.
  MigrateExistingResponse staff_only;
  staff_only.staff_detected = {"/home/u/.tamsel-staff"};

  // The request writes source_home, source and source_kind as null when empty but leaves
  // manifest_fixture out. The settings step likewise leaves out an empty profile, giving two keys.
  const WriteCase cases[] = {
      written("request without fixture: four keys", MigrateExistingRequest{},
              R"({"source_home":null,"source":null,"source_kind":null,"dry_run":false})"),
      written(
          "request with fixture: five keys",
          MigrateExistingRequest{{}, "/src", "client-data", true, DevManifestFixture{"/m", "/s", {}, {}, "/o"}},
          R"({"source_home":null,"source":"/src","source_kind":"client-data","dry_run":true,"manifest_fixture":{"manifest_path":"/m","sig_path":"/s","artifact_overlay_dir":"/o"}})"),
      written("report of a run with no source: 15 keys, settings null", MigrateExistingResponse{}, kNoSource),
      written(
          "report listing staff homes only", staff_only,
          R"({"adoptable_files":0,"bytes_saved":0,"migrated":[],"already_migrated":false,"reverified":false,"game":"","channel":"","adopted":[],"fetched":[],"missing":[],"settings":null,"settings_results":[],"staff_detected":["/home/u/.tamsel-staff"],"fetch_log":[],"attempts":0})"),
      written(
          "report of one client-data source: 17 keys", migrated_now(),
          R"({"adoptable_files":1,"bytes_saved":2048,"migrated":["/home/u/.tamsel"],"already_migrated":false,"reverified":true,"game":"tamsel","channel":"live",)"
          R"("destination_digest":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd","destination_generation":1,)"
          R"("adopted":[{"artifact":"lib/a.jar","sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","source":"/home/u/.tamsel/lib/a.jar","bytes":2048}],)"
          R"("fetched":["https://cdn/b.jar"],"missing":[{"artifact":"lib/c.jar","reason":"fetch failed: 404"}],)"
          R"("settings":{"status":"imported","detail":"client-owned export settings applied for 'main'","profile":"main"},)"
          R"("settings_results":[{"game":"tamsel","channel":"live","step":{"status":"imported","detail":"client-owned export settings applied for 'main'","profile":"main"}}],)"
          R"("staff_detected":[],"fetch_log":[{"url":"manifest:dd","kind":"metadata","detail":"migration_metadata game=tamsel channel=live digest=dd seq=4"},{"url":"https://cdn/b.jar","kind":"fetched","detail":"network bytes"}],"attempts":1})"),
      written("settings step without profile: two keys",
              MigrationSettingsStep{
                  std::string(kSettingsNotMigrated), "installed-launcher root holds no launcher options", {}},
              R"({"status":"not_migrated","detail":"installed-launcher root holds no launcher options"})"),
      written("log entry of a refused source file",
              FetchLogEntry{"", FetchLogKind::rejected, "refused pre-open: symlink"},
              R"({"url":"","kind":"rejected","detail":"refused pre-open: symlink"})"),
  };
  // Runs the migration write cases.
  run(cases);
}

// These readers take JSON text, so their errors end with a line and column.
constexpr auto MR = read<MigrateExistingResponse>;
constexpr auto ST = read<MigrationSettingsStep>;
constexpr auto missing_file = read<MissingFile>;
constexpr auto FL = read<FetchLogEntry>;
constexpr auto AF = read<AdoptedFile>;
constexpr auto PS = read<PerSourceSettings>;

// This step has no profile. Both the object and the two-element array forms must read back to
// exactly this text.
const std::string kStep = R"({"status":"not_migrated","detail":"export carries no settings"})";

// The first five fields are required in both forms. Objects lacking one fail at the closing brace,
// and arrays need at least five of 17 elements. In "[0,0,[],false]" the closing bracket is at
// column 14. In the eighteen-element array, the last 0 sits at column 62. A bad value is reported
// where it occurs, before any missing field is checked.
TEST(MigrationContract, ClientReadsTheReportFromText) {
  // The status is read as plain text, so a word such as "skipped" passes, while an unknown fetch
  // log kind fails with the full list of kinds. A null step inside PerSourceSettings is rejected,
  // even though the top-level settings may be null.
  const ReadCase cases[] = {
      {"the five required keys", MR,
       R"({"adoptable_files":0,"bytes_saved":0,"migrated":[],"already_migrated":false,"reverified":false})", kNoSource},
      {"without adoptable_files", MR, R"({"bytes_saved":0,"migrated":[],"already_migrated":false,"reverified":false})",
       "missing field `adoptable_files` at line 1 column 75"},
      {"without bytes_saved", MR, R"({"adoptable_files":0,"migrated":[],"already_migrated":false,"reverified":false})",
       "missing field `bytes_saved` at line 1 column 79"},
      {"without migrated", MR, R"({"adoptable_files":0,"bytes_saved":0,"already_migrated":false,"reverified":false})",
       "missing field `migrated` at line 1 column 81"},
      {"without already_migrated", MR, R"({"adoptable_files":0,"bytes_saved":0,"migrated":[],"reverified":false})",
       "missing field `already_migrated` at line 1 column 70"},
      {"without reverified", MR, R"({"adoptable_files":0,"bytes_saved":0,"migrated":[],"already_migrated":false})",
       "missing field `reverified` at line 1 column 76"},
      {"settings null, undeclared keys at any depth", MR,
       R"({"adoptable_files":0,"bytes_saved":0,"x":{"y":[[{"z":null}]]},"migrated":[],"already_migrated":false,"reverified":false,"settings":null})",
       kNoSource},
      {"five elements", MR, R"([0,0,[],false,false])", kNoSource},
      {"four elements", MR, R"([0,0,[],false])",
       "invalid length 4, expected struct MigrateExistingResponse with 17 elements at line 1 column 14"},
      {"seventeen elements", MR,
       R"([1,2,["/s"],true,true,"g","c","d",3,[],[],[],["not_migrated","export carries no settings"],[],[],[],1])",
       R"({"adoptable_files":1,"bytes_saved":2,"migrated":["/s"],"already_migrated":true,"reverified":true,"game":"g","channel":"c","destination_digest":"d","destination_generation":3,"adopted":[],"fetched":[],"missing":[],"settings":{"status":"not_migrated","detail":"export carries no settings"},"settings_results":[],"staff_detected":[],"fetch_log":[],"attempts":1})"},
      {"eighteen elements", MR, R"([0,0,[],false,false,"","",null,null,[],[],[],null,[],[],[],0,0])",
       "trailing characters at line 1 column 62"},
      {"attempts of 2^32", MR,
       R"({"adoptable_files":0,"bytes_saved":0,"migrated":[],"already_migrated":false,"reverified":false,"attempts":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 116"},
      {"bytes_saved of -1", MR, R"({"adoptable_files":0,"bytes_saved":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 37"},
      {"adoptable_files of -1", MR, R"({"adoptable_files":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 21"},
      {"destination_generation of -1", MR, R"({"destination_generation":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 28"},
      {"a list element that is no record", MR,
       R"({"adoptable_files":0,"bytes_saved":0,"migrated":[],"already_migrated":false,"reverified":false,"missing":[["a","r"],"b"]})",
       "invalid type: string \"b\", expected struct MissingFile at line 1 column 119"},

      {"step without profile", ST, kStep, kStep},
      {"step from status and detail", ST, R"(["not_migrated","export carries no settings"])", kStep},
      {"step from status alone", ST, R"(["imported"])",
       "invalid length 1, expected struct MigrationSettingsStep with 3 elements at line 1 column 12"},
      // The status is text: a word this version does not write still reads.
      {"step with another status", ST, R"({"status":"skipped","detail":"d"})", R"({"status":"skipped","detail":"d"})"},
      {"missing file with only artifact", missing_file, R"({"artifact":"a"})",
       "missing field `reason` at line 1 column 16"},
      {"missing file, one element", missing_file, R"(["a"])",
       "invalid length 1, expected struct MissingFile with 2 elements at line 1 column 5"},
      {"log entry without detail", FL, R"({"url":"","kind":"fetched"})", "missing field `detail` at line 1 column 27"},
      {"log entry with an unknown kind", FL, R"({"url":"","kind":"exploded","detail":"d"})",
       "unknown variant `exploded`, expected one of `metadata`, `adopted`, `fetched`, `fetch-failed`, `missing`, "
       "`rejected`, `source-changed`, `source-vanished`, `source-rebound`, `source-tampered` at line 1 column 27"},
      {"log entry, two elements", FL, R"(["","fetched"])",
       "invalid length 2, expected struct FetchLogEntry with 3 elements at line 1 column 14"},
      {"adopted file, bytes missing from the array", AF, R"(["a","h","/s"])",
       "invalid length 3, expected struct AdoptedFile with 4 elements at line 1 column 14"},
      {"per-source settings, step null", PS, R"({"game":"g","channel":"c","step":null})",
       "invalid type: null, expected struct MigrationSettingsStep at line 1 column 37"},
      {"per-source settings, two elements", PS, R"(["g","c"])",
       "invalid length 2, expected struct PerSourceSettings with 3 elements at line 1 column 9"},
  };
  // Runs the client-side report cases.
  run(cases);
}

// This reads the request from a parsed value, as the owner does, so errors carry no position.
constexpr auto MQ = read<MigrateExistingRequest, From::value>;

// An empty object gives this discovery shape: every path and the kind are null, and dry_run is
// false.
const std::string kDiscovery = R"({"source_home":null,"source":null,"source_kind":null,"dry_run":false})";

// A single null element is enough for the array form, but an empty array fails on length. A
// missing dry_run defaults to false, while an explicit null is rejected. The kind is read as text,
// so "cloud" and a request naming both routes still read.
TEST(MigrationContract, OwnerReadsTheRequestFromAValue) {
  // Six elements exceed the five fields, so the read fails with "expected fewer elements in
  // array".
  const ReadCase cases[] = {
      {"empty object: the discovery route", MQ, "{}", kDiscovery},
      {"empty array", MQ, "[]", "invalid length 0, expected struct MigrateExistingRequest with 5 elements"},
      {"one null element", MQ, "[null]", kDiscovery},
      {"four elements", MQ, R"([null,"/src",null,true])",
       R"({"source_home":null,"source":"/src","source_kind":null,"dry_run":true})"},
      {"five elements with a fixture", MQ, R"(["/h",null,null,false,["/m","/s"]])",
       R"({"source_home":"/h","source":null,"source_kind":null,"dry_run":false,"manifest_fixture":{"manifest_path":"/m","sig_path":"/s"}})"},
      {"six elements", MQ, "[null,null,null,false,null,1]", "invalid length 6, expected fewer elements in array"},
      {"an unknown source kind reads (the handler refuses it)", MQ, R"({"source":"/s","source_kind":"cloud"})",
       R"({"source_home":null,"source":"/s","source_kind":"cloud","dry_run":false})"},
      {"both routes read (the handler refuses them)", MQ, R"({"source_home":"/h","source":"/s"})",
       R"({"source_home":"/h","source":"/s","source_kind":null,"dry_run":false})"},
      {"dry_run null", MQ, R"({"dry_run":null})", "invalid type: null, expected a boolean"},
  };
  // Runs the owner-side request cases.
  run(cases);
}

// Each word list is compared as one space-separated string, in declaration order.
TEST(MigrationContract, WordTables) {
  // SourceKind has two hyphenated words. The log kinds number ten, in the same order as the
  // unknown-variant error message above.
  const WordCase cases[] = {
      {"source kinds", words<SourceKind>(), "client-data installed-launcher"},
      {"log kinds", words<FetchLogKind>(),
       "metadata adopted fetched fetch-failed missing rejected source-changed source-vanished source-rebound "
       "source-tampered"},
  };
  // Runs both word-table cases.
  run(cases);
}

}  // namespace
