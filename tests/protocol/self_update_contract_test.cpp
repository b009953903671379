// The self-update records: the outcome shapes the owner writes, the
// client's reading of the answers and of the activation proof from JSON
// text, and the owner's reading of the two requests from a value.
#include "protocol/self_update_contract.hpp"

#include <gtest/gtest.h>

#include "support/record_table.hpp"

namespace {

using namespace launcher_core::protocol;
using namespace reading;
using CS = SelfUpdateCheckState;
using AS = ApplySelfUpdateState;

// Each written case pairs a record with the exact compact line its writer must give. A case
// therefore fails on any change of key order, of a null written for an unset field, or of a key
// left out.
TEST(SelfUpdateContract, WritersLeaveOutExactlyWhatTheTablesSay) {
  // owner_pid 4294967296 is 2^32, one past the largest 32-bit unsigned value. The expected line
  // only matches if the pid is written as a whole 64-bit integer with no narrowing.
  const ActivationProof proof{"activation_complete", "op-selfup-1-ab", "n0nce", "0.1.29+abc", 4294967296, "epoch-1"};

  // The check response always writes candidate_version and release_notes, null when unset, but
  // leaves out enrolled and required when they are unset. An up-to-date answer with enrolled false
  // still writes the false. The requests write every key, null when unset. A fixture whose last
  // three fields are empty writes only its two paths.
  const WriteCase cases[] = {
      written("check request with nothing set", SelfUpdateCheckRequest{}, R"({"origin":null,"update_fixture":null})"),
      written("check request with a fixture",
              SelfUpdateCheckRequest{"https://o", DevManifestFixture{"/m", "/s", {}, {}, {}}},
              R"({"origin":"https://o","update_fixture":{"manifest_path":"/m","sig_path":"/s"}})"),
      written("apply request with nothing set", ApplySelfUpdateRequest{},
              R"({"operation_id":null,"update_fixture":null,"origin":null,"artifact_overlay_dir":null})"),
      written(
          "update available", SelfUpdateCheckResponse{CS::update_available, "0.1.28", "0.1.29", {}, true, false},
          R"({"state":"update-available","current_version":"0.1.28","candidate_version":"0.1.29","release_notes":null,"enrolled":true,"required":false})"),
      written(
          "up to date and enrolled", SelfUpdateCheckResponse{CS::up_to_date, "0.1.28", {}, {}, true, {}},
          R"({"state":"up-to-date","current_version":"0.1.28","candidate_version":null,"release_notes":null,"enrolled":true})"),
      written(
          "up to date, not enrolled", SelfUpdateCheckResponse{CS::up_to_date, "0.1.28", "0.1.29", {}, false, {}},
          R"({"state":"up-to-date","current_version":"0.1.28","candidate_version":"0.1.29","release_notes":null,"enrolled":false})"),
      written("check failed", SelfUpdateCheckResponse{CS::check_failed, "0.1.28", {}, {}, {}, {}},
              R"({"state":"check-failed","current_version":"0.1.28","candidate_version":null,"release_notes":null})"),
      written(
          "skipped dev run", SelfUpdateCheckResponse{CS::skipped_dev_run, "0.1.28", {}, {}, {}, {}},
          R"({"state":"skipped-dev-run","current_version":"0.1.28","candidate_version":null,"release_notes":null})"),
      written("apply skipped", ApplySelfUpdateResponse{AS::skipped_dev_run, false},
              R"({"state":"skipped-dev-run","restart_required":false})"),
      written("apply rolled back", ApplySelfUpdateResponse{AS::rolled_back, true},
              R"({"state":"rolled-back","restart_required":true})"),
      written(
          "activation proof: six keys, pid as an integer", proof,
          R"({"state":"activation_complete","operation_id":"op-selfup-1-ab","nonce":"n0nce","build_identity":"0.1.29+abc","owner_pid":4294967296,"owner_epoch":"epoch-1"})"),
  };
  run(cases);
}

// These read from JSON text, so every failure text ends with the line and column where reading
// stopped.
constexpr auto check_response = read<SelfUpdateCheckResponse>;
constexpr auto AR = read<ApplySelfUpdateResponse>;
constexpr auto AP = read<ActivationProof>;

// A minimal up-to-date answer as it reads back: candidate_version and release_notes come out as
// null, and the absent enrolled and required stay out.
const std::string kUpToDate =
    R"({"state":"up-to-date","current_version":"0.1.28","candidate_version":null,"release_notes":null})";
const std::string kCheckFailed =
    R"({"state":"check-failed","current_version":"0.1.28","candidate_version":null,"release_notes":null})";
// The full proof that every successful proof case below must read back to, whatever the key order
// or form of its input.
const std::string kProof =
    R"({"state":"activation_complete","operation_id":"op","nonce":"n","build_identity":"b","owner_pid":7,"owner_epoch":"e"})";

// Missing fields are reported at the end of their object, after every key has been seen; in the
// no-state case that is column 28, the closing brace. A repeated key is refused at the end of the
// second key itself, before its value is read; in the repeated-state case that is column 29.
TEST(SelfUpdateContract, ClientReadsAnswersFromText) {
  // The check response also reads as an array of four to six values in field order. Three values
  // are short of the required ones. With seven, the text reader stops after the sixth, so the
  // failure points at column 46, the seventh value. The apply response needs both fields in either
  // form. The proof ignores undeclared keys however deep they nest and needs all six fields. It
  // takes any string as its state, and only a non-negative integer as owner_pid.
  const ReadCase cases[] = {
      {"state and current_version only", check_response, R"({"state":"up-to-date","current_version":"0.1.28"})",
       kUpToDate},
      {"enrolled null reads as absent", check_response,
       R"({"state":"up-to-date","current_version":"0.1.28","enrolled":null})", kUpToDate},
      {"four elements", check_response, R"(["check-failed","0.1.28",null,null])", kCheckFailed},
      {"five elements", check_response, R"(["up-to-date","0.1.28",null,null,true])",
       R"({"state":"up-to-date","current_version":"0.1.28","candidate_version":null,"release_notes":null,"enrolled":true})"},
      {"six elements", check_response, R"(["update-available","0.1.28","0.2.0",null,false,true])",
       R"({"state":"update-available","current_version":"0.1.28","candidate_version":"0.2.0","release_notes":null,"enrolled":false,"required":true})"},
      {"three elements", check_response, R"(["check-failed","0.1.28",null])",
       "invalid length 3, expected struct SelfUpdateCheckResponse with 6 elements at line 1 column 30"},
      {"seven elements", check_response, R"(["check-failed","0.1.28",null,null,null,null,1])",
       "trailing characters at line 1 column 46"},
      {"no state", check_response, R"({"current_version":"0.1.28"})", "missing field `state` at line 1 column 28"},
      {"no current_version", check_response, R"({"state":"up-to-date"})",
       "missing field `current_version` at line 1 column 22"},
      {"an unknown outcome word", check_response, R"({"state":"done","current_version":"0.1.28"})",
       "unknown variant `done`, expected one of `update-available`, `up-to-date`, `check-failed`, `skipped-dev-run` at "
       "line 1 column 15"},
      {"a number where the record stands", check_response, "42",
       "invalid type: integer `42`, expected struct SelfUpdateCheckResponse at line 1 column 2"},
      {"enrolled as a number", check_response, R"({"state":"up-to-date","current_version":"0.1.28","enrolled":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 61"},
      {"repeated state", check_response, R"({"state":"up-to-date","state":"x"})",
       "duplicate field `state` at line 1 column 29"},

      {"apply, state only", AR, R"({"state":"applying"})", "missing field `restart_required` at line 1 column 20"},
      {"apply, restart_required only", AR, R"({"restart_required":true})", "missing field `state` at line 1 column 25"},
      {"apply, empty object", AR, "{}", "missing field `state` at line 1 column 2"},
      {"apply, one element", AR, R"(["applying"])",
       "invalid length 1, expected struct ApplySelfUpdateResponse with 2 elements at line 1 column 12"},
      {"apply, two elements", AR, R"(["applying",true])", R"({"state":"applying","restart_required":true})"},
      {"apply, the check's outcome word", AR, R"({"state":"check-failed","restart_required":false})",
       "unknown variant `check-failed`, expected one of `skipped-dev-run`, `up-to-date`, `applying`, `rolled-back` at "
       "line 1 column 23"},
      {"apply, a string where the record stands", AR, R"("applying")",
       "invalid type: string \"applying\", expected struct ApplySelfUpdateResponse at line 1 column 10"},

      {"proof, keys in any order among undeclared ones", AP,
       R"({"owner_epoch":"e","x":[{"y":[]}],"owner_pid":7,"nonce":"n","build_identity":"b","z":{"w":[1,[2]]},"operation_id":"op","state":"activation_complete"})",
       kProof},
      {"proof without owner_epoch", AP,
       R"({"state":"s","operation_id":"op","nonce":"n","build_identity":"b","owner_pid":7})",
       "missing field `owner_epoch` at line 1 column 80"},
      {"proof without state and nonce", AP,
       R"({"operation_id":"op","build_identity":"b","owner_pid":7,"owner_epoch":"e"})",
       "missing field `state` at line 1 column 74"},
      {"proof, pid as text", AP, R"({"owner_pid":"7"})",
       "invalid type: string \"7\", expected u64 at line 1 column 16"},
      {"proof, pid with a fraction", AP, R"({"owner_pid":7.5})",
       "invalid type: floating point `7.5`, expected u64 at line 1 column 16"},
      {"proof, negative pid", AP, R"({"owner_pid":-7})",
       "invalid value: integer `-7`, expected u64 at line 1 column 15"},
      {"proof, state null", AP, R"({"state":null})", "invalid type: null, expected a string at line 1 column 13"},
      {"proof, six elements", AP, R"(["activation_complete","op","n","b",7,"e"])", kProof},
      {"proof, five elements", AP, R"(["activation_complete","op","n","b",7])",
       "invalid length 5, expected struct ActivationProof with 6 elements at line 1 column 38"},
      {"proof, any journal word reads", AP, R"(["staged","op","n","b",7,"e"])",
       R"({"state":"staged","operation_id":"op","nonce":"n","build_identity":"b","owner_pid":7,"owner_epoch":"e"})"},
  };
  run(cases);
}

// These read from an already parsed value, so their failures carry no position.
constexpr auto check_request = read<SelfUpdateCheckRequest, From::value>;
constexpr auto AQ = read<ApplySelfUpdateRequest, From::value>;

// A check request with nothing set, both fields written as null.
const std::string kNoCheck = R"({"origin":null,"update_fixture":null})";
// The apply request's four fields, all null, as read from an empty object or from [null].
const std::string kNoApply = R"({"operation_id":null,"update_fixture":null,"origin":null,"artifact_overlay_dir":null})";

// Both requests read every field as optional from an object. As arrays, the check request takes
// zero to two values and the apply request one to four. An empty array is refused for the apply
// request, while a single null already reads as an empty request.
TEST(SelfUpdateContract, OwnerReadsRequestsFromAValue) {
  const ReadCase cases[] = {
      {"check request from an empty object", check_request, "{}", kNoCheck},
      {"check request from an empty array", check_request, "[]", kNoCheck},
      {"check request, origin only", check_request, R"(["https://o"])",
       R"({"origin":"https://o","update_fixture":null})"},
      {"check request, three elements", check_request, "[null,null,null]",
       "invalid length 3, expected fewer elements in array"},
      {"check request, origin as a number", check_request, R"({"origin":5})",
       "invalid type: integer `5`, expected a string"},
      {"check request, fixture missing its signature", check_request, R"({"update_fixture":{"manifest_path":"/m"}})",
       "missing field `sig_path`"},
      {"apply request from an empty object", AQ, "{}", kNoApply},
      {"apply request from an empty array", AQ, "[]",
       "invalid length 0, expected struct ApplySelfUpdateRequest with 4 elements"},
      {"apply request, one null element", AQ, "[null]", kNoApply},
      {"apply request, three elements", AQ, R"(["op",null,"https://o"])",
       R"({"operation_id":"op","update_fixture":null,"origin":"https://o","artifact_overlay_dir":null})"},
      {"apply request, five elements", AQ, "[null,null,null,null,null]",
       "invalid length 5, expected fewer elements in array"},
  };
  run(cases);
}

// words lists each outcome's wire word in declaration order, the same order the unknown-variant
// failures above name them in. The two enums share skipped-dev-run and up-to-date, yet the apply
// reader still refuses the check's check-failed.
TEST(SelfUpdateContract, OutcomeWords) {
  const WordCase cases[] = {
      {"check outcomes", words<SelfUpdateCheckState>(), "update-available up-to-date check-failed skipped-dev-run"},
      {"apply outcomes", words<ApplySelfUpdateState>(), "skipped-dev-run up-to-date applying rolled-back"},
  };
  run(cases);
}

}  // namespace
