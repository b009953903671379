// The edge cases of the error model, the CoreError wire form and the IPC
// envelopes and frames, as one table: an input line and what reading it
// gives (the value written back, a rendering of it, or the exact failure).
#include <gtest/gtest.h>

#include <string>

#include "protocol/core_error_json.hpp"
#include "protocol/envelopes.hpp"
#include "protocol/frames.hpp"
#include "support/read_outcome.hpp"

namespace launcher_core::protocol {
namespace {

using reading::failure;
using reading::From;
using reading::Outcome;
using reading::read_outcome;
using reading::value;

// Selects the reader a table row goes through, so one table covers CoreError, the frames and both
// envelopes.
enum class Read {
  error,          // CoreError, written back
  error_display,  // CoreError, its message text
  error_debug,    // CoreError, its debug form
  // HandshakeHello read from text, whose failures end with a line and column.
  hello,
  hello_value,  // HandshakeHello from a parsed value (no position)
  proof,
  // IpcRequest read from a whole request line.
  request,
  response,  // ResponseEnvelope with any JSON value as payload
};

// Turns a row into an Outcome holding either a success text or a failure text, so rows of
// different types compare in one loop. The display and debug rows read a CoreError and render it
// with display() or debug() instead of writing it back.
Outcome run(Read read, std::string_view input) {
  switch (read) {
    // Struct variants such as LockError need an object holding their members: unknown members are
    // dropped and a missing one is named. Io and Serialization take a bare string and refuse an
    // object.
    case Read::error:
      // On success the error is written back as JSON, which is how the writer's key order and
      // escaping are checked.
      return read_outcome<CoreError>(input);
    case Read::error_display:
      // display() gives the plain message, e.g. `lock error: ` followed by the reason exactly as
      // read, with its quotes and newline untouched.
      return reading::outcome(deserialize_core_error(input), [](const CoreError& e) { return e.display(); });
    case Read::error_debug:
      // debug() quotes string members and escapes quotes, newlines, backslashes and NUL (shown as
      // \0), e.g. Io("a\0b\\").
      return reading::outcome(deserialize_core_error(input), [](const CoreError& e) { return e.debug(); });
    case Read::hello:
      // Unknown members are dropped, either key order and the two-element array form are accepted,
      // and empty text fails at column 0.
      return read_outcome<HandshakeHello>(input);
    case Read::hello_value:
      return read_outcome<HandshakeHello, From::value>(input);
    case Read::proof:
      return read_outcome<HandshakeProof>(input);
    case Read::request:
      // A repeated top-level `command` is refused at the end of the second key (column 41). An
      // unknown member such as `x` is skipped even when it holds its own `command`.
      return read_outcome<IpcRequest>(input);
    case Read::response:
      // The payload stays a plain JSON value, so these rows test only the envelope's own rules:
      // null members dropped, the four-element array form, and a CRLF line end accepted.
      return read_outcome<ResponseEnvelope<json::Value>>(input);
  }
  // Reached only if `read` holds a value that no case lists; it gives a default Outcome.
  return {};
}

// The exact tail of an unknown-tag failure, naming the accepted tags in the reader's order. A tag
// must match one of them byte for byte, so `lockerror`, or `LockError ` with a trailing space, is
// refused.
const std::string kVariantList =
    "one of `NotImplemented`, `DevCommandRefused`, `LockError`, `IpcError`, `AuthenticationFailed`, "
    "`NetworkBlockedByPolicy`, `InvalidArgument`, `Cancelled`, `Conflict`, `VerificationMismatch`, "
    "`StagingCleanupAfterMismatch`, `NotFound`, `NeedsUser`, `SigningFailed`, `SeedRejected`, "
    "`SelfUpdateBlocked`, `OwnerRelaunch`, `OwnerSupervised`, `UnresolvedTermination`, `Io`, `Serialization`";

std::string unknown(std::string_view tag, std::string_view where) {
  return "unknown variant `" + std::string(tag) + "`, expected " + kVariantList + std::string(where);
}

// The rows are grouped: display and debug text, the writer's form, member order and unknown
// members, the tag, details after and before the tag, the array form, handshake frames, requests
// and responses. Columns point at the last character read: in {"error":"LockError","error":...}
// the second `"error"` key ends at column 28, so the duplicate is reported there.
TEST(ErrorModelEdgeCases, EachInputGivesItsExactOutcome) {
  // Order matters when reading. Details after the tag are read directly against the named variant,
  // so in {"error":"Nope","details":{"reason":1e999}} the unknown tag fails first, at column 15.
  // With the details first, the out-of-range 1e999 already fails at column 26.
  const struct {
    // The tag also reads from a one-key object such as {"LockError":null}. A number or null in its
    // place fails as `expected value` at that value's column, 10.
    Read read;
    std::string input;
    // value(...) holds the expected success text; failure(...) holds the exact failure text with
    // its position.
    Outcome expected;
  } cases[] = {
      // Messages and debug forms.
      {Read::error_display,
       R"({"error":"VerificationMismatch","details":{"operation_id":"op1","artifact":"a.jar","expected":"x","found":"y"}})",
       value("verification mismatch for 'a.jar' in 'op1': expected x, found y")},
      {Read::error_display, R"({"error":"LockError","details":{"reason":""}})", value("lock error: ")},
      {Read::error_display, R"({"error":"LockError","details":{"reason":"it's \"x\"\n{y}"}})",
       value("lock error: it's \"x\"\n{y}")},
      {Read::error_debug, R"({"error":"LockError","details":{"reason":"it's \"x\"\n{y}"}})",
       value(R"(LockError { reason: "it's \"x\"\n{y}" })")},
      {Read::error_display, R"({"error":"OwnerSupervised","details":{"entry":"/g/2/tamctl","version":"0.2.0"}})",
       value("supervised target already serves '/g/2/tamctl' (0.2.0); bootstrap exits")},
      {Read::error_display, R"({"error":"Io","details":"disk full"})", value("io error: disk full")},
      {Read::error_display, R"({"error":"Serialization","details":"bad"})", value("serialization error: bad")},
      {Read::error_debug, R"({"error":"Io","details":"a\u0000b\\"})", value(R"(Io("a\0b\\"))")},

      // The writer: "error" first, compact, escapes only where JSON needs them.
      {Read::error, R"( { "details" : { "reason" : "busy" } , "error" : "LockError" } )",
       value(R"({"error":"LockError","details":{"reason":"busy"}})")},
      {Read::error, R"({"error":"LockError","details":{"reason":"a\nb\tc\"d\u0001é\/"}})",
       value(R"({"error":"LockError","details":{"reason":"a\nb\tc\"d\u0001é/"}})")},
      {Read::error, R"({"error":"Io","details":"x"})", value(R"({"error":"Io","details":"x"})")},
      {Read::error, R"({"error":"Serialization","details":""})", value(R"({"error":"Serialization","details":""})")},

      // Members in either order, unknown members anywhere.
      {Read::error, R"({"a":{"x":[1]},"error":"LockError","b":null,"details":{"reason":"r"},"c":[],"a":1})",
       value(R"({"error":"LockError","details":{"reason":"r"}})")},
      {Read::error, R"({"details":{"reason":"r"},"z":{"error":1},"error":"LockError"})",
       value(R"({"error":"LockError","details":{"reason":"r"}})")},
      {Read::error, "{}", failure("missing field `error` at line 1 column 2")},
      {Read::error, R"({"error":"LockError"})", failure("missing field `details` at line 1 column 21")},
      {Read::error, R"({"details":{"reason":"r"}})", failure("missing field `error` at line 1 column 26")},
      {Read::error, R"({"details":{"nothing":"fits"}})", failure("missing field `error` at line 1 column 30")},
      {Read::error, R"({"error":"LockError","error":"LockError","details":{"reason":"r"}})",
       failure("duplicate field `error` at line 1 column 28")},
      {Read::error, R"({"error":"LockError","details":{"reason":"r"},"error":"LockError"})",
       failure("duplicate field `error` at line 1 column 53")},
      {Read::error, R"({"details":{"reason":"r"},"error":"LockError","details":{"reason":"r"}})",
       failure("duplicate field `details` at line 1 column 55")},
      {Read::error, R"({"details":{"reason":"r"},"details":5,"error":"LockError"})",
       failure("duplicate field `details` at line 1 column 35")},

      // The tag.
      {Read::error, R"({"error":"lockerror","details":{"reason":"r"}})",
       failure(unknown("lockerror", " at line 1 column 20"))},
      {Read::error, R"({"error":"LockError ","details":{"reason":"r"}})",
       failure(unknown("LockError ", " at line 1 column 21"))},
      {Read::error, R"({"error":{"LockError":null},"details":{"reason":"r"}})",
       value(R"({"error":"LockError","details":{"reason":"r"}})")},
      {Read::error, R"({"error":5,"details":{"reason":"r"}})", failure("expected value at line 1 column 10")},
      {Read::error, R"({"error":null,"details":{"reason":"r"}})", failure("expected value at line 1 column 10")},

      // Details after the tag, read straight from the text.
      {Read::error, R"({"error":"SeedRejected","details":{"reason":"r","other":1}})",
       value(R"({"error":"SeedRejected","details":{"reason":"r"}})")},
      {Read::error, R"({"error":"LockError","details":{"reason":"a","reason":5}})",
       failure("duplicate field `reason` at line 1 column 53")},
      {Read::error, R"({"error":"NotImplemented","details":{}})",
       failure("missing field `command` at line 1 column 38")},
      {Read::error, R"({"error":"NotImplemented","details":{"message":"m"}})",
       failure("missing field `command` at line 1 column 51")},
      {Read::error, R"({"error":"LockError","details":{"reason":null}})",
       failure("invalid type: null, expected a string at line 1 column 45")},
      {Read::error, R"({"error":"LockError","details":["r"]})",
       failure("invalid type: sequence, expected struct variant CoreError::LockError at line 1 column 31")},
      {Read::error, R"({"error":"LockError","details":5})",
       failure("invalid type: integer `5`, expected struct variant CoreError::LockError at line 1 column 32")},
      {Read::error, R"({"error":"Io","details":{"text":"x"}})",
       failure("invalid type: map, expected a string at line 1 column 24")},
      {Read::error, R"({"error":"Nope","details":{"reason":1e999}})", failure(unknown("Nope", " at line 1 column 15"))},

      // Details before the tag, held until the tag names the variant.
      {Read::error, R"({"details":{"reason":"r","more":[{"a":[1,{}]},{}]},"error":"SeedRejected"})",
       value(R"({"error":"SeedRejected","details":{"reason":"r"}})")},
      {Read::error, R"({"details":{"reason":"r"},"error":"Conflict"})",
       failure("missing field `message` at line 1 column 44")},
      {Read::error, R"({"details":{"message":"m"},"error":"NotImplemented"})",
       failure("missing field `command` at line 1 column 51")},
      {Read::error, R"({"details":{"Reason":"r"},"error":"LockError"})",
       failure("missing field `reason` at line 1 column 45")},
      {Read::error, R"({"details":{"re\u0061son":"r"},"error":"LockError"})",
       value(R"({"error":"LockError","details":{"reason":"r"}})")},
      {Read::error, R"({"details":{"reason":"a","reason":5},"error":"LockError"})",
       failure("duplicate field `reason` at line 1 column 56")},
      {Read::error, R"({"details":{"reason":5,"reason":"a"},"error":"LockError"})",
       failure("invalid type: integer `5`, expected a string at line 1 column 56")},
      {Read::error, R"({"details":null,"error":"LockError"})",
       failure("invalid type: null, expected struct variant CoreError::LockError at line 1 column 35")},
      {Read::error, R"({"details":[],"error":"LockError"})",
       failure("invalid type: sequence, expected struct variant CoreError::LockError at line 1 column 33")},
      {Read::error, R"({"details":"gone","error":"Io"})", value(R"({"error":"Io","details":"gone"})")},
      {Read::error, R"({"details":"bad","error":"Serialization"})",
       value(R"({"error":"Serialization","details":"bad"})")},
      {Read::error, R"({"details":{},"error":"Serialization"})",
       failure("invalid type: map, expected a string at line 1 column 37")},
      {Read::error, R"({"details":{"reason":1e999},"error":"Nope"})",
       failure("number out of range at line 1 column 26")},
      // A problem in the first pair and one in the last report the same
      // place: just after the tag.
      {Read::error, R"({"details":{"reason":5,"x":"yy"},"error":"LockError"})",
       failure("invalid type: integer `5`, expected a string at line 1 column 52")},
      {Read::error, R"({"details":{"x":"yy","reason":5},"error":"LockError"})",
       failure("invalid type: integer `5`, expected a string at line 1 column 52")},

      // The positional form.
      {Read::error, R"(["LockError",{"reason":"r"}])", value(R"({"error":"LockError","details":{"reason":"r"}})")},
      {Read::error, "[]", failure("invalid length 0, expected adjacently tagged enum CoreError at line 1 column 2")},
      {Read::error, R"(["LockError"])",
       failure("invalid length 1, expected adjacently tagged enum CoreError at line 1 column 13")},
      {Read::error, R"(["LockError",{"reason":"r"},null])", failure("trailing characters at line 1 column 29")},
      {Read::error, R"([5,{"reason":"r"}])",
       failure("invalid type: integer `5`, expected variant identifier at line 1 column 2")},
      {Read::error, R"([{"LockError":null},{"reason":"r"}])",
       failure("invalid type: map, expected variant identifier at line 1 column 1")},
      {Read::error, R"(["lockerror",{"reason":"r"}])", failure(unknown("lockerror", " at line 1 column 12"))},
      {Read::error, "true",
       failure("invalid type: boolean `true`, expected adjacently tagged enum CoreError at line 1 column 4")},
      {Read::error, R"("LockError")",
       failure(R"(invalid type: string "LockError", expected adjacently tagged enum CoreError at line 1 column 11)")},

      // Handshake frames.
      {Read::hello, R"({"handshake":"hs1","nonce":"n","extra":{"a":[1]}})",
       value(R"({"handshake":"hs1","nonce":"n"})")},
      {Read::hello, R"({"nonce":"n","handshake":"hs1"})", value(R"({"handshake":"hs1","nonce":"n"})")},
      {Read::hello, R"(["hs1","n"])", value(R"({"handshake":"hs1","nonce":"n"})")},
      {Read::hello, R"({"handshake":"hs1"})", failure("missing field `nonce` at line 1 column 19")},
      {Read::hello, "{}", failure("missing field `handshake` at line 1 column 2")},
      {Read::hello, R"(["hs1"])",
       failure("invalid length 1, expected struct HandshakeHello with 2 elements at line 1 column 7")},
      {Read::hello, R"({"handshake":"hs1","nonce":"n"} x)", failure("trailing characters at line 1 column 33")},
      {Read::hello, "", failure("EOF while parsing a value at line 1 column 0")},
      {Read::hello_value, R"("hs1")", failure(R"(invalid type: string "hs1", expected struct HandshakeHello)")},
      {Read::proof, R"({"handshake":"hs2","proof":"p"})", value(R"({"handshake":"hs2","proof":"p"})")},
      {Read::proof, R"({"proof":"p"})", failure("missing field `handshake` at line 1 column 13")},

      // Request lines.
      {Read::request, R"({"auth_token":"t","command":"list_games"})",
       value(R"({"auth_token":"t","operation_id":null,"command":"list_games","params":null})")},
      {Read::request, R"({"auth_token":"t","operation_id":null,"command":"c","params":{}})",
       value(R"({"auth_token":"t","operation_id":null,"command":"c","params":{}})")},
      {Read::request, R"({"operation_id":"op"})", failure("missing field `auth_token` at line 1 column 21")},
      {Read::request, R"({"auth_token":"t","command":"a","command":"b"})",
       failure("duplicate field `command` at line 1 column 41")},
      {Read::request, R"({"auth_token":"t","x":{"command":[{}]},"command":"c","params":{"k":1,"k":2}})",
       value(R"({"auth_token":"t","operation_id":null,"command":"c","params":{"k":2}})")},
      {Read::request, R"(["t","op"])",
       failure("invalid length 2, expected struct IpcRequest with 4 elements at line 1 column 10")},
      {Read::request, R"(["t",null,"c"])",
       value(R"({"auth_token":"t","operation_id":null,"command":"c","params":null})")},
      // The array names the place of `command`, the first element without a
      // default, however few elements came before it.
      {Read::request, "[]", failure("invalid length 0, expected struct IpcRequest with 4 elements at line 1 column 2")},
      {Read::request, R"(["t"])",
       failure("invalid length 2, expected struct IpcRequest with 4 elements at line 1 column 5")},
      {Read::request, R"(["t",null,"c",{},1])", failure("trailing characters at line 1 column 18")},

      // Response lines.
      {Read::response, R"({"success":true,"data":{"k":[1]}})", value(R"({"success":true,"data":{"k":[1]}})")},
      {Read::response, R"({"success":true,"operation_id":null,"data":null,"error":null})",
       value(R"({"success":true})")},
      {Read::response, R"({"operation_id":"op"})", failure("missing field `success` at line 1 column 21")},
      {Read::response, R"({"success":"true"})",
       failure(R"(invalid type: string "true", expected a boolean at line 1 column 17)")},
      {Read::response, R"({"success":false,"error":null})", value(R"({"success":false})")},
      {Read::response, R"({"success":true,"data":1,"error":{"error":"Io","details":"x"}})",
       value(R"({"success":true,"data":1,"error":{"error":"Io","details":"x"}})")},
      {Read::response, R"({"success":false,"error":{"error":"LockError","details":[]}})",
       failure("invalid type: sequence, expected struct variant CoreError::LockError at line 1 column 56")},
      {Read::response, R"([true])",
       failure("invalid length 1, expected struct ResponseEnvelope with 4 elements at line 1 column 6")},
      // In the array form no member of the envelope has a default.
      {Read::response, "[]",
       failure("invalid length 0, expected struct ResponseEnvelope with 4 elements at line 1 column 2")},
      {Read::response, "[true,null,null]",
       failure("invalid length 3, expected struct ResponseEnvelope with 4 elements at line 1 column 16")},
      {Read::response, "[true,null,null,null]", value(R"({"success":true})")},
      {Read::response, "[true,null,null,null,1]", failure("trailing characters at line 1 column 22")},
      {Read::response, R"({"Success":true})", failure("missing field `success` at line 1 column 16")},
      {Read::response, R"({"success":null})", failure("invalid type: null, expected a boolean at line 1 column 15")},
      {Read::response, "null", failure("invalid type: null, expected struct ResponseEnvelope at line 1 column 4")},
      {Read::response, "{\"success\":true}\r\n", value(R"({"success":true})")},
  };
  // The input is appended to a failing assertion so its row can be found. The rows also pin
  // defaults. A request without operation_id and params writes both as null. A response's null
  // members vanish when it is written. A repeated key inside params keeps the later value. A
  // response line ending in \r\n still reads.
  for (const auto& c : cases) EXPECT_EQ(run(c.read, c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace launcher_core::protocol
