/*
 * Checks the IPC envelopes and frames against exact JSON text. Writers must give compact objects
 * with keys in member order. Readers must give a record that, written back, equals an expected
 * line, or else fail with a precise message ending in a line and column. GameCount, with its
 * json_record table, serves as a real command payload so the generic response reader can be tried
 * with a concrete type. The `written` helper runs any writer into a fresh string. The case tables
 * are compared through `shown`, which turns a read outcome into the written-back value or the
 * failure text.
 */
#include "protocol/envelopes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record_codec.hpp"
#include "protocol/activation_proof.hpp"
#include "protocol/frames.hpp"
#include "support/read_outcome.hpp"

namespace launcher_core::protocol {
namespace {

using reading::shown;

// A payload record as the command contracts describe theirs.
struct GameCount {
  // A required member: a payload object without `games` fails to read, as the `"data":{}` response
  // case shows.
  std::vector<std::string> games;
  // Zero-initialised, so a default-built GameCount has a defined value under the defaulted
  // equality.
  std::uint32_t count = 0;
  // Member-by-member equality over games, then count.
  friend bool operator==(const GameCount&, const GameCount&) = default;
};

// clang-format off
constexpr auto json_record(json::Tag<GameCount>) {
  // The order of fields here is the order the writer emits, whatever the input order. Reading
  // {"count":2,"games":[...]} writes back `games` first. The record name given here appears in
  // failures such as "expected struct GameCount".
  return json::record<GameCount>("GameCount", json::field("games", &GameCount::games),
                                 json::field("count", &GameCount::count));
}
// clang-format on

template <class T>
std::string written(void (*write)(const T&, std::string&), const T& value) {
  // Starting from an empty string makes the result exactly what `write` put out, so it can be
  // compared with a whole expected line.
  std::string out;
  write(value, out);
  return out;
}

// Each writer gives one object with no spaces and keys in member order, not alphabetical order
// (pid comes before boot_identity). In the shutdown request, a real newline in the nonce comes out
// as the two-character JSON escape and the pid as a bare number.
TEST(Frames, WritersPutOutCompactObjectsInTableOrder) {
  EXPECT_EQ(written(&serialize_handshake_hello_json, HandshakeHello{"hs1", "00ff"}),
            R"({"handshake":"hs1","nonce":"00ff"})");
  EXPECT_EQ(written(&serialize_handshake_proof_json, HandshakeProof{"hs1", "ab"}),
            R"({"handshake":"hs1","proof":"ab"})");
  EXPECT_EQ(written(&serialize_cooperative_shutdown_request_json,
                    CooperativeShutdownRequest{"cooperative_shutdown_v1", 4242, "boot-1", "n\n1"}),
            R"({"protocol":"cooperative_shutdown_v1","pid":4242,"boot_identity":"boot-1","nonce":"n\n1"})");
}

// The pid must fit an unsigned 32-bit integer: 4294967295, the largest u32, is accepted and
// 4294967296 is refused, as are negative and fractional numbers. Each failure points at the last
// character of the offending value: `-1` spans columns 23 to 24, so the error says column 24.
TEST(Frames, CooperativeShutdownReaderChecksThePidWidth) {
  // The accepted inputs cover an unknown member (`x`), reordered keys and the four-element array
  // form. The written-back line puts the keys back in member order and drops the unknown member.
  const struct {
    std::string line;
    std::string expected;  // the record written back, or the failure
  } cases[] = {
      {R"({"nonce":"n","pid":4294967295,"boot_identity":"b","protocol":"p","x":[]})",
       R"({"protocol":"p","pid":4294967295,"boot_identity":"b","nonce":"n"})"},
      {R"(["p",7,"b","n"])", R"({"protocol":"p","pid":7,"boot_identity":"b","nonce":"n"})"},
      {R"({"protocol":"p","pid":-1,"boot_identity":"b","nonce":"n"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {R"({"protocol":"p","pid":4294967296,"boot_identity":"b","nonce":"n"})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {R"({"protocol":"p","pid":1.0,"boot_identity":"b","nonce":"n"})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 25"},
      {R"(["p",1,"b"])",
       "invalid length 3, expected struct CooperativeShutdownRequest with 4 elements at line 1 column 11"},
      {R"({"protocol":"p"})", "missing field `pid` at line 1 column 16"},
  };
  // A short array fails on its length at the closing bracket (column 11). An object holding only
  // `protocol` fails naming `pid`, the first missing member in order, at the closing brace (column
  // 16).
  for (const auto& c : cases) {
    auto r = deserialize_cooperative_shutdown_request(c.line);
    // Streaming the input line into the assertion names the failing row in the test output.
    EXPECT_EQ(shown(r), c.expected) << c.line;
  }
}

// An absent operation id is still written, as null, and params default to an empty object, so this
// request line carries all four keys.
TEST(IpcRequestLine, WrittenWithEveryKeyAndEmptyParamsByDefault) {
  EXPECT_EQ(written(&serialize_ipc_request_json, make_ipc_request("tok", std::nullopt, "list_games")),
            R"({"auth_token":"tok","operation_id":null,"command":"list_games","params":{}})");
  // Params keep insertion order, not sorted order: `game` was inserted first and is written first,
  // though `channel` sorts before it.
  json::Object params;
  params.insert_or_assign("game", json::Value("tamsel"));
  params.insert_or_assign("channel", json::Value("live"));
  EXPECT_EQ(
      written(&serialize_ipc_request_json, make_ipc_request("tok", "op-1", "launch", json::Value(params))),
      R"({"auth_token":"tok","operation_id":"op-1","command":"launch","params":{"game":"tamsel","channel":"live"}})");
}

// Round trip: the token holds a quote that must be escaped on writing and unescaped on reading.
// Params hold a nested array, a fractional number, null and keys out of sorted order. Reading the
// written line must give back an equal IpcRequest.
TEST(IpcRequestLine, ReadsBackWhatWasWritten) {
  const IpcRequest request =
      make_ipc_request("t\"k", "op", "c", *json::from_text<json::Value>(R"({"b":[1,2.5],"a":null})"));
  std::string line;
  serialize_ipc_request_json(request, line);
  // The comparison covers all four members, including the whole params value.
  EXPECT_EQ(deserialize_ipc_request(line), request);
}

// Empty optionals are left out rather than written as null: no operation_id without one, no error
// on success, no data on failure. LockError details are an object with `reason`, while Io details
// are a bare string. A NoPayload success still writes `data` as null.
TEST(ResponseLine, OwnerWritesOnlyThePresentMembers) {
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {written(&serialize_response_envelope_json, success_response(std::nullopt, json::Value(json::Object{}))),
       R"({"success":true,"data":{}})"},
      {written(&serialize_response_envelope_json, success_response("op", json::Value(json::Array{json::Value(1u)}))),
       R"({"success":true,"operation_id":"op","data":[1]})"},
      {written(&serialize_empty_response_envelope_json, failure_response(std::nullopt, CoreError::LockError{"held"})),
       R"({"success":false,"error":{"error":"LockError","details":{"reason":"held"}}})"},
      {written(&serialize_empty_response_envelope_json, failure_response("op", CoreError::Io{"x"})),
       R"({"success":false,"operation_id":"op","error":{"error":"Io","details":"x"}})"},
      {written(&serialize_empty_response_envelope_json,
               ResponseEnvelope<NoPayload>{true, std::nullopt, NoPayload{}, {}}),
       R"({"success":true,"data":null})"},
  };
  // Each line is already built while the table is filled, so this loop only compares text.
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

// read_response<GameCount> checks the payload against GameCount while it reads the envelope, so a
// bad payload fails with a position inside the line. For example, `"data":{}` fails at column 25,
// the payload's closing brace.
TEST(ResponseLine, ReadsTheExpectedPayloadTypeInTheSamePass) {
  const struct {
    std::string line;
    std::string expected;  // the envelope written back, or the failure
  } cases[] = {
      {R"({"success":true,"data":{"count":2,"games":["tamsel","quon"]}})",
       R"({"success":true,"data":{"games":["tamsel","quon"],"count":2}})"},
      {R"({"data":null,"success":true})", R"({"success":true})"},
      {R"([true,"op",{"games":[],"count":0},null])",
       R"({"success":true,"operation_id":"op","data":{"games":[],"count":0}})"},
      {R"({"success":true,"data":{}})", "missing field `games` at line 1 column 25"},
      {R"({"success":true,"data":"null"})",
       R"(invalid type: string "null", expected struct GameCount at line 1 column 29)"},
      {R"({"success":true,"data":nul})", "expected ident at line 1 column 27"},
      {R"({"success":true,"data":nu)", "EOF while parsing a value at line 1 column 25"},
      {R"({"success":true,"data":NULL})", "expected value at line 1 column 24"},
      // A failure whose `data` does not fit still fails to read.
      {R"({"success":false,"error":{"error":"Io","details":"x"},"data":{"games":5}})",
       "invalid type: integer `5`, expected a sequence at line 1 column 71"},
      {R"({"success":true,"data":{"games":["a"],"count":1},"error":{"error":"Io"}})",
       "missing field `details` at line 1 column 71"},
  };
  // The null cases differ on purpose. `null` means no data and reads back as an envelope without
  // it. The string "null" is a type error, while `nul` and `NULL` fail as bad text and `nu` as end
  // of input. Members are checked whatever `success` says: a failure with an ill-typed `data` and
  // a success with a broken `error` both fail.
  for (const auto& c : cases) {
    auto r = read_response<GameCount>(c.line);
    EXPECT_EQ(shown(r), c.expected) << c.line;
  }
}

// The proof payload has six members, and each is required. owner_pid reads as u64, so 4294967296,
// one past the u32 limit, is accepted here. When several members are missing, the failure names
// the first in member order, so `state` is reported before `nonce`.
TEST(ActivationProofReader, ReadsTheSixValuesAndNothingLess) {
  // Spliced into a response as `data`; the accepted line must write back unchanged.
  const std::string proof =
      R"({"state":"activation_complete","operation_id":"op","nonce":"n","build_identity":"b","owner_pid":4294967296,"owner_epoch":"e"})";
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {R"({"success":true,"data":)" + proof + "}", R"({"success":true,"data":)" + proof + "}"},
      {R"({"success":true,"data":{"owner_epoch":"e","x":[{"y":[]}],"owner_pid":1,"build_identity":"b","nonce":"n","operation_id":"op","state":"s"}})",
       R"({"success":true,"data":{"state":"s","operation_id":"op","nonce":"n","build_identity":"b","owner_pid":1,"owner_epoch":"e"}})"},
      {R"({"success":true,"data":["s","op","n","b",1,"e"]})",
       R"({"success":true,"data":{"state":"s","operation_id":"op","nonce":"n","build_identity":"b","owner_pid":1,"owner_epoch":"e"}})"},
      {R"({"success":true,"data":null})", R"({"success":true})"},
      {R"({"success":true,"data":{"state":"s","operation_id":"op","nonce":"n","build_identity":"b","owner_pid":1}})",
       "missing field `owner_epoch` at line 1 column 103"},
      {R"({"success":true,"data":{"operation_id":"op","build_identity":"b","owner_pid":1,"owner_epoch":"e"}})",
       "missing field `state` at line 1 column 97"},
      {R"({"success":true,"data":{"owner_pid":"7"}})", R"(invalid type: string "7", expected u64 at line 1 column 39)"},
      {R"({"success":true,"data":{"owner_pid":7.5}})",
       "invalid type: floating point `7.5`, expected u64 at line 1 column 39"},
      {R"({"success":true,"data":{"owner_pid":-7}})", "invalid value: integer `-7`, expected u64 at line 1 column 38"},
      {R"({"success":true,"data":{"state":null}})", "invalid type: null, expected a string at line 1 column 36"},
      {R"({"success":true,"data":["s","op","n","b",1]})",
       "invalid length 5, expected struct ActivationProof with 6 elements at line 1 column 43"},
      {R"({"success":true,"data":["s","op","n","b",1,"e","x"]})", "trailing characters at line 1 column 48"},
      {R"({"success":true,"data":true})",
       "invalid type: boolean `true`, expected struct ActivationProof at line 1 column 27"},
  };
  // Arrays must hold exactly six values. Five fail on length, and a seventh is reported as
  // trailing characters at its own first column, 48.
  for (const auto& c : cases) {
    auto r = read_activation_status_response(c.line);
    EXPECT_EQ(shown(r), c.expected) << c.line;
  }
}

}  // namespace
}  // namespace launcher_core::protocol
