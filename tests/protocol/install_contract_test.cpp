// The install, verification, update-check and cancel records: the shapes
// the owner writes, the client's reading of its answers from JSON text and
// the owner's reading of params from a JSON value.
#include "protocol/install_contract.hpp"

#include <gtest/gtest.h>

#include "protocol/update_check_contract.hpp"
#include "support/record_table.hpp"

namespace {

using namespace launcher_core::protocol;
using namespace reading;

// Builds a summary whose version fields follow one switch: installed gives current "12" and
// candidate "12", not installed gives a null current and candidate "0". has_update and
// rollout_verdict are left at their defaults, which the expected texts below show as false and
// up_to_date.
UpdateSummary summary(bool installed, std::optional<std::uint64_t> last_checked) {
  UpdateSummary s;
  s.game = "tamsel";
  s.channel = "beta";
  // current_version is optional and is written as null when empty, never left out, as every
  // expected summary text shows.
  s.current_version = installed ? std::optional<std::string>("12") : std::nullopt;
  s.candidate_version = installed ? "12" : "0";
  s.installed = installed;
  s.last_checked = last_checked;
  return s;
}

// Only the two required paths are set. The three empty optionals are then left out of the written
// text entirely, as the "fixture of two paths" case expects.
DevManifestFixture fixture_paths() { return {"/f/manifest.json", "/f/manifest.json.sig", {}, {}, {}}; }

// Each written case pairs a record with the exact JSON text expected, so key order and the choice
// between writing null and leaving a key out are both checked. Optional fields differ here.
// current_version, operation_id, the check filters and committed are written as null. The
// fixtures, installed when false, last_checked and every InstallUpdateResponse field are left out
// when empty.
TEST(InstallContract, WritersLeaveOutExactlyWhatTheTablesSay) {
  // Only key_id of the key pair is set. The writer still emits it alone, so pairing key_id with
  // public_key_hex is not enforced when writing.
  DevManifestFixture half_pair = fixture_paths();
  half_pair.key_id = "dev-1";
  // Fields are positional: manifest path, sig path, key_id, public_key_hex, overlay dir. With all
  // five set, all five keys appear in that order.
  const DevManifestFixture full{"/m", "/s", "dev-1", "ab01", "/overlay"};
  // Sets both trailing fields at once, to pin their order: installed is written before
  // last_checked, and both come after rollout_verdict.
  UpdateSummary offered = summary(true, 1700000000);
  offered.candidate_version = "13";
  offered.has_update = true;
  offered.rollout_verdict = RolloutVerdict::eligible;

  // The three summary cases cover the trailing keys. Neither key appears when installed is false
  // and nothing was checked. Both appear when installed and checked. Only last_checked appears
  // when checked but not installed, so installed=false is never written.
  const WriteCase cases[] = {
      written(
          "summary, nothing installed, never checked", summary(false, std::nullopt),
          R"({"game":"tamsel","channel":"beta","current_version":null,"candidate_version":"0","has_update":false,"rollout_verdict":"up_to_date"})"),
      written(
          "summary, installed and checked: installed then last_checked", offered,
          R"({"game":"tamsel","channel":"beta","current_version":"12","candidate_version":"13","has_update":true,"rollout_verdict":"eligible","installed":true,"last_checked":1700000000})"),
      written(
          "summary, checked but not installed: no installed key", summary(false, 5),
          R"({"game":"tamsel","channel":"beta","current_version":null,"candidate_version":"0","has_update":false,"rollout_verdict":"up_to_date","last_checked":5})"),
      written("install request without fixture and operation id",
              InstallUpdateRequest{"tamsel", "live", "latest", {}, {}},
              R"({"game":"tamsel","channel":"live","version":"latest","operation_id":null})"),
      written(
          "install request with a fixture of two paths",
          InstallUpdateRequest{"quon", "beta", "+42", "op-7", fixture_paths()},
          R"({"game":"quon","channel":"beta","version":"+42","operation_id":"op-7","manifest_fixture":{"manifest_path":"/f/manifest.json","sig_path":"/f/manifest.json.sig"}})"),
      written("fixture with key_id but no public_key_hex: three keys", half_pair,
              R"({"manifest_path":"/f/manifest.json","sig_path":"/f/manifest.json.sig","key_id":"dev-1"})"),
      written(
          "fixture with every key", full,
          R"({"manifest_path":"/m","sig_path":"/s","key_id":"dev-1","public_key_hex":"ab01","artifact_overlay_dir":"/overlay"})"),
      written(
          "install response after an install", InstallUpdateResponse{std::string(64, 'a'), 3, 117, {}},
          R"({"installed":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","generation":3,"verified_files":117})"),
      written("install response when already up to date", InstallUpdateResponse{{}, {}, {}, true},
              R"({"up_to_date":true})"),
      written("install response with nothing", InstallUpdateResponse{}, "{}"),
      written("verify request", VerifyFilesRequest{"tamsel", "live"}, R"({"game":"tamsel","channel":"live"})"),
      written(
          "verify response with corrupt files",
          VerifyFilesResponse{"tamsel", "live", false, 40, {"lib/a.jar", "lib/b.jar"}},
          R"({"game":"tamsel","channel":"live","valid":false,"checked_files":40,"corrupt_files":["lib/a.jar","lib/b.jar"]})"),
      written("check request without filters", CheckUpdatesRequest{}, R"({"game":null,"channel":null})"),
      written("check request with an origin-only fixture",
              CheckUpdatesRequest{"tamsel", {}, CheckUpdatesFixture{"http://127.0.0.1:9", {}, {}}},
              R"({"game":"tamsel","channel":null,"fixture":{"origin":"http://127.0.0.1:9"}})"),
      written("check fixture with its anchor", CheckUpdatesFixture{"https://o", "k", "00ff"},
              R"({"origin":"https://o","key_id":"k","public_key_hex":"00ff"})"),
      written(
          "check response keeps the owner's order",
          CheckUpdatesResponse{{summary(true, std::nullopt), summary(false, std::nullopt)}},
          R"({"updates":[{"game":"tamsel","channel":"beta","current_version":"12","candidate_version":"12","has_update":false,"rollout_verdict":"up_to_date","installed":true},{"game":"tamsel","channel":"beta","current_version":null,"candidate_version":"0","has_update":false,"rollout_verdict":"up_to_date"}]})"),
      written("cancel request", CancelOperationRequest{"install-1"}, R"({"operation_id":"install-1"})"),
      written("cancel of an unknown operation: committed null",
              CancelOperationResponse{false, "x", std::string(cancel_message_unknown), {}},
              R"({"cancelled":false,"operation_id":"x","message":"no such operation","committed":null})"),
      written(
          "cancel after the commit",
          CancelOperationResponse{false, "op-1", std::string(cancel_message_committed),
                                  CommittedInstallIdentity{"op-1", "quon", 4}},
          R"({"cancelled":false,"operation_id":"op-1","message":"operation already committed","committed":{"instance_id":"op-1","game":"quon","version_generation":4}})"),
  };
  // Runs every case. Any single mismatch in bytes, including key order, fails the test.
  run(cases);
}

// Each alias reads one record type from JSON text. A ReadCase holds a label, the reader, the
// input, and either the record written back as text or the exact error message expected.
constexpr auto S = read<UpdateSummary>;
constexpr auto IR = read<InstallUpdateResponse>;
constexpr auto VR = read<VerifyFilesResponse>;
constexpr auto CR = read<CheckUpdatesResponse>;
constexpr auto XR = read<CancelOperationResponse>;

// This is the written shape of a summary with nothing installed and never checked. Several
// different inputs below must normalise to exactly this text.
const std::string kNotInstalled =
    R"({"game":"tamsel","channel":"beta","current_version":null,"candidate_version":"0","has_update":false,"rollout_verdict":"up_to_date"})";
// committed is written as an explicit null here. The array and object forms that omit it must read
// back to this same text.
const std::string kUnknownCancel =
    R"({"cancelled":false,"operation_id":"x","message":"no such operation","committed":null})";

// Records read from either an object keyed by name or an array taken by position. Missing trailing
// elements take defaults only where the type allows it. Text errors end with the line and column
// where reading stopped. For example, in the five-element UpdateSummary array, "]" sits at column
// 32, so the length error reports column 32.
TEST(InstallContract, ClientReadsAnswersFromText) {
  // A sixth array element is the least UpdateSummary accepts: installed and last_checked may be
  // dropped, but current_version may not, although the object form allows it to be missing. A
  // ninth element is reported as trailing characters at its own column, 50 here, not as a length
  // error. A null last_checked reads the same as an absent one.
  const ReadCase cases[] = {
      // UpdateSummary: the two trailing elements have defaults.
      {"summary object without installed and last_checked", S, kNotInstalled, kNotInstalled},
      {"installed false given explicitly is not written back", S,
       R"({"game":"tamsel","channel":"beta","current_version":null,"candidate_version":"0","has_update":false,"rollout_verdict":"up_to_date","installed":false})",
       kNotInstalled},
      {"current_version may be missing from the object", S,
       R"({"game":"tamsel","channel":"beta","candidate_version":"0","has_update":false,"rollout_verdict":"up_to_date"})",
       kNotInstalled},
      {"six elements: installed false, last_checked absent", S, R"(["tamsel","beta",null,"0",false,"up_to_date"])",
       kNotInstalled},
      {"seven elements", S, R"(["tamsel","beta","3","4",true,"eligible",true])",
       R"({"game":"tamsel","channel":"beta","current_version":"3","candidate_version":"4","has_update":true,"rollout_verdict":"eligible","installed":true})"},
      {"eight elements", S, R"(["tamsel","beta",null,"0",false,"quarantined",false,77])",
       R"({"game":"tamsel","channel":"beta","current_version":null,"candidate_version":"0","has_update":false,"rollout_verdict":"quarantined","last_checked":77})"},
      {"five elements", S, R"(["tamsel","beta",null,"0",false])",
       "invalid length 5, expected struct UpdateSummary with 8 elements at line 1 column 32"},
      {"current_version must keep its element", S, R"(["tamsel","beta"])",
       "invalid length 2, expected struct UpdateSummary with 8 elements at line 1 column 17"},
      {"nine elements", S, R"(["tamsel","beta",null,"0",false,"paused",false,1,2])",
       "trailing characters at line 1 column 50"},
      {"candidate_version is required", S,
       R"({"game":"tamsel","channel":"beta","has_update":false,"rollout_verdict":"up_to_date"})",
       "missing field `candidate_version` at line 1 column 84"},
      {"a verdict outside the six words", S,
       R"({"game":"g","channel":"c","current_version":null,"candidate_version":"0","has_update":false,"rollout_verdict":"ready"})",
       "unknown variant `ready`, expected one of `eligible`, `paused`, `not_enrolled`, `quarantined`, `check_failed`, "
       "`up_to_date` at line 1 column 117"},
      {"last_checked null reads as absent", S,
       R"({"game":"tamsel","channel":"beta","current_version":null,"candidate_version":"0","has_update":false,"rollout_verdict":"up_to_date","last_checked":null})",
       kNotInstalled},

      // InstallUpdateResponse: nothing is required.
      {"up to date", IR, R"({"up_to_date":true})", R"({"up_to_date":true})"},
      {"empty object", IR, "{}", "{}"},
      {"empty array", IR, "[]", "{}"},
      {"installed null", IR, R"({"installed":null})", "{}"},
      {"two elements", IR, R"(["d",2])", R"({"installed":"d","generation":2})"},
      {"five elements", IR, R"([null,null,null,null,1])", "trailing characters at line 1 column 22"},
      {"repeated installed", IR, R"({"installed":"a","installed":"a"})",
       "duplicate field `installed` at line 1 column 28"},
      {"verified_files names usize", IR, R"({"verified_files":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 20"},
      {"verified_files fraction names usize", IR, R"({"verified_files":1.5})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 21"},
      {"generation names u64", IR, R"({"generation":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {"up_to_date as text", IR, R"({"up_to_date":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 20"},

      // VerifyFilesResponse
      {"verify response", VR,
       R"({"game":"g","channel":"c","valid":true,"checked_files":18446744073709551615,"corrupt_files":[]})",
       R"({"game":"g","channel":"c","valid":true,"checked_files":18446744073709551615,"corrupt_files":[]})"},
      {"checked_files -1 names usize", VR,
       R"({"game":"g","channel":"c","valid":true,"checked_files":-1,"corrupt_files":[]})",
       "invalid value: integer `-1`, expected usize at line 1 column 57"},
      {"checked_files above 64 bits fails as a float", VR,
       R"({"game":"g","channel":"c","valid":true,"checked_files":18446744073709551616,"corrupt_files":[]})",
       "invalid type: floating point `1.8446744073709552e+19`, expected usize at line 1 column 75"},
      {"four elements", VR, R"(["g","c",true,0])",
       "invalid length 4, expected struct VerifyFilesResponse with 5 elements at line 1 column 16"},
      {"corrupt_files null is no empty list", VR,
       R"({"game":"g","channel":"c","valid":true,"checked_files":0,"corrupt_files":null})",
       "invalid type: null, expected a sequence at line 1 column 77"},

      // CheckUpdatesResponse and its list of summaries.
      {"empty list", CR, R"({"updates":[]})", R"({"updates":[]})"},
      {"array form: its one element is the list", CR, R"([[]])", R"({"updates":[]})"},
      {"a list element with too few elements", CR, R"({"updates":[[]]})",
       "invalid length 0, expected struct UpdateSummary with 8 elements at line 1 column 14"},
      {"no elements", CR, "[]",
       "invalid length 0, expected struct CheckUpdatesResponse with 1 element at line 1 column 2"},
      {"a list element that is no record", CR, R"({"updates":[["tamsel","beta",null,"0",false,"up_to_date"],5]})",
       "invalid type: integer `5`, expected struct UpdateSummary at line 1 column 59"},
      {"a trailing comma in the list", CR, R"({"updates":[["tamsel","beta",null,"0",false,"up_to_date"],]})",
       "trailing comma at line 1 column 59"},
      {"undeclared keys are skipped at any depth", CR, R"({"x":[{"y":[1,{"z":null}]}],"updates":[],"w":{}})",
       R"({"updates":[]})"},

      // CancelOperationResponse: committed may be left off the array form.
      {"cancel of an unknown operation, array form", XR, R"([false,"x","no such operation"])", kUnknownCancel},
      {"committed missing from the object", XR,
       R"({"cancelled":false,"operation_id":"x","message":"no such operation"})", kUnknownCancel},
      {"two elements", XR, R"([false,"x"])",
       "invalid length 2, expected struct CancelOperationResponse with 4 elements at line 1 column 11"},
      {"committed identity needs all three", XR, R"([false,"x","operation already committed",["x","g"]])",
       "invalid length 2, expected struct CommittedInstallIdentity with 3 elements at line 1 column 50"},
  };
  // Each case checks either the written-back text or the exact error message with its position.
  run(cases);
}

// Null in an optional place: only the literal, after any JSON whitespace.
TEST(InstallContract, OptionalEntryPointRecognisesOnlyTheNullLiteral) {
  // The offsets follow from the shared prefix, which puts the value after "committed": at column
  // 65. "nu" ends the text at column 66. "nul}" fails at the brace, column 68. "n ull" fails at
  // the space, column 66. "NULL" fails at once on N, column 65. The string "null" fails at its
  // closing quote, column 70, because a string is read as a value and not taken as null.
  const ReadCase cases[] = {
      {"null after tabs and line ends", XR,
       "{\"cancelled\":false,\"operation_id\":\"x\",\"message\":\"no such operation\",\"committed\": \t\r\n null}",
       kUnknownCancel},
      {"text ends inside null", XR, R"({"cancelled":false,"operation_id":"x","message":"m","committed":nu)",
       "EOF while parsing a value at line 1 column 66"},
      {"another letter inside null", XR, R"({"cancelled":false,"operation_id":"x","message":"m","committed":nul})",
       "expected ident at line 1 column 68"},
      {"whitespace inside null", XR, R"({"cancelled":false,"operation_id":"x","message":"m","committed":n ull})",
       "expected ident at line 1 column 66"},
      {"capital NULL is no value", XR, R"({"cancelled":false,"operation_id":"x","message":"m","committed":NULL})",
       "expected value at line 1 column 65"},
      {"the text null is no null", XR, R"({"cancelled":false,"operation_id":"x","message":"m","committed":"null"})",
       "invalid type: string \"null\", expected struct CommittedInstallIdentity at line 1 column 70"},
  };
  // Runs the null-literal cases. Only the bare word null, after whitespace, counts as an absent
  // committed identity.
  run(cases);
}

// These readers take an already parsed JSON value, as the owner does with params. Their errors
// carry no line or column, unlike the text readers above.
constexpr auto IQ = read<InstallUpdateRequest, From::value>;
constexpr auto MF = read<DevManifestFixture, From::value>;
constexpr auto CQ = read<CheckUpdatesRequest, From::value>;
constexpr auto XQ = read<CancelOperationRequest, From::value>;
constexpr auto VQ = read<VerifyFilesRequest, From::value>;
// CI has no From::value, so it reads from text, and its error below ends with a position.
constexpr auto CI = read<CommittedInstallIdentity>;

// operation_id is written as null even when absent, while the empty manifest_fixture is left out.
// Three different inputs below normalise to this text.
const std::string kLatest = R"({"game":"tamsel","channel":"live","version":"latest","operation_id":null})";

// From a value, an array longer than the record reports "expected fewer elements in array" rather
// than trailing characters. A null or absent fixture reads as none, but an empty fixture object
// fails on its first required field. Reading does not check content, so an empty version or a game
// of "../x" still reads.
TEST(InstallContract, OwnerReadsParamsFromAValue) {
  // Element counts are checked per record. InstallUpdateRequest needs four of five elements,
  // CheckUpdatesRequest two of three, and CheckUpdatesFixture only its origin. DevManifestFixture
  // needs both paths, and a null key_id in position three still lets public_key_hex be set at
  // four. Key names match case-sensitively, so "Game" is skipped as undeclared and game is then
  // missing.
  const ReadCase cases[] = {
      {"install request, four elements", IQ, R"(["tamsel","live","latest",null])", kLatest},
      {"install request, null fixture element", IQ, R"(["tamsel","live","latest",null,null])", kLatest},
      {"install request, null fixture key", IQ,
       R"({"game":"tamsel","channel":"live","version":"latest","manifest_fixture":null})", kLatest},
      {"install request, fixture element", IQ, R"(["tamsel","live","7","op",["/m","/s"]])",
       R"({"game":"tamsel","channel":"live","version":"7","operation_id":"op","manifest_fixture":{"manifest_path":"/m","sig_path":"/s"}})"},
      {"install request, empty fixture object", IQ, R"(["tamsel","live","latest",null,{}])",
       "missing field `manifest_path`"},
      {"install request, three elements", IQ, R"(["tamsel","live","latest"])",
       "invalid length 3, expected struct InstallUpdateRequest with 5 elements"},
      {"install request, six elements", IQ, R"(["tamsel","live","latest",null,null,1])",
       "invalid length 6, expected fewer elements in array"},
      {"install request, empty version reads (the handler refuses it)", IQ,
       R"({"game":"g","channel":"c","version":""})", R"({"game":"g","channel":"c","version":"","operation_id":null})"},
      {"fixture, two paths", MF, R"(["/m","/s"])", R"({"manifest_path":"/m","sig_path":"/s"})"},
      {"fixture, four elements", MF, R"(["/m","/s",null,"k"])",
       R"({"manifest_path":"/m","sig_path":"/s","public_key_hex":"k"})"},
      {"fixture, one element", MF, R"(["/m"])", "invalid length 1, expected struct DevManifestFixture with 5 elements"},
      {"fixture without sig_path", MF, R"({"manifest_path":"/m"})", "missing field `sig_path`"},
      {"check request from an empty object", CQ, "{}", R"({"game":null,"channel":null})"},
      {"check request, one element", CQ, "[null]",
       "invalid length 1, expected struct CheckUpdatesRequest with 3 elements"},
      {"check request, two elements", CQ, R"([null,"beta"])", R"({"game":null,"channel":"beta"})"},
      {"check request, null fixture element", CQ, R"(["quon",null,null])", R"({"game":"quon","channel":null})"},
      {"check request, fixture from an array of one", CQ, R"([null,null,["https://o"]])",
       R"({"game":null,"channel":null,"fixture":{"origin":"https://o"}})"},
      {"check fixture, no elements", CQ, R"([null,null,[]])",
       "invalid length 0, expected struct CheckUpdatesFixture with 3 elements"},
      {"check request, unsafe game reads (the handler refuses it)", CQ, R"({"game":"../x"})",
       R"({"game":"../x","channel":null})"},
      {"cancel request, no elements", XQ, "[]",
       "invalid length 0, expected struct CancelOperationRequest with 1 element"},
      {"cancel request, id as a number", XQ, R"({"operation_id":7})", "invalid type: integer `7`, expected a string"},
      {"verify request, one element", VQ, R"(["tamsel"])",
       "invalid length 1, expected struct VerifyFilesRequest with 2 elements"},
      {"verify request, undeclared key with nested values", VQ, R"({"game":"g","x":[{"y":[1,{}]}],"channel":"c"})",
       R"({"game":"g","channel":"c"})"},
      {"verify request, a key in capitals is undeclared", VQ, R"({"Game":"g","channel":"c"})", "missing field `game`"},
      {"committed identity, two elements", CI, R"(["op","g"])",
       "invalid length 2, expected struct CommittedInstallIdentity with 3 elements at line 1 column 10"},
  };
  // Runs the owner-side cases, covering both plain values and exact error texts without positions.
  run(cases);
}

// The word list is compared as one space-separated string. The order matches the "expected one of"
// list in the unknown-variant error above, so it also pins the order in which the variants are
// declared.
TEST(InstallContract, RolloutVerdictWords) {
  // Exactly six verdict words are accepted. Any other word, such as "ready", fails to read.
  const WordCase cases[] = {
      {"rollout verdicts", words<RolloutVerdict>(), "eligible paused not_enrolled quarantined check_failed up_to_date"},
  };
  // Runs the word-table case for RolloutVerdict.
  run(cases);
}

}  // namespace
