// Instance and process records: defaults, refusals, integer widths and the
// process identity in its two widths.
#include <gtest/gtest.h>

#include "support/read_outcome.hpp"
#include "support/record_fixtures.hpp"

namespace {

using namespace reading;
using namespace records_test;
using namespace launcher_core::instances;
namespace j = launcher_core::json;

// With just these seven keys the result equals the fixture's minimal record, and with no boot
// identity or start time there is no process identity.
TEST(InstanceRecord, MissingOptionalKeysTakeTheirDefaultsAndAreWrittenBack) {
  const InstanceRecord r =
      read_ok(instance_record_read_json,
              R"({"instance_id":"i","pid":0,"game":"","channel":"","profile":"","started_at":0,"status":"starting"})");
  EXPECT_EQ(r, minimal_instance_record());
  EXPECT_EQ(r.identity(), std::nullopt);
  // All thirteen keys, the three process keys null.
  EXPECT_EQ(instance_record_write_json(r), golden("instance_record.minimal.json"));
}

// Each missing-field error is raised at the closing brace, once the whole object is read: in
// {"status":"running","started_at":1} that brace is column 35. It names the first missing key in
// the reader's order, so instance_id comes before pid and started_at before status, whatever order
// the text has.
TEST(InstanceRecord, TheFirstMissingRequiredKeyInTableOrderIsNamed) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({})", "missing field `instance_id` at line 1 column 2"},
      {R"({"status":"running","started_at":1})", "missing field `instance_id` at line 1 column 35"},
      {R"({"instance_id":"i","game":"g","channel":"c","profile":"p","started_at":0,"status":"s"})",
       "missing field `pid` at line 1 column 86"},
      {R"({"instance_id":"i","pid":1,"game":"g","channel":"c","profile":"p","started_at":0})",
       "missing field `status` at line 1 column 81"},
      {R"({"instance_id":"i","pid":1,"game":"g","channel":"c","profile":"p"})",
       "missing field `started_at` at line 1 column 66"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ok_or_failure(instance_record_read_json(c.text)), c.message);
  }
}

// Null is accepted only for the three process keys; version_digest, version_generation and status
// refuse it with the type they expect.
TEST(InstanceRecord, NullIsNoneOnlyWhereTheTypeAdmitsIt) {
  const std::string head = R"({"instance_id":"i","pid":1,"game":"g","channel":"c","profile":"p","started_at":0,)";
  const struct {
    const char* tail;
    const char* message;
  } cases[] = {
      {R"("status":"s","version_digest":null})", "invalid type: null, expected a string at line 1 column 115"},
      {R"("status":"s","version_generation":null})", "invalid type: null, expected u64 at line 1 column 119"},
      {R"("status":null})", "invalid type: null, expected a string at line 1 column 94"},
      {R"("status":"s","boot_identity":null,"process_start_time":null,"process_start_time_nanos":null})", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(ok_or_failure(instance_record_read_json(head + c.tail)), c.message);
  }
}

// The start time here is 2^64, one past u64, and is kept in full; without a boot identity that
// half is stored but yields no identity.
TEST(InstanceRecord, OneHalfOfTheIdentityIsKeptButIsNoIdentity) {
  const std::string text = R"({"instance_id":"i","pid":1,"game":"g","channel":"c","profile":"p","started_at":0,)"
                           R"("process_start_time_nanos":18446744073709551616,"status":"s"})";
  const InstanceRecord r = read_ok(instance_record_read_json, text);
  EXPECT_EQ(r.process_start_time_nanos, k2Pow64);
  EXPECT_EQ(r.boot_identity, std::nullopt);
  EXPECT_EQ(r.identity(), std::nullopt);
  // Written back as it was read: nothing is dropped or invented.
  EXPECT_EQ(instance_record_read_json(instance_record_write_json(r)).value(), r);
}

// 128-bit start times: a plain run of digits up to 2^128 - 1.
TEST(InstanceRecord, StartTimeNanosTakesAll128Bits) {
  const std::string head = R"({"instance_id":"i","pid":1,"game":"g","channel":"c","profile":"p","started_at":0,)"
                           R"("process_start_time_nanos":)";
  // The head ends at column 108, so the value starts at 109: the 39-digit overflow is reported at
  // its last digit, 147, while -1 and 01 are reported at 110, the character after the minus sign
  // or the leading zero.
  const struct {
    const char* value;
    const char* message;
  } cases[] = {
      {"0", "ok"},
      {"340282366920938463463374607431768211455", "ok"},
      {"340282366920938463463374607431768211456", "number out of range at line 1 column 147"},
      {"-1", "number out of range at line 1 column 110"},
      {"01", "invalid number at line 1 column 110"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ok_or_failure(instance_record_read_json(head + c.value + R"(,"status":"s"})")), c.message);
  }
}

// Every unsigned 32-bit pid refuses what lies outside its width or is not
// an integer.
TEST(ProcessRecords, PidsOutsideThirtyTwoBitsFail) {
  // 4294967296 is one past the u32 range; 7e0 is read as the float 7.0 although it is whole, and a
  // quoted number is a string. Only the message is compared, without position, and both readers
  // must give the same one.
  const struct {
    const char* value;
    const char* message;
  } values[] = {
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"7.0", "invalid type: floating point `7.0`, expected u32"},
      {"7e0", "invalid type: floating point `7.0`, expected u32"},
      {"\"7\"", "invalid type: string \"7\", expected u32"},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.value);
    auto instance =
        instance_record_read_json(std::string(R"({"instance_id":"i","pid":)") + v.value +
                                  R"(,"game":"g","channel":"c","profile":"p","started_at":0,"status":"s"})");
    // ASSERT ends the case on an unexpected success before error() is read.
    ASSERT_FALSE(instance.has_value());
    EXPECT_EQ(instance.error().message, v.message);
    auto monitor = monitor_record_read_json(std::string(R"({"monitor_pid":)") + v.value +
                                            R"(,"monitor_start_nanos":1,"monitor_boot_id":"b"})");
    ASSERT_FALSE(monitor.has_value());
    EXPECT_EQ(monitor.error().message, v.message);
  }
}

// Here the value starts at column 40, so -1 fails at 41 and the 39-digit overflow at its last
// digit, 78, as in the instance record.
TEST(MonitorRecord, StartNanosIsUnsignedAndUpTo128Bits) {
  const struct {
    const char* value;
    const char* message;
  } cases[] = {
      {"-1", "number out of range at line 1 column 41"},
      {"340282366920938463463374607431768211456", "number out of range at line 1 column 78"},
      {"340282366920938463463374607431768211455", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ok_or_failure(monitor_record_read_json(std::string(R"({"monitor_pid":1,"monitor_start_nanos":)") +
                                                     c.value + R"(,"monitor_boot_id":"b"})")),
              c.message);
  }
  const MonitorRecord m = full_monitor_record();
  // The full fixture carries the largest start time, and its identity pairs that with the boot id.
  EXPECT_EQ(m.identity(), (ProcessIdentity{kU128Max, "boot-5f1c"}));
}

// The object lacks exit_path; the array form must hold all five values in order, so four are
// refused.
TEST(MonitorSpec, EveryPathIsRequired) {
  EXPECT_EQ(ok_or_failure(
                monitor_spec_read_json(R"({"instance_id":"i","log_dir":"/l","tail_path":"/t","monitor_path":"/m"})")),
            "missing field `exit_path` at line 1 column 71");
  EXPECT_EQ(ok_or_failure(monitor_spec_read_json(R"(["i","/l","/t","/e"])")),
            "invalid length 4, expected struct MonitorSpec with 5 elements at line 1 column 20");
}

TEST(AckPayload, ThreeKeysAreNotAnAcknowledgementFourPositionalStringsAre) {
  EXPECT_EQ(ok_or_failure(ack_payload_read_json(R"({"game":"quon","channel":"beta","version":"1.2.3"})")),
            "missing field `nonce` at line 1 column 50");
  // The four-element array, ending in the fixture nonce, reads to the full fixture payload.
  EXPECT_EQ(read_ok(ack_payload_read_json, R"(["quon","beta","1.2.3",")" + kNonce + "\"]"), full_ack_payload());
  EXPECT_EQ(ok_or_failure(ack_payload_read_json(R"(["quon","beta","1.2.3"])")),
            "invalid length 3, expected struct AckPayload with 4 elements at line 1 column 23");
}

// Variant names match case-sensitively, so Pending is refused; an activation may also be given as
// a two-element array.
TEST(OwnerActivationJournal, StatusIsOneOfTwoWords) {
  EXPECT_EQ(ok_or_failure(
                owner_activation_journal_read_json(R"({"schema":1,"activations":[{"id":"a","status":"Pending"}]})")),
            "unknown variant `Pending`, expected `pending` or `committed` at line 1 column 55");
  const auto journal = read_ok(owner_activation_journal_read_json, R"({"schema":1,"activations":[["a","pending"]]})");
  EXPECT_EQ(journal.activations.at(0).status, OwnerActivationStatus::pending);
}

// The self-update journal keeps identities in 64 bits, read in place.
TEST(ChildProcessIdentity, ReadInPlaceLeavesTheRestOfTheDocument) {
  // After a read the reader stops just past the identity: ,"next":1} leaves 10 bytes and ] leaves
  // 1. Here 2^64 does not fit u64 and is read as a float, unlike the 128-bit start time of the
  // instance record.
  const struct {
    const char* text;
    const char* outcome;
    std::size_t left;  // bytes left unread after a successful read
  } cases[] = {
      {R"({"process_start_time_nanos":18446744073709551615,"boot_identity":"b"},"next":1})", "ok", 10},
      {R"([5,"b"]])", "ok", 1},
      {R"({"boot_identity":"b","process_start_time_nanos":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 68", 0},
      {R"({"process_start_time_nanos":-1,"boot_identity":"b"})",
       "invalid value: integer `-1`, expected u64 at line 1 column 30", 0},
      {R"({"process_start_time_nanos":1})", "missing field `boot_identity` at line 1 column 30", 0},
      {R"([5])", "invalid length 1, expected struct ChildProcessIdentity with 2 elements at line 1 column 3", 0},
      {R"(null)", "invalid type: null, expected struct ChildProcessIdentity at line 1 column 4", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    j::TextReader reader(c.text);
    // The identity is read from a TextReader the caller keeps, so its offset shows where the next
    // value begins.
    auto r = child_process_identity_read_json(reader);
    EXPECT_EQ(ok_or_failure(r), c.outcome);
    if (r) {
      // Offsets after a failed read are not checked.
      EXPECT_EQ(reader.text().size() - reader.offset(), c.left);
    }
  }
}

TEST(ChildProcessIdentity, NullReadsAsNoneAnythingElseAsAnIdentity) {
  // In " null ," the leading space is skipped and null ends at offset 5, leaving " ," for the
  // caller.
  j::TextReader none(" null ,");
  auto absent = deserialize_option_child_process_identity(none);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, std::nullopt);
  EXPECT_EQ(none.offset(), 5u);

  j::TextReader some(R"({"process_start_time_nanos":7,"boot_identity":"b"})");
  auto present = deserialize_option_child_process_identity(some);
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(*present, (ProcessIdentity{7, "b"}));

  // nul is cut short, so it is an end-of-input error rather than a null.
  j::TextReader wrong(R"(nul)");
  EXPECT_EQ(ok_or_failure(deserialize_option_child_process_identity(wrong)),
            "EOF while parsing a value at line 1 column 3");
}

}  // namespace
