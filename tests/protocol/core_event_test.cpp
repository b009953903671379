/*
 * Checks the launcher's core event JSON contract from both sides: the writer's exact text for each
 * CoreEvent variant inside the sequenced envelope, and the reader's acceptance of the same events
 * in other key orders and array forms. One shared table, with one event per variant, drives both
 * the writer test and the round-trip test, so its row order must follow the variant indices.
 * Reader tests compare exact error messages, line and column included, so renaming a field,
 * rewording an error or changing the envelope prefix shifts many expectations at once. Float
 * percent values get their own tests for written text, exact bit round trips and out-of-range
 * input.
 */
#include "protocol/core_event.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/read_outcome.hpp"

namespace launcher_core::protocol {
namespace {

using reading::failure;
using reading::Outcome;
using reading::read_outcome;
using reading::value;
using Ev = CoreEvent;

// Fixed epoch used by line_of and by the round-trip forms. Its text appears verbatim in the
// expected lines, so changing it means changing those literals too.
constexpr std::string_view kEpoch = "0b6c1f3e-5a2d-4c7e-9f10-3d8e2a6b4c51";

// Wraps the event in a SequencedEvent carrying kEpoch and the given sequence, and returns the
// whole envelope line as the writer produces it.
std::string line_of(std::uint64_t sequence, CoreEvent event) {
  std::string out;
  serialize_sequenced_event_json(SequencedEvent{std::string(kEpoch), sequence, std::move(event)}, out);
  return out;
}

// Writes a bare CoreEvent with no envelope, which is the form the every_event table holds.
std::string event_text(const CoreEvent& event) {
  std::string out;
  serialize_core_event_json(event, out);
  return out;
}

// Envelope keys come out in the order epoch, sequence, event. Absent optionals such as
// operation_id and the overall byte counts are left out, and the whole-number percent 50 is
// written as 50.0.
TEST(EventWriter, WritesTheDocumentedLines) {
  EXPECT_EQ(line_of(7, Ev::Heartbeat{}),
            R"({"epoch":"0b6c1f3e-5a2d-4c7e-9f10-3d8e2a6b4c51","sequence":7,"event":{"type":"Heartbeat"}})");
  EXPECT_EQ(
      line_of(12, Ev::DownloadProgress{std::nullopt, "tamsel", "live", 256, 512, 50.0f, std::nullopt, std::nullopt}),
      R"({"epoch":"0b6c1f3e-5a2d-4c7e-9f10-3d8e2a6b4c51","sequence":12,"event":{"type":"DownloadProgress","data":{"game":"tamsel","channel":"live","bytes_downloaded":256,"total_bytes":512,"percent":50.0}}})");
  EXPECT_EQ(
      line_of(13, Ev::SubscriptionGap{3, 9}),
      R"({"epoch":"0b6c1f3e-5a2d-4c7e-9f10-3d8e2a6b4c51","sequence":13,"event":{"type":"SubscriptionGap","data":{"from_sequence":3,"to_sequence":9}}})");
}

// One event of each variant as the writer puts it out.
std::vector<std::pair<CoreEvent, std::string>> every_event() {
  // Row order must match the variant indices, because the writer test checks kind() against each
  // position. Most records drop absent optionals, but InstanceStopped writes exit_code as null.
  // SubscriptionGap with from above to is written as given, unchecked. The release_sequence row
  // uses the largest u64 value to show it is written in full.
  return {
      {Ev::InstanceStarted{"i1", "tamsel", "live", "default", 512},
       R"({"type":"InstanceStarted","data":{"instance_id":"i1","game":"tamsel","channel":"live","profile":"default","pid":512}})"},
      {Ev::InstanceStopped{"i1", std::nullopt},
       R"({"type":"InstanceStopped","data":{"instance_id":"i1","exit_code":null}})"},
      {Ev::InstanceCrashed{"i1", -1073741819, "line 1\r\nline 2"},
       R"({"type":"InstanceCrashed","data":{"instance_id":"i1","exit_code":-1073741819,"log_tail":"line 1\r\nline 2"}})"},
      {Ev::DownloadProgress{"op", "quon", "beta", 1, 3, 33.333332f, 10, 20},
       R"({"type":"DownloadProgress","data":{"operation_id":"op","game":"quon","channel":"beta","bytes_downloaded":1,"total_bytes":3,"percent":33.333332,"overall_bytes_downloaded":10,"overall_total_bytes":20}})"},
      {Ev::UpdateAvailable{"tamsel", "live", "ab12", 18446744073709551615u},
       R"({"type":"UpdateAvailable","data":{"game":"tamsel","channel":"live","candidate_digest":"ab12","release_sequence":18446744073709551615}})"},
      {Ev::UpdateInstalled{std::nullopt, "tamsel", "live", "1.2.0", std::nullopt},
       R"({"type":"UpdateInstalled","data":{"game":"tamsel","channel":"live","version":"1.2.0"}})"},
      {Ev::VerificationMismatch{"op", "tamsel", "live", "a.jar", "x", "y"},
       R"({"type":"VerificationMismatch","data":{"operation_id":"op","game":"tamsel","channel":"live","artifact":"a.jar","expected":"x","found":"y"}})"},
      {Ev::NewsUpdated{"quon", 3}, R"({"type":"NewsUpdated","data":{"game":"quon","count":3}})"},
      {Ev::SettingsChanged{{}}, R"({"type":"SettingsChanged","data":{"updated_keys":[]}})"},
      {Ev::SelfUpdateStatus{"probing"}, R"({"type":"SelfUpdateStatus","data":{"state":"probing"}})"},
      {Ev::ReconciliationComplete{2},
       R"({"type":"ReconciliationComplete","data":{"surviving_children_reconciled":2}})"},
      {Ev::LockLost{"gone"}, R"({"type":"LockLost","data":{"reason":"gone"}})"},
      {Ev::SubscriptionGap{9, 3}, R"({"type":"SubscriptionGap","data":{"from_sequence":9,"to_sequence":3}})"},
      {Ev::Heartbeat{}, R"({"type":"Heartbeat"})"},
  };
}

// The size check against CoreEvent::kVariants fails first when a variant has no row, and the
// kind() check catches a row out of order. The two extra cases cover a set UpdateInstalled
// generation and a non-empty updated_keys list, which keeps its given order.
TEST(EventWriter, WritesEveryVariantInFieldOrder) {
  const auto events = every_event();
  ASSERT_EQ(events.size(), CoreEvent::kVariants);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(events[i].first.kind()), i);
    EXPECT_EQ(event_text(events[i].first), events[i].second);
  }
  EXPECT_EQ(event_text(Ev::UpdateInstalled{std::nullopt, "g", "c", "v", 4}),
            R"({"type":"UpdateInstalled","data":{"game":"g","channel":"c","version":"v","generation":4}})");
  EXPECT_EQ(event_text(Ev::SettingsChanged{{"poll_minutes", "per_game"}}),
            R"({"type":"SettingsChanged","data":{"updated_keys":["poll_minutes","per_game"]}})");
}

// Each variant read back from the writer's order, with "data" before
// "type", and as [type, data].
TEST(EventReader, EveryVariantRoundTripsInEachForm) {
  for (const auto& [event, text] : every_event()) {
    // Each writer line is parsed into a tree to pull out its type and data text, from which the
    // other two forms are built. Heartbeat has no data key, so data_text becomes null, giving
    // ["Heartbeat",null] in the array form.
    const json::Value tree = *json::from_text<json::Value>(text);
    const std::string type = json::to_text(*tree.find("type"));
    const json::Value* data = tree.find("data");
    const std::string data_text = data ? json::to_text(*data) : "null";
    // Three spellings of one line: the writer's own, an object form with every key order reversed,
    // and one where both the envelope and the event are arrays. Each must read back to the same
    // event, with sequence 1 and kEpoch.
    const std::string forms[] = {
        line_of(1, event),
        R"({"event":{"data":)" + data_text + R"(,"type":)" + type + R"(},"sequence":1,"epoch":")" +
            std::string(kEpoch) + R"("})",
        R"([")" + std::string(kEpoch) + R"(",1,[)" + type + "," + data_text + "]]",
    };
    for (const auto& line : forms) {
      auto back = deserialize_sequenced_event(line);
      ASSERT_TRUE(back.has_value()) << line << ": " << back.error().display();
      EXPECT_EQ(back->event, event) << line;
      EXPECT_EQ(back->sequence, 1u);
      EXPECT_EQ(back->epoch, kEpoch);
    }
  }
}

// Expected message for an unrecognised tag. It lists all fourteen variant names in declaration
// order and ends with the caller's position suffix, so adding or renaming a variant changes this
// text.
std::string unknown_event(std::string_view name, std::string_view where) {
  return "unknown variant `" + std::string(name) +
         "`, expected one of `InstanceStarted`, `InstanceStopped`, `InstanceCrashed`, `DownloadProgress`, "
         "`UpdateAvailable`, `UpdateInstalled`, `VerificationMismatch`, `NewsUpdated`, `SettingsChanged`, "
         "`SelfUpdateStatus`, `ReconciliationComplete`, `LockLost`, `SubscriptionGap`, `Heartbeat`" +
         std::string(where);
}

// `event` inside an envelope line; positions count from the line start.
std::string with_event(std::string_view event) {
  // The prefix before the event is 35 characters, so the event's first character sits at column
  // 36. That is why with_event("5") is refused at column 36 and with_event("[]") at column 37,
  // just after the closing bracket.
  return R"({"epoch":"e1","sequence":3,"event":)" + std::string(event) + "}";
}

// Each case expects either a value, given as the canonical line the input must read as, or the
// exact failure message with its position.
TEST(EventReader, EachLineGivesItsExactOutcome) {
  const std::string heartbeat = R"({"epoch":"e1","sequence":3,"event":{"type":"Heartbeat"}})";
  const std::string started =
      R"({"epoch":"e1","sequence":3,"event":{"type":"InstanceStarted","data":{"instance_id":"i1","game":"tamsel","channel":"live","profile":"default","pid":512}}})";
  // The Heartbeat cases fix the forms the reader takes for a unit variant: data absent or null,
  // data placed before type, the tag written as a one-key object, the event as a two-element
  // array, and the envelope as a three-element array. A data value of {} is refused, as is an
  // event array of any other length.
  const struct {
    std::string line;
    Outcome expected;
  } cases[] = {
      {heartbeat, value(heartbeat)},
      {with_event(R"({"type":"Heartbeat","data":null})"), value(heartbeat)},
      {R"({"event":{"data":null,"type":"Heartbeat"},"sequence":3,"epoch":"e1"})", value(heartbeat)},
      {with_event(R"({"type":{"Heartbeat":null}})"), value(heartbeat)},
      {with_event(R"(["Heartbeat",null])"), value(heartbeat)},
      {R"(["e1",3,{"type":"Heartbeat"}])", value(heartbeat)},
      {with_event(R"({"type":"Heartbeat","data":{}})"),
       failure("invalid type: map, expected unit variant CoreEvent::Heartbeat at line 1 column 62")},
      {with_event(R"({"data":{},"type":"Heartbeat"})"),
       failure("invalid type: map, expected unit variant CoreEvent::Heartbeat at line 1 column 64")},
      {with_event(R"(["Heartbeat"])"),
       failure("invalid length 1, expected adjacently tagged enum CoreEvent at line 1 column 48")},
      {with_event("[]"), failure("invalid length 0, expected adjacently tagged enum CoreEvent at line 1 column 37")},
      {with_event(R"(["Heartbeat",null,1])"), failure("trailing characters at line 1 column 54")},
      {with_event(R"([5,null])"),
       failure("invalid type: integer `5`, expected variant identifier at line 1 column 37")},
      {with_event("5"),
       failure("invalid type: integer `5`, expected adjacently tagged enum CoreEvent at line 1 column 36")},
      {with_event(
           R"({"data":{"instance_id":"i1","game":"tamsel","channel":"live","profile":"default","pid":512},"type":"InstanceStarted"})"),
       value(started)},
      {with_event(
           R"({"a":[{}],"type":"InstanceStarted","b":{"c":1},"data":{"x":{"pid":"no"},"instance_id":"i1","game":"tamsel","channel":"live","profile":"default","pid":512},"d":null})"),
       value(started)},
      {with_event(R"({"type":"InstanceStarted"})"), failure("missing field `data` at line 1 column 61")},
      {with_event(R"({"data":{}})"), failure("missing field `type` at line 1 column 46")},
      {with_event("{}"), failure("missing field `type` at line 1 column 37")},
      {with_event(R"({"type":"Heartbeat","type":"Heartbeat"})"), failure("duplicate field `type` at line 1 column 61")},
      {with_event(R"({"data":null,"data":null,"type":"Heartbeat"})"),
       failure("duplicate field `data` at line 1 column 54")},
      {with_event(R"({"type":"Heartbeat","data":null,"data":null})"),
       failure("duplicate field `data` at line 1 column 73")},
      {with_event(R"({"type":"Nope"})"), failure(unknown_event("Nope", " at line 1 column 49"))},
      {with_event(R"({"data":{"a":tru},"type":"Nope"})"), failure("expected ident at line 1 column 52")},
      {with_event(R"({"type":"heartbeat"})"), failure(unknown_event("heartbeat", " at line 1 column 54"))},
      {with_event(R"({"type":5})"), failure("expected value at line 1 column 44")},
      {with_event(R"({"type":null})"), failure("expected value at line 1 column 44")},
      // Field values.
      {with_event(
           R"({"type":"InstanceStarted","data":{"instance_id":"i","game":"g","channel":"c","profile":"p","pid":4294967296}})"),
       failure("invalid value: integer `4294967296`, expected u32 at line 1 column 142")},
      {with_event(
           R"({"type":"InstanceStarted","data":{"instance_id":"i","game":"g","channel":"c","profile":"p","pid":-1}})"),
       failure("invalid value: integer `-1`, expected u32 at line 1 column 134")},
      {with_event(
           R"({"type":"InstanceStarted","data":{"instance_id":"i","game":"g","channel":"c","profile":"p","pid":42.0}})"),
       failure("invalid type: floating point `42.0`, expected u32 at line 1 column 136")},
      {with_event(R"({"type":"InstanceStopped","data":{"instance_id":"i"}})"),
       value(with_event(R"({"type":"InstanceStopped","data":{"instance_id":"i","exit_code":null}})"))},
      {with_event(R"({"type":"InstanceStopped","data":{"instance_id":"i","exit_code":2147483648}})"),
       failure("invalid value: integer `2147483648`, expected i32 at line 1 column 109")},
      {with_event(R"({"type":"InstanceStopped","data":{"instance_id":"i","exit_code":null,"exit_code":1}})"),
       failure("duplicate field `exit_code` at line 1 column 115")},
      {with_event(
           R"({"type":"DownloadProgress","data":{"game":"g","channel":"c","bytes_downloaded":1,"total_bytes":2,"percent":50}})"),
       value(with_event(
           R"({"type":"DownloadProgress","data":{"game":"g","channel":"c","bytes_downloaded":1,"total_bytes":2,"percent":50.0}})"))},
      {with_event(
           R"({"type":"DownloadProgress","data":{"game":"g","channel":"c","bytes_downloaded":1,"total_bytes":2,"percent":null}})"),
       failure("invalid type: null, expected f32 at line 1 column 146")},
      {with_event(
           R"({"type":"DownloadProgress","data":{"game":"g","channel":"c","bytes_downloaded":1,"total_bytes":2,"percent":-3.5e38}})"),
       // Beyond the float range: infinite, which the writer writes as null.
       value(with_event(
           R"({"type":"DownloadProgress","data":{"game":"g","channel":"c","bytes_downloaded":1,"total_bytes":2,"percent":null}})"))},
      {with_event(
           R"({"type":"DownloadProgress","data":{"game":"g","channel":"c","bytes_downloaded":1,"total_bytes":2}})"),
       failure("missing field `percent` at line 1 column 132")},
      {with_event(R"({"type":"DownloadProgress","data":{"game":"g","bytes_downloaded":1,"total_bytes":2}})"),
       failure("missing field `channel` at line 1 column 118")},
      {with_event(
           R"({"type":"UpdateAvailable","data":{"game":"g","channel":"c","candidate_digest":"d","release_sequence":18446744073709551616}})"),
       failure("invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 156")},
      {with_event(
           R"({"type":"UpdateAvailable","data":{"game":"g","channel":"c","candidate_digest":"d","release_sequence":5.0}})"),
       failure("invalid type: floating point `5.0`, expected u64 at line 1 column 139")},
      {with_event(
           R"({"type":"UpdateAvailable","data":{"game":"g","channel":"c","candidate_digest":"d","release_sequence":-1}})"),
       failure("invalid value: integer `-1`, expected u64 at line 1 column 138")},
      {with_event(
           R"({"type":"UpdateInstalled","data":{"operation_id":null,"game":"g","channel":"c","version":"v","generation":null}})"),
       value(with_event(R"({"type":"UpdateInstalled","data":{"game":"g","channel":"c","version":"v"}})"))},
      {with_event(R"({"type":"UpdateInstalled","data":{}})"), failure("missing field `game` at line 1 column 70")},
      {with_event(R"({"type":"SettingsChanged","data":{"updated_keys":["a",1]}})"),
       failure("invalid type: integer `1`, expected a string at line 1 column 90")},
      {with_event(R"({"type":"NewsUpdated","data":{"game":"g","count":-1}})"),
       failure("invalid value: integer `-1`, expected usize at line 1 column 86")},
      {with_event(R"({"type":"InstanceStopped","data":["i1",0]})"),
       failure("invalid type: sequence, expected struct variant CoreEvent::InstanceStopped at line 1 column 68")},
      {with_event(R"({"data":["i1",0],"type":"InstanceStopped"})"),
       failure("invalid type: sequence, expected struct variant CoreEvent::InstanceStopped at line 1 column 76")},
      // Held data is checked after the tag and reports the place after it.
      {with_event(R"({"data":{"game":"g","count":-1},"type":"NewsUpdated"})"),
       failure("invalid value: integer `-1`, expected usize at line 1 column 87")},
      {with_event(R"({"data":{"game":"g","count":1e400},"type":"NewsUpdated"})"),
       failure("number out of range at line 1 column 68")},
      // The envelope.
      {R"(["e1",3])", failure("invalid length 2, expected struct SequencedEvent with 3 elements at line 1 column 8")},
      {R"(["e1",3,{"type":"Heartbeat"},4])", failure("trailing characters at line 1 column 30")},
      {R"({"epoch":"e1","sequence":1.5,"event":{"type":"Heartbeat"}})",
       failure("invalid type: floating point `1.5`, expected u64 at line 1 column 28")},
      {R"({"sequence":3,"event":{"type":"Heartbeat"}})", failure("missing field `epoch` at line 1 column 43")},
      {R"({"epoch":"e1","epoch":"e2"})", failure("duplicate field `epoch` at line 1 column 21")},
      {heartbeat + " x", failure("trailing characters at line 1 column 58")},
      {heartbeat + "\r\n", value(heartbeat)},
      {"null", failure("invalid type: null, expected struct SequencedEvent at line 1 column 4")},
  };
  // Further rules the table fixes. Unknown keys beside type and data are skipped, even inside
  // data. A repeated key fails at its second occurrence, and the tag is matched case-sensitively.
  // Malformed data fails as a syntax error even when the tag is unknown. Integers are
  // range-checked per field type; a whole-valued decimal such as 42.0 is refused for an integer
  // field, while 50 is accepted for the float percent. An integer one past the u64 range is taken
  // as floating point. A trailing CRLF is allowed, but any other trailing text is not.
  for (const auto& c : cases) EXPECT_EQ(read_outcome<SequencedEvent>(c.line), c.expected) << c.line;
}

// The f32 writer gives the shortest digits that read back, adds .0 to whole numbers, keeps the
// sign of negative zero, and writes NaN and infinity as null. In these samples plain notation
// holds from 0.000002 up to 1e12, and exponent form, with an explicit + for large values, appears
// at 1e13 and 1e-7 and beyond.
TEST(EventPercent, WrittenWithTheEventFloatRules) {
  const struct {
    float value;
    std::string_view text;
  } cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {50.0f, "50.0"},
      {100.0f, "100.0"},
      {12.5f, "12.5"},
      {0.000002f, "0.000002"},
      {1e-7f, "1e-7"},
      {9.5e-8f, "9.5e-8"},
      {1e13f, "1e+13"},
      {1e12f, "1000000000000.0"},
      {2.5e15f, "2.5e+15"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {-7.25f, "-7.25"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      // Its shortest digits, 7.038531e-26, would read back as a neighbour
      // once widened to a double.
      {7.038531e-26f, "7.0385307e-26"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  // Each value goes through a fresh TextWriter on an empty string, so the output is exactly that
  // one number.
  for (const auto& c : cases) {
    std::string out;
    json::TextWriter(out).f32(c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

// A zero total counts as complete, 100 percent, whatever has been done, so the division never sees
// zero. The largest done over a total of 1 still gives a finite float. For 1/3 the owner's
// computation yields 33.333336.
TEST(EventPercent, OwnersPercentIsAlwaysFinite) {
  const struct {
    std::uint64_t done, total;
    float percent;
  } cases[] = {
      {0, 0, 100.0f},
      {5, 0, 100.0f},
      {256, 512, 50.0f},
      {1, 3, 33.333336f},
      {UINT64_MAX, 1, static_cast<float>(UINT64_MAX) * 100.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
    EXPECT_TRUE(std::isfinite(download_percent(c.done, c.total)));
  }
}

// Whatever finite percent is written is read back as the same float, bit
// for bit; a percent that is not finite is written null and refused.
TEST(EventPercent, WriterAndReaderAgreeOnFiniteValues) {
  // Writes a DownloadProgress with the given percent and reads it back as a CoreEvent; a failed
  // read gives nullopt. The get_if result is used directly because the written event is always
  // that variant.
  auto round_trip = [](float v) -> std::optional<float> {
    std::string text;
    serialize_core_event_json(Ev::DownloadProgress{std::nullopt, "g", "c", 0, 0, v, std::nullopt, std::nullopt}, text);
    auto back = json::from_text<CoreEvent>(text);
    if (!back) return std::nullopt;
    return back->get_if<Ev::DownloadProgress>()->percent;
  };
  std::vector<float> samples = {0.0f,
                                -0.0f,
                                std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::denorm_min(),
                                7.038531e-26f};
  // 0x7F800000 is the bit pattern of positive infinity, so this loop steps through the positive
  // finite floats from zero, subnormals included. It takes 21,391 patterns and also the negation
  // of each.
  for (std::uint32_t bits = 0; bits < 0x7F800000u; bits += 100003u) {
    samples.push_back(std::bit_cast<float>(bits));
    samples.push_back(-std::bit_cast<float>(bits));
  }
  for (float v : samples) {
    auto back = round_trip(v);
    ASSERT_TRUE(back.has_value()) << v;
    // Comparing bits rather than floats tells -0.0 apart from 0.0 and catches a value that reads
    // back as a neighbouring float.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(v)) << v;
  }
  // A value that is not finite is written as null, which the reader refuses for percent, so
  // nothing comes back.
  EXPECT_FALSE(round_trip(std::numeric_limits<float>::quiet_NaN()).has_value());
  EXPECT_FALSE(round_trip(-std::numeric_limits<float>::infinity()).has_value());
}

TEST(EventPercent, ReaderTakesNumbersBeyondTheFloatRangeAsInfinite) {
  const struct {
    std::string_view number;
    Outcome expected;
  } cases[] = {
      {"3.4028235e38", value("3.4028235e+38")},
      // The halfway point between the largest float and 2^128, and the
      // double just below it.
      {"3.4028235677973362e38", value("3.4028235e+38")},
      // Infinite from there on; an infinity is written as null.
      {"3.4028235677973366e38", value("null")},
      {"-1e39", value("null")},
      {"1e-50", value("0.0")},
      {"7", value("7.0")},
  };
  for (const auto& c : cases) {
    // Reads a DownloadProgress straight from its data object, then rewrites the percent with the
    // f32 writer, so each expectation is the number's written text.
    const std::string text =
        R"({"game":"g","channel":"c","bytes_downloaded":0,"total_bytes":0,"percent":)" + std::string(c.number) + "}";
    auto percent = [](const Ev::DownloadProgress& e) {
      std::string s;
      json::TextWriter(s).f32(e.percent);
      return s;
    };
    EXPECT_EQ(reading::outcome(json::from_text<Ev::DownloadProgress>(text), percent), c.expected) << c.number;
  }
}

}  // namespace
}  // namespace launcher_core::protocol
