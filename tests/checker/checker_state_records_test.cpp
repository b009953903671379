// The update checker's state: defaults, entries in byte order of their
// keys, refusals and the float form of the rollout roll.
#include <gtest/gtest.h>

#include <limits>

#include "support/read_outcome.hpp"
#include "support/record_fixtures.hpp"

namespace {

using namespace reading;
using namespace records_test;
using namespace launcher_core::checker;

// Each case is read and then written back, and the whole written text is compared, so defaults,
// key order and number form are all checked at once. In every case here the output has schema,
// machine_roll and a channels map (empty when absent), and each channel gets 0 for its three times
// and "up_to_date" as its verdict when they are missing. The array form [1,0.25] is read by
// position as schema and roll.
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
  // SCOPED_TRACE puts the input text into any failure message, so a failing case can be told apart
  // from the others in the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The roll is written back in the form it was read in these cases (0 becomes 0.0, while 1e-6
    // and 0.00001 stay as they are). A null candidate_digest is dropped from the written entry
    // rather than written as null.
    EXPECT_EQ(checker_state_write_json(read_ok(checker_state_read_json, c.text)), c.written);
  }
}

// Each message ends with the line and column where reading stopped. For {"schema":1} that is
// column 12, the closing brace, where the missing machine_roll is noticed. A null rollout_verdict
// is refused, though a null candidate_digest is accepted in the test above.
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
    // ok_or_failure turns the read result into the failure text that is compared here.
    EXPECT_EQ(ok_or_failure(checker_state_read_json(c.text)), c.message);
  }
}

// A roll that is not finite is written null, which no reader takes back.
TEST(CheckerState, ANonFiniteRollIsWrittenNullAndRefusedOnRead) {
  // A default state with only its roll replaced, so channels is empty and schema takes its
  // default, 1 in the written text.
  CheckerState s;
  s.machine_roll = std::numeric_limits<double>::quiet_NaN();
  const std::string bytes = checker_state_write_json(s);
  EXPECT_EQ(bytes, R"({"schema":1,"machine_roll":null,"channels":{}})");
  // Column 31 is the last letter of null: the 27 characters of {"schema":1,"machine_roll": are
  // followed by columns 28 to 31.
  EXPECT_EQ(ok_or_failure(checker_state_read_json(bytes)), "invalid type: null, expected f64 at line 1 column 31");
}

}  // namespace
