// The self-update records on disk: where each lies, how it is replaced and
// read back, what an unreadable journal leaves as evidence, and what the
// readers refuse without reading.
#include "selfupdate_records/record_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/testing/fault_file_system.hpp"
#include "selfupdate_records/store_test_support.hpp"
#include "support/record_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace selfupdate_test;
using namespace launcher_core::selfupdate_records;
using records_test::kDigestA;
using records_test::kDigestB;
using tamctl_test::read_text;
using tamctl_test::TempDir;

// Flattens an error to one comparable string: Io errors get an "Io: " prefix, InvalidArgument
// becomes "command: message" (for example "apply_self_update: ..."), and any other kind uses
// display().
std::string failure(const CoreError& error) {
  if (const auto* io = error.get_if<CoreError::Io>()) return "Io: " + io->text;
  if (const auto* invalid = error.get_if<CoreError::InvalidArgument>()) {
    return invalid->command + ": " + invalid->message;
  }
  return error.display();
}

// Gives "ok" on success, so one expected string can cover both a success and each kind of refusal.
template <class T>
std::string failure_of(const SelfUpdateResult<T>& result) {
  return result ? "ok" : failure(result.error());
}

// root_ lies inside the temporary directory but is not created by the fixture, so tests can write
// into a missing root and read with no root at all.
class RecordStore : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string root_ = tmp_ / "root";
  SelfUpdateLayout layout_ = SelfUpdateLayout::of_root(root_);
  std::string journal_path_ = root_ + "/self-update-journal.json";
};

// of_root drops a trailing slash: "/data/" gives "/data/installs". Gate paths join the operation
// id and the gate kind, and the lock name adds ".lock" to the gate's file name.
TEST(SelfUpdateLayoutNames, EveryFileLiesDirectlyInTheRoot) {
  const SelfUpdateLayout layout = SelfUpdateLayout::of_root("/data");
  EXPECT_EQ(layout.installs, "/data/installs");
  EXPECT_EQ(SelfUpdateLayout::of_root("/data/").installs, "/data/installs");
  EXPECT_EQ(root_file_path(layout, kPointerFile), "/data/current-generation.json");
  EXPECT_EQ(commit_gate_path(layout, "op-7", GateKind::handoff), "/data/self-update-gate.op-7.handoff.json");
  EXPECT_EQ(commit_gate_path(layout, "op-7", GateKind::restart), "/data/self-update-gate.op-7.restart.json");
  EXPECT_EQ(gate_lock_file_name("op-7", GateKind::finalize), "self-update-gate.op-7.finalize.json.lock");
  EXPECT_EQ(supervision_sidecar_path(layout, "op-7"), "/data/self-update-supervision.op-7.json");
  EXPECT_EQ(corrupt_journal_file_name(1700000000), "self-update-journal.json.corrupt.1700000000");
  EXPECT_EQ(launcher_generation_dir(layout, kDigestA), "/data/installs/launcher-generations/" + kDigestA);
  EXPECT_EQ(self_update_staging_dir(layout), "/data/staging/selfupdate");
}

// Only the last extension is replaced: "self-update-journal.json.corrupt.1700000000" loses
// ".1700000000", a name with no dot gets ".tmp." appended, and a leading dot as in ".hidden" does
// not count as an extension.
TEST(SelfUpdateLayoutNames, StageNamesReplaceTheLastExtension) {
  const struct {
    const char* record;
    const char* stage;  // before the 32 digits
  } cases[] = {
      {"self-update-journal.json", "self-update-journal.tmp."},
      {"current-generation.json", "current-generation.tmp."},
      {"self-update-journal.json.corrupt.1700000000", "self-update-journal.json.corrupt.tmp."},
      {"plain", "plain.tmp."},
      {".hidden", ".hidden.tmp."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string a = record_stage_name(c.record);
    // Escapes the dots of the expected prefix, then requires exactly 32 lowercase hex digits after
    // it.
    EXPECT_TRUE(std::regex_match(a, std::regex(std::regex_replace(c.stage, std::regex("\\."), "\\.") + "[0-9a-f]{32}")))
        << a;
    // Two calls for the same record give different names, so two stage files for one record cannot
    // share a path.
    EXPECT_NE(a, record_stage_name(c.record));
  }
}

TEST_F(RecordStore, AJournalWrittenIntoAMissingRootReadsBackAndLeavesNoStageFile) {
  const SelfUpdateJournal journal = records_test::full_self_update_journal();
  // No fault is armed here; the fault layer is used only to log the operations of a clean write.
  platform::FaultFileSystem logged(posix());
  // root_ does not exist yet, so the write must create the root directory itself.
  ASSERT_TRUE(journal_write(logged, layout_, journal));
  EXPECT_EQ(entries(root_), std::vector<std::string>{"self-update-journal.json"});
  // The record is left readable and writable by its owner only.
  EXPECT_EQ(fs::status(journal_path_).permissions(), fs::perms(0600));
  EXPECT_EQ(read_text(journal_path_), self_update_journal_write_json(journal));

  // The stage file is named as the record's format says, and the root is
  // synced after the rename.
  const auto ops = logged.operations();
  // "create directories ..." does not start with "create /", so this finds the stage file's
  // creation and not the creation of the root.
  const auto created =
      std::find_if(ops.begin(), ops.end(), [](const auto& op) { return op.starts_with("create " + std::string("/")); });
  ASSERT_NE(created, ops.end());
  EXPECT_TRUE(std::regex_match(*created, std::regex("create " + root_ + "/self-update-journal\\.tmp\\.[0-9a-f]{32}")))
      << *created;
  // The root directory is synced last, after the rename, so the renamed entry is durable once the
  // write reports success.
  EXPECT_EQ(ops.back(), "fsync dir " + root_);

  auto read = journal_read(posix(), layout_, 1);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, journal);
}

// Validation fails before any file operation: the old bytes stay and no stage file is created.
TEST_F(RecordStore, AJournalThatFailsValidationIsNeverWritten) {
  fs::create_directory(root_);
  put_text(journal_path_, "previous bytes");
  SelfUpdateJournal journal = records_test::minimal_self_update_journal();
  journal.source_generation_path.clear();
  EXPECT_EQ(failure_of(journal_write(posix(), layout_, journal)),
            "apply_self_update: self-update journal source_generation_path must not be empty");
  EXPECT_EQ(read_text(journal_path_), "previous bytes");
  EXPECT_EQ(entries(root_), std::vector<std::string>{"self-update-journal.json"});
}

// A missing root reads as "no journal", not as an error, and reading does not create the root.
TEST_F(RecordStore, NoJournalAndNoRootAreNone) {
  auto none = journal_read(posix(), layout_, 1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(root_));
  fs::create_directory(root_);
  EXPECT_FALSE(*journal_read(posix(), layout_, 1));
  EXPECT_FALSE(*generation_pointer_read(posix(), layout_));
  EXPECT_FALSE(*recovery_metadata_read(posix(), layout_));
  EXPECT_FALSE(*supervision_export_read(posix(), layout_, "op-7"));
}

// What the journal reader makes of each text: read, or refused with the
// bytes kept as evidence under the number given.
TEST_F(RecordStore, AnUnreadableJournalIsKeptByteForByteBesideIt) {
  // Each variant is built from the golden minimal journal: a state changed to "paused", updated_at
  // removed, a 64-character uppercase nonce, and an unknown key inserted first.
  const std::string head = records_test::golden("self_update_journal.minimal.json");
  std::string paused = head;
  // 8 is the length of "\"staged\"" with its quotes, so only the state value is replaced.
  paused.replace(paused.find("\"staged\""), 8, "\"paused\"");
  std::string no_time = head;
  no_time.replace(no_time.find(",\"updated_at\""), std::string(",\"updated_at\":1700000000").size(), "");
  std::string uppercase_nonce = head;
  // 12 is the length of "\"nonce\":null".
  uppercase_nonce.replace(uppercase_nonce.find("\"nonce\":null"), 12, "\"nonce\":\"" + std::string(64, 'F') + "\"");
  std::string extra_key = head;
  extra_key.insert(1, "\"later\":{\"x\":[1,2]},");
  const struct {
    const char* name;
    std::string text;
    std::string expected;  // "ok", or the refusal (evidence then kept)
  } cases[] = {
      {"empty", "", "apply_self_update: self-update journal is malformed; preserved for inspection"},
      {"not JSON", "{\"schema_version\":1,\xff",
       "apply_self_update: self-update journal is malformed; preserved for inspection"},
      {"trailing text", head + "x", "apply_self_update: self-update journal is malformed; preserved for inspection"},
      {"missing updated_at", no_time, "apply_self_update: self-update journal is malformed; preserved for inspection"},
      {"unknown state", paused,
       "apply_self_update: self-update journal carries an unknown state; preserved for inspection"},
      {"uppercase nonce reads", uppercase_nonce, "ok"},
      {"an unknown key reads", extra_key, "ok"},
  };
  fs::create_directory(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the root so evidence left by the previous case cannot satisfy this case's entry
    // check.
    for (const auto& e : fs::directory_iterator(root_)) fs::remove(e.path());
    put_text(journal_path_, c.text);
    // 1700000000 becomes the suffix of the evidence name if the text is refused.
    auto read = journal_read(posix(), layout_, 1700000000);
    EXPECT_EQ(failure_of(read), c.expected);
    // The reader never changes the journal, whether it accepts or refuses it.
    EXPECT_EQ(read_text(journal_path_), c.text);
    if (c.expected == "ok") {
      EXPECT_EQ(entries(root_), std::vector<std::string>{"self-update-journal.json"});
      continue;
    }
    const std::string evidence = journal_path_ + ".corrupt.1700000000";
    EXPECT_EQ(entries(root_),
              (std::vector<std::string>{"self-update-journal.json", "self-update-journal.json.corrupt.1700000000"}));
    EXPECT_EQ(read_text(evidence), c.text);
    // The size check pins the exact byte count, including zero bytes for the empty case and the
    // raw 0xff byte of the "not JSON" case.
    EXPECT_EQ(fs::file_size(evidence), c.text.size());
  }
}

// The evidence name depends only on the number passed: the second failure at 5 replaces "first"
// with the current bytes, and 6 makes a separate copy.
TEST_F(RecordStore, TwoFailedReadsInOneSecondShareTheirEvidence) {
  fs::create_directory(root_);
  put_text(journal_path_, "first");
  ASSERT_FALSE(journal_read(posix(), layout_, 5));
  put_text(journal_path_, "second, longer");
  ASSERT_FALSE(journal_read(posix(), layout_, 5));
  ASSERT_FALSE(journal_read(posix(), layout_, 6));
  EXPECT_EQ(read_text(journal_path_ + ".corrupt.5"), "second, longer");
  EXPECT_EQ(read_text(journal_path_ + ".corrupt.6"), "second, longer");
}

TEST_F(RecordStore, EvidenceThatCannotBeWrittenIsTheError) {
  // A non-empty directory at the evidence path makes the evidence commit fail with "Is a
  // directory".
  fs::create_directories(journal_path_ + ".corrupt.9/occupied");
  put_text(journal_path_, "{");
  // When the evidence cannot be kept, the result is an Io error that names both the corruption and
  // the failed commit, not the usual InvalidArgument refusal.
  EXPECT_EQ(failure_of(journal_read(posix(), layout_, 9)),
            "Io: self-update journal is corrupt AND preservation failed at " + journal_path_ +
                ".corrupt.9: record commit failed at " + journal_path_ + ".corrupt.9: Is a directory");
  EXPECT_EQ(read_text(journal_path_), "{");
  // Only the journal and the blocking directory remain, so the failed evidence write left no stage
  // file.
  EXPECT_EQ(entries(root_),
            (std::vector<std::string>{"self-update-journal.json", "self-update-journal.json.corrupt.9"}));
}

// What is not a plain file of a bounded size is refused before it is read.
TEST_F(RecordStore, ReadersRefuseLinksSpecialFilesAndOversizedRecords) {
  fs::create_directory(root_);
  // The link target lies outside the root and holds a valid journal, so a refusal cannot be due to
  // its content.
  put_text(tmp_ / "elsewhere", records_test::golden("self_update_journal.minimal.json"));
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
    std::string reason;
  } cases[] = {
      {"symbolic link", [&](const std::string& p) { fs::create_symlink(tmp_ / "elsewhere", p); }, "is a symbolic link"},
      {"dangling link", [&](const std::string& p) { fs::create_symlink(tmp_ / "nowhere", p); }, "is a symbolic link"},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"directory", [](const std::string& p) { fs::create_directory(p); }, "Is a directory"},
      {"one byte over the bound", [](const std::string& p) { put_text(p, std::string(kRecordReadLimit + 1, ' ')); },
       "larger than the limit of 1048576 bytes"},
  };
  // Each planted kind is tried at the path of each of the three readers, then removed with
  // remove_all so that a planted directory goes too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const struct {
      const char* file;
      std::function<std::string()> read;
      const char* what;
    } readers[] = {
        {"self-update-journal.json", [&] { return failure_of(journal_read(posix(), layout_, 1)); },
         "self-update journal"},
        {"current-generation.json", [&] { return failure_of(generation_pointer_read(posix(), layout_)); },
         "generation pointer"},
        {"self-update-recovery.json", [&] { return failure_of(recovery_metadata_read(posix(), layout_)); },
         "recovery metadata"},
    };
    for (const auto& r : readers) {
      SCOPED_TRACE(r.file);
      const std::string path = root_ + "/" + r.file;
      c.plant(path);
      // Every refusal has the form "Io: <record> read failed at <path>: <reason>"; for a directory
      // the reason is the system's own text.
      EXPECT_EQ(r.read(), fmt::format("Io: {} read failed at {}: {}", r.what, path, c.reason));
      fs::remove_all(path);
    }
  }
  // Exactly the bound still reads (and is then judged as JSON).
  put_text(journal_path_, std::string(kRecordReadLimit, ' '));
  // Exactly kRecordReadLimit bytes are read; being only spaces, they are refused as malformed JSON
  // and kept as evidence.
  EXPECT_EQ(failure_of(journal_read(posix(), layout_, 1)),
            "apply_self_update: self-update journal is malformed; preserved for inspection");
  // The target of the links is never changed by any reader.
  EXPECT_EQ(read_text(tmp_ / "elsewhere"), records_test::golden("self_update_journal.minimal.json"));
}

TEST_F(RecordStore, APointerNamesOneSlotTwiceOrTheNextSlotOverTheKnownGood) {
  const GenerationSlot source{root_ + "/installs/launcher-generations/" + kDigestB, kDigestB};
  const GenerationSlot target{root_ + "/installs/launcher-generations/" + kDigestA, kDigestA};
  // A single slot is written as both active and last known good.
  auto single = generation_pointer_write(posix(), layout_, source);
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, (GenerationPointer{1, source, source}));
  EXPECT_EQ(**generation_pointer_read(posix(), layout_), *single);

  // With two slots, the second becomes active and the first becomes last known good.
  auto both = generation_pointer_write(posix(), layout_, source, target);
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, (GenerationPointer{1, target, source}));
  EXPECT_EQ(read_text(root_ + "/current-generation.json"), generation_pointer_write_json(*both));

  // An invalid next slot fails after the first write: the file then names
  // the known good slot twice.
  const GenerationSlot other{root_ + "/other", kDigestA};
  // The first step writes "other" twice, then the empty next slot fails validation as the active
  // path, so the message names active even though it was the second argument.
  EXPECT_EQ(failure_of(generation_pointer_write(posix(), layout_, other, GenerationSlot{"", kDigestA})),
            "self_update_check: generation pointer active path must not be empty");
  EXPECT_EQ(**generation_pointer_read(posix(), layout_), (GenerationPointer{1, other, other}));
  // An invalid known good slot writes nothing.
  EXPECT_EQ(failure_of(generation_pointer_write(posix(), layout_, GenerationSlot{"/g", "G"})),
            "self_update_check: generation pointer active identity is not a digest");
  EXPECT_EQ(**generation_pointer_read(posix(), layout_), (GenerationPointer{1, other, other}));
  EXPECT_EQ(entries(root_), std::vector<std::string>{"current-generation.json"});
}

// Pointer and metadata readers check structure and schema and refuse bad records; a pointer
// without last_known_good is malformed.
TEST_F(RecordStore, PointerAndMetadataReadersValidateWhatTheyRead) {
  fs::create_directory(root_);
  const std::string slot = R"({"generation_path":"/g","build_identity":")" + kDigestA + "\"}";
  const std::string metadata = recovery_metadata_write_json(records_test::full_recovery_metadata());
  std::string bad_schema = metadata;
  bad_schema.replace(bad_schema.find("\"schema\":1"), 10, "\"schema\":3");
  const struct {
    const char* file;
    std::string text;
    std::string expected;
  } cases[] = {
      {"current-generation.json", "{",
       "self_update_check: generation pointer is malformed; installer repair is required"},
      {"current-generation.json", R"({"schema":1,"active":)" + slot + "}",
       "self_update_check: generation pointer is malformed; installer repair is required"},
      {"current-generation.json", R"({"schema":2,"active":)" + slot + R"(,"last_known_good":)" + slot + "}",
       "self_update_check: generation pointer schema must be 1, got 2"},
      {"current-generation.json", R"({"schema":1,"active":)" + slot + R"(,"last_known_good":)" + slot + "}", "ok"},
      {"self-update-recovery.json", "[]", "apply_self_update: recovery metadata is malformed"},
      {"self-update-recovery.json", bad_schema, "apply_self_update: recovery metadata schema must be 1, got 3"},
      {"self-update-recovery.json", metadata, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put_text(root_ + "/" + c.file, c.text);
    // Picks the reader from the case's file name; both records persist across cases, and each case
    // overwrites only its own file.
    const std::string got = std::string(c.file) == "current-generation.json"
                                ? failure_of(generation_pointer_read(posix(), layout_))
                                : failure_of(recovery_metadata_read(posix(), layout_));
    EXPECT_EQ(got, c.expected);
  }
  // Nothing is ever preserved for these two.
  EXPECT_EQ(entries(root_), (std::vector<std::string>{"current-generation.json", "self-update-recovery.json"}));
}

TEST_F(RecordStore, RecoveryMetadataAndTheSupervisionExportRoundTrip) {
  const RecoveryMetadata metadata = records_test::full_recovery_metadata();
  ASSERT_TRUE(recovery_metadata_write(posix(), layout_, metadata));
  EXPECT_EQ(read_text(root_ + "/self-update-recovery.json"), recovery_metadata_write_json(metadata));
  EXPECT_EQ(**recovery_metadata_read(posix(), layout_), metadata);
  RecoveryMetadata invalid = metadata;
  // An uppercase 64-character digest is refused on write, before anything is written.
  invalid.artifact_digest = std::string(64, 'A');
  EXPECT_EQ(failure_of(recovery_metadata_write(posix(), layout_, invalid)),
            "apply_self_update: recovery metadata artifact_digest is not a digest");

  // An export with no children is written with an empty array.
  ASSERT_TRUE(supervision_export_write(posix(), layout_, {1, "op-7", {}}));
  EXPECT_EQ(read_text(root_ + "/self-update-supervision.op-7.json"),
            R"({"schema":1,"operation_id":"op-7","children":[]})");
  // The largest 32-bit pid and a 19-digit nanosecond time must come out as exact decimals and read
  // back equal.
  const SupervisionExport running{
      1, "op-8", {{"tamsel", "live", "main", 4294967295u, 1700000000123456789u, "boot-5f1c"}}};
  ASSERT_TRUE(supervision_export_write(posix(), layout_, running));
  EXPECT_EQ(read_text(root_ + "/self-update-supervision.op-8.json"),
            R"({"schema":1,"operation_id":"op-8","children":[{"game":"tamsel","channel":"live","profile":"main",)"
            R"("pid":4294967295,"process_start_time_nanos":1700000000123456789,"boot_identity":"boot-5f1c"}]})");
  EXPECT_EQ(**supervision_export_read(posix(), layout_, "op-8"), running);

  // An empty operation id is refused when writing.
  EXPECT_EQ(failure_of(supervision_export_write(posix(), layout_, {1, "", {}})),
            "apply_self_update: supervision export is malformed");
  // A file that names another operation than its own name says, or is not
  // an export at all, is malformed.
  fs::copy_file(root_ + "/self-update-supervision.op-8.json", root_ + "/self-update-supervision.op-9.json");
  EXPECT_EQ(failure_of(supervision_export_read(posix(), layout_, "op-9")),
            "apply_self_update: supervision export is malformed");
  // children must be an array; an object is malformed.
  put_text(root_ + "/self-update-supervision.op-9.json", R"({"schema":1,"operation_id":"op-9","children":{}})");
  EXPECT_EQ(failure_of(supervision_export_read(posix(), layout_, "op-9")),
            "apply_self_update: supervision export is malformed");
}

TEST_F(RecordStore, SidecarsGoTogetherAndOneThatStaysDoesNotKeepTheOthers) {
  // Removal succeeds when the root is missing or holds no sidecars.
  EXPECT_TRUE(operation_sidecars_remove(posix(), layout_, "op-7"));  // no root at all
  fs::create_directory(root_);
  EXPECT_TRUE(operation_sidecars_remove(posix(), layout_, "op-7"));
  const std::vector<std::string> sidecars = {"self-update-gate.op-7.handoff.json", "self-update-gate.op-7.restart.json",
                                             "self-update-gate.op-7.finalize.json",
                                             "self-update-supervision.op-7.json"};
  // Only the exact sidecar names of op-7 go: its gate lock file, op-8's gate and the journal all
  // stay.
  const std::vector<std::string> kept = {"self-update-gate.op-7.handoff.json.lock",
                                         "self-update-gate.op-8.handoff.json", "self-update-journal.json"};
  for (const auto& name : sidecars) put_text(root_ + "/" + name, "x");
  for (const auto& name : kept) put_text(root_ + "/" + name, "x");
  ASSERT_TRUE(operation_sidecars_remove(posix(), layout_, "op-7"));
  EXPECT_EQ(entries(root_), kept);

  // A directory where the restart gate should be cannot be unlinked: the
  // other three still go and the error names it.
  for (const auto& name : sidecars) put_text(root_ + "/" + name, "x");
  // The restart gate is replaced by a directory, which cannot be unlinked like a file.
  fs::remove(root_ + "/" + sidecars[1]);
  fs::create_directory(root_ + "/" + sidecars[1]);
  // The other three sidecars are still removed, and the error names the one that stayed.
  EXPECT_EQ(failure_of(operation_sidecars_remove(posix(), layout_, "op-7")),
            "Io: operation sidecar remove failed at " + root_ + "/" + sidecars[1] + ": Is a directory");
  std::vector<std::string> left = kept;
  left.push_back(sidecars[1]);
  // entries lists names in sorted order, so the expected list is sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(entries(root_), left);
}

}  // namespace
