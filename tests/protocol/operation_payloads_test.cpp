// Every payload record of the install, news, self-update, migration and
// dev diagnostics commands read through the client's response-line reader:
// `data` is read in the same pass as the envelope, null is no payload, and
// a payload failure fails the line with its place in the line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "protocol/dev_contract.hpp"
#include "protocol/envelopes.hpp"
#include "protocol/install_contract.hpp"
#include "protocol/migration_contract.hpp"
#include "protocol/news_contract.hpp"
#include "protocol/self_update_contract.hpp"
#include "protocol/update_check_contract.hpp"
#include "support/record_table.hpp"

namespace {

namespace protocol = launcher_core::protocol;
using namespace reading;

// Reads `{"success":true,"operation_id":"op","data":<payload>}` and shows
// the payload as its writer writes it, "no payload", or the failure.
template <class T>
std::string payload(std::string_view data) {
  // Checks each command's response payload as read_response reads it together with its envelope.
  // payload<T> splices the data text into a fixed success line, and each row expects the payload
  // as its writer writes it back, "no payload" for null, or the failure placed within the whole
  // line. The prefix before data is 43 characters, so data starts at column 44. In
  // {"verified_files":-1}, the -1 ends at column 63, which is where that failure is placed.
  const std::string line = R"({"success":true,"operation_id":"op","data":)" + std::string(data) + "}";
  // shown turns a successful read into text through this lambda and otherwise yields the failure
  // message.
  return shown(protocol::read_response<T>(line), [](const protocol::ResponseEnvelope<T>& envelope) {
    // The envelope fields are checked too, so a payload that disturbed the envelope's reading
    // shows as "envelope misread" instead of passing.
    if (!envelope.success || envelope.operation_id != "op") return std::string("envelope misread");
    // A data value of null, even preceded by spaces and a tab, leaves data empty.
    if (!envelope.data) return std::string("no payload");
    return j::to_text(*envelope.data);
  });
}

// Writers differ on null: DevValidateCatalogResponse writes reason as null, while
// DevVerifyManifestResponse omits it. Array forms fill the leading fields and default the rest, as
// migrate_existing's five elements do for every later field and cancel_operation's three leave
// committed null.
TEST(ResponsePayloads, EveryPayloadReadsThroughTheEnvelope) {
  const ReadCase cases[] = {
      {"install_update", payload<protocol::InstallUpdateResponse>, R"({"up_to_date":true})", R"({"up_to_date":true})"},
      {"install_update, empty payload", payload<protocol::InstallUpdateResponse>, "{}", "{}"},
      {"install_update, null", payload<protocol::InstallUpdateResponse>, "null", "no payload"},
      {"install_update, verified_files -1", payload<protocol::InstallUpdateResponse>, R"({"verified_files":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 63"},
      {"verify_files", payload<protocol::VerifyFilesResponse>,
       R"({"game":"g","channel":"c","valid":true,"checked_files":3,"corrupt_files":[]})",
       R"({"game":"g","channel":"c","valid":true,"checked_files":3,"corrupt_files":[]})"},
      {"check_updates", payload<protocol::CheckUpdatesResponse>, R"({"updates":[["g","c",null,"0",false,"paused"]]})",
       R"({"updates":[{"game":"g","channel":"c","current_version":null,"candidate_version":"0","has_update":false,"rollout_verdict":"paused"}]})"},
      {"cancel_operation", payload<protocol::CancelOperationResponse>, R"([false,"x","no such operation"])",
       R"({"cancelled":false,"operation_id":"x","message":"no such operation","committed":null})"},
      {"fetch_news", payload<protocol::FetchNewsResponse>, R"({"new":1,"images":0,"last_updated":2})",
       R"({"new":1,"images":0,"skipped":0,"last_updated":2})"},
      {"get_news", payload<protocol::GetNewsResponse>, R"({"items":[],"rendered_from_cache":true})",
       R"({"items":[],"rendered_from_cache":true,"last_updated":0})"},
      {"get_important", payload<protocol::GetImportantResponse>, R"({"items":[]})", R"({"items":[]})"},
      {"self_update_check", payload<protocol::SelfUpdateCheckResponse>,
       R"({"state":"skipped-dev-run","current_version":"0.1.28"})",
       R"({"state":"skipped-dev-run","current_version":"0.1.28","candidate_version":null,"release_notes":null})"},
      {"apply_self_update", payload<protocol::ApplySelfUpdateResponse>,
       R"({"state":"applying","restart_required":true})", R"({"state":"applying","restart_required":true})"},
      {"apply_self_update, missing restart_required", payload<protocol::ApplySelfUpdateResponse>,
       R"({"state":"applying"})", "missing field `restart_required` at line 1 column 63"},
      {"self_update_activation_status", payload<protocol::ActivationProof>,
       R"(["activation_complete","op","n","b",7,"e"])",
       R"({"state":"activation_complete","operation_id":"op","nonce":"n","build_identity":"b","owner_pid":7,"owner_epoch":"e"})"},
      {"self_update_activation_status, null", payload<protocol::ActivationProof>, " \t null", "no payload"},
      {"migrate_existing", payload<protocol::MigrateExistingResponse>, "[0,0,[],false,false]",
       R"({"adoptable_files":0,"bytes_saved":0,"migrated":[],"already_migrated":false,"reverified":false,"game":"","channel":"","adopted":[],"fetched":[],"missing":[],"settings":null,"settings_results":[],"staff_detected":[],"fetch_log":[],"attempts":0})"},
      {"dev.validate_catalog", payload<protocol::DevValidateCatalogResponse>, R"({"valid":true})",
       R"({"valid":true,"reason":null})"},
      {"dev.verify_manifest", payload<protocol::DevVerifyManifestResponse>, R"({"valid":true,"reason":null})",
       R"({"valid":true})"},
      {"dev.verify_manifest, one element", payload<protocol::DevVerifyManifestResponse>, "[true]",
       "invalid length 1, expected struct DevVerifyManifestResponse with 2 elements at line 1 column 49"},
      {"dev.resolve_runtime", payload<protocol::DevResolveRuntimeResponse>, R"({"path":"/j"})", R"({"path":"/j"})"},
  };
  run(cases);
}

}  // namespace
