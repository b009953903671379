// Every subcommand, from its command line to the request line the owner
// reads and back to what is printed: the params in the record's key order
// with their nulls, the envelope's operation id, the re-written payload and
// the exit code.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runner/runner_fixture.hpp"

namespace {

using tamctl::process::ExitCode;
using tamctl_test::RunnerFixture;
using tamctl_test::success_with;

// RunnerArmsTest adds nothing of its own; each test drives the runner through the fixture's
// `owner`, `run_answered`, `request_lines` and `parse`.
class RunnerArmsTest : public RunnerFixture {};

// One row per spelling of a subcommand: what is typed, what the owner answers, the single request
// line expected, and the exact standard output.
struct ArmCase {
  // The words handed to `run_answered`; a global `--dev` comes before the subcommand, and the
  // underscore and hyphen spellings both appear (`list_games` and `list-games` send the same
  // `list_games` request).
  std::vector<std::string> words;
  // The owner's payload for the one request, as JSON text.
  std::string payload;
  // `<command> <envelope operation_id> <params>`.
  std::string request;
  // The whole standard output, one JSON line ending in a newline, keys in the record's order
  // rather than the payload's; unknown payload keys are dropped and absent optional ones are
  // written out, e.g. the `stop_instance` payload without `exit_code` prints `"exit_code":null`,
  // and `fetch_news` without `skipped` prints `"skipped":0`.
  std::string out;
};

// Options left out still reach the owner as null params, and some get defaults instead:
// `install_update` sends `"version":"latest"`, `launch` sends channel `live` and profile
// `default`, and `dev.verify_manifest` sends game `tamsel` and channel `live`. The envelope
// operation id is null unless `--operation-id` is given, except for `cancel_operation`. A
// signature path not given is the manifest or feed path plus `.sig` (`rel/m.json` becomes
// `rel/m.json.sig`), while `--manifest-sig s.sig` is sent as given.
const ArmCase kArms[] = {
    {{"list_games"}, R"({"games":[],"extra":1})", "list_games null {}", "{\"games\":[]}\n"},
    {{"--dev", "list-games"}, R"({"games":[]})", "list_games null {}", "{\"games\":[]}\n"},
    {{"check_updates"},
     R"({"updates":[]})",
     R"(check_updates null {"game":null,"channel":null})",
     "{\"updates\":[]}\n"},
    {{"check-updates", "--game", "quon", "--origin", "http://127.0.0.1:9/"},
     R"({"updates":[]})",
     R"(check_updates null {"game":"quon","channel":null,"fixture":{"origin":"http://127.0.0.1:9/"}})",
     "{\"updates\":[]}\n"},
    {{"--dev", "check_updates", "--channel", "beta", "--origin", "http://o/", "--public-key", "ab12"},
     R"({"updates":[]})",
     R"(check_updates null {"game":null,"channel":"beta","fixture":{"origin":"http://o/","public_key_hex":"ab12"}})",
     "{\"updates\":[]}\n"},
    {{"install_update", "--game", "quon", "--channel", "live"},
     R"({})",
     R"(install_update null {"game":"quon","channel":"live","version":"latest","operation_id":null})",
     "{}\n"},
    {{"install-update", "--game", "quon", "--channel", "live", "--version", "1.2", "--operation-id", "op-1"},
     R"({"up_to_date":true,"generation":3,"unknown":"x"})",
     R"(install_update op-1 {"game":"quon","channel":"live","version":"1.2","operation_id":"op-1"})",
     "{\"generation\":3,\"up_to_date\":true}\n"},
    // Paths reach the owner as typed, relative ones included.
    {{"--dev", "install_update", "--game", "quon", "--channel", "live", "--manifest", "rel/m.json", "--artifact-dir",
      "art", "--key-id", "k1"},
     R"({"installed":"ab"})",
     R"(install_update null {"game":"quon","channel":"live","version":"latest","operation_id":null,)"
     R"("manifest_fixture":{"manifest_path":"rel/m.json",)"
     R"("sig_path":"rel/m.json.sig","key_id":"k1","artifact_overlay_dir":"art"}})",
     "{\"installed\":\"ab\"}\n"},
    {{"launch", "--game", "quon"},
     R"({"instance_id":"inst-1","game":"quon","channel":"live","profile":"default","pid":77,"version":"v",)"
     R"("started_at":5})",
     R"(launch null {"game":"quon","channel":"live","profile":"default","extra_args":[],"operation_id":null,)"
     R"("expected_version":null,"expected_generation":null})",
     "{\"instance_id\":\"inst-1\",\"game\":\"quon\",\"channel\":\"live\",\"profile\":\"default\",\"pid\":77,"
     "\"version\":\"v\",\"started_at\":5}\n"},
    {{"launch", "--game", "quon", "--operation-id", "op-7", "--expected-generation", "4", "--", "-w", "b"},
     R"({"operation_id":"op-7","instance_id":"i","game":"quon","channel":"live","profile":"default","pid":1,)"
     R"("version":"v","started_at":0})",
     R"(launch op-7 {"game":"quon","channel":"live","profile":"default","extra_args":["-w","b"],)"
     R"("operation_id":"op-7","expected_version":null,"expected_generation":4})",
     "{\"instance_id\":\"i\",\"game\":\"quon\",\"channel\":\"live\",\"profile\":\"default\",\"pid\":1,"
     "\"version\":\"v\",\"started_at\":0,\"operation_id\":\"op-7\"}\n"},
    {{"stop_instance", "inst-1"},
     R"({"instance_id":"inst-1","stopped":true})",
     R"(stop_instance null {"instance_id":"inst-1","force":false})",
     "{\"instance_id\":\"inst-1\",\"stopped\":true,\"exit_code\":null}\n"},
    {{"stop-instance", "inst-2", "--force"},
     R"({"instance_id":"inst-2","stopped":true,"exit_code":3})",
     R"(stop_instance null {"instance_id":"inst-2","force":true})",
     "{\"instance_id\":\"inst-2\",\"stopped\":true,\"exit_code\":3}\n"},
    {{"focus_instance", "inst-1"},
     R"({"focused":false,"instance_id":"inst-1"})",
     R"(focus_instance null {"instance_id":"inst-1"})",
     "{\"instance_id\":\"inst-1\",\"focused\":false}\n"},
    {{"list_instances"}, R"({"instances":[]})", R"(list_instances null {"game":null})", "{\"instances\":[]}\n"},
    {{"fetch_news", "--game", "quon"},
     R"({"new":2,"images":1,"last_updated":5})",
     R"(fetch_news null {"game":"quon"})",
     "{\"new\":2,\"images\":1,\"skipped\":0,\"last_updated\":5}\n"},
    {{"--dev", "fetch-news", "--game", "quon", "--feed", "/srv/feed.json", "--image-dir", "img"},
     R"({"new":0,"images":0,"skipped":1,"last_updated":0})",
     R"(fetch_news null {"game":"quon","feed_fixture":{"feed_path":"/srv/feed.json","sig_path":"/srv/feed.json.sig",)"
     R"("image_overlay_dir":"img"}})",
     "{\"new\":0,\"images\":0,\"skipped\":1,\"last_updated\":0}\n"},
    {{"get_news"},
     R"({"items":[],"rendered_from_cache":true})",
     R"(get_news null {"game":null,"limit":null})",
     "{\"items\":[],\"rendered_from_cache\":true,\"last_updated\":0}\n"},
    {{"get-news", "--game", "quon", "--limit", "3"},
     R"({"items":[],"rendered_from_cache":false,"last_updated":9})",
     R"(get_news null {"game":"quon","limit":3})",
     "{\"items\":[],\"rendered_from_cache\":false,\"last_updated\":9}\n"},
    {{"get_important", "--game", "quon"},
     R"({"items":[]})",
     R"(get_important null {"game":"quon"})",
     "{\"items\":[]}\n"},
    // Written in the record's order, the owner's stray key dropped.
    {{"get_settings"},
     R"({"tray_on_close":false,"stray":1,"poll_minutes":15,"schema_version":1,"download_bandwidth_limit_kbps":0,)"
     R"("rollout_enrollment":"early","per_game":{}})",
     "get_settings null {}",
     "{\"schema_version\":1,\"poll_minutes\":15,\"download_bandwidth_limit_kbps\":0,\"tray_on_close\":false,"
     "\"rollout_enrollment\":\"early\",\"per_game\":{}}\n"},
    {{"set_settings", R"({"poll_minutes":30})"},
     R"({"schema_version":1,"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,)"
     R"("rollout_enrollment":"stable","per_game":{},"updated_keys":["poll_minutes"]})",
     R"(set_settings null {"poll_minutes":30,"download_bandwidth_limit_kbps":null,"tray_on_close":null,)"
     R"("rollout_enrollment":null,"per_game":null})",
     "{\"schema_version\":1,\"poll_minutes\":30,\"download_bandwidth_limit_kbps\":0,\"tray_on_close\":true,"
     "\"rollout_enrollment\":\"stable\",\"per_game\":{},\"updated_keys\":[\"poll_minutes\"]}\n"},
    {{"set-settings", "--settings-json", "{\"rollout_enrollment\":\"early\",\"per_game\":{}} \n"},
     R"({"schema_version":1,"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,)"
     R"("rollout_enrollment":"early","per_game":{},"updated_keys":["rollout_enrollment"]})",
     R"(set_settings null {"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":null,)"
     R"("rollout_enrollment":"early","per_game":{}})",
     "{\"schema_version\":1,\"poll_minutes\":30,\"download_bandwidth_limit_kbps\":0,\"tray_on_close\":true,"
     "\"rollout_enrollment\":\"early\",\"per_game\":{},\"updated_keys\":[\"rollout_enrollment\"]}\n"},
    // All three forms at once: the positional text is the patch; the
    // unreadable `--settings-json` and the unknown word are never read.
    {{"set_settings", R"({"tray_on_close":false})", "--settings-json", "{", "--poll-minutes", "5",
      "--rollout-enrollment", "weird"},
     R"({"schema_version":1,"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":false,)"
     R"("rollout_enrollment":"stable","per_game":{},"updated_keys":["tray_on_close"]})",
     R"(set_settings null {"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":false,)"
     R"("rollout_enrollment":null,"per_game":null})",
     "{\"schema_version\":1,\"poll_minutes\":30,\"download_bandwidth_limit_kbps\":0,\"tray_on_close\":false,"
     "\"rollout_enrollment\":\"stable\",\"per_game\":{},\"updated_keys\":[\"tray_on_close\"]}\n"},
    // Out-of-range values are the owner's to refuse.
    {{"set_settings", "--poll-minutes", "0", "--tray-on-close", "false", "--rollout-enrollment", "early"},
     R"({"schema_version":1,"poll_minutes":0,"download_bandwidth_limit_kbps":0,"tray_on_close":false,)"
     R"("rollout_enrollment":"early","per_game":{},"degraded":true,"updated_keys":[]})",
     R"(set_settings null {"poll_minutes":0,"download_bandwidth_limit_kbps":null,"tray_on_close":false,)"
     R"("rollout_enrollment":"early","per_game":null})",
     "{\"schema_version\":1,\"poll_minutes\":0,\"download_bandwidth_limit_kbps\":0,\"tray_on_close\":false,"
     "\"rollout_enrollment\":\"early\",\"per_game\":{},\"degraded\":true,\"updated_keys\":[]}\n"},
    {{"set_settings"},
     R"({"schema_version":1,"poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,)"
     R"("rollout_enrollment":"stable","per_game":{},"updated_keys":[]})",
     R"(set_settings null {"poll_minutes":null,"download_bandwidth_limit_kbps":null,"tray_on_close":null,)"
     R"("rollout_enrollment":null,"per_game":null})",
     "{\"schema_version\":1,\"poll_minutes\":30,\"download_bandwidth_limit_kbps\":0,\"tray_on_close\":true,"
     "\"rollout_enrollment\":\"stable\",\"per_game\":{},\"updated_keys\":[]}\n"},
    {{"verify_files", "--game", "quon"},
     R"({"corrupt_files":["a"],"checked_files":4,"valid":false,"channel":"live","game":"quon"})",
     R"(verify_files null {"game":"quon","channel":"live"})",
     "{\"game\":\"quon\",\"channel\":\"live\",\"valid\":false,\"checked_files\":4,\"corrupt_files\":[\"a\"]}\n"},
    {{"migrate_existing"},
     R"({"adoptable_files":1,"bytes_saved":2,"migrated":[],"already_migrated":false,"reverified":true,)"
     R"("game":"quon","channel":"live","adopted":[],"fetched":[],"missing":[],"settings_results":[],)"
     R"("staff_detected":[],"fetch_log":[],"attempts":1})",
     R"(migrate_existing null {"source_home":null,"source":null,"source_kind":null,"dry_run":false})",
     "{\"adoptable_files\":1,\"bytes_saved\":2,\"migrated\":[],\"already_migrated\":false,\"reverified\":true,"
     "\"game\":\"quon\",\"channel\":\"live\",\"adopted\":[],\"fetched\":[],\"missing\":[],\"settings\":null,"
     "\"settings_results\":[],\"staff_detected\":[],\"fetch_log\":[],\"attempts\":1}\n"},
    {{"migrate-existing", "--source", "old/install", "--source-kind", "client", "--dry-run"},
     R"({"adoptable_files":0,"bytes_saved":0,"migrated":[],"already_migrated":false,"reverified":false,)"
     R"("game":"","channel":"","adopted":[],"fetched":[],"missing":[],"settings_results":[],)"
     R"("staff_detected":[],"fetch_log":[],"attempts":0})",
     R"(migrate_existing null {"source_home":null,"source":"old/install",)"
     R"("source_kind":"client","dry_run":true})",
     "{\"adoptable_files\":0,\"bytes_saved\":0,\"migrated\":[],\"already_migrated\":false,\"reverified\":false,"
     "\"game\":\"\",\"channel\":\"\",\"adopted\":[],\"fetched\":[],\"missing\":[],\"settings\":null,"
     "\"settings_results\":[],\"staff_detected\":[],\"fetch_log\":[],\"attempts\":0}\n"},
    {{"self_update_check"},
     R"({"state":"up-to-date","current_version":"1.0.0"})",
     R"(self_update_check null {"origin":null,"update_fixture":null})",
     "{\"state\":\"up-to-date\",\"current_version\":\"1.0.0\",\"candidate_version\":null,\"release_notes\":null}\n"},
    {{"--dev", "self-update-check", "--origin", "http://o/", "--manifest", "/m.json", "--manifest-sig", "s.sig"},
     R"({"state":"update-available","current_version":"1.0.0","candidate_version":"1.1.0","required":true})",
     R"(self_update_check null {"origin":"http://o/","update_fixture":{"manifest_path":"/m.json",)"
     R"("sig_path":"s.sig"}})",
     "{\"state\":\"update-available\",\"current_version\":\"1.0.0\",\"candidate_version\":\"1.1.0\","
     "\"release_notes\":null,\"required\":true}\n"},
    {{"apply_self_update"},
     R"({"state":"up-to-date","restart_required":false})",
     R"(apply_self_update null {"operation_id":null,"update_fixture":null,"origin":null,"artifact_overlay_dir":null})",
     "{\"state\":\"up-to-date\",\"restart_required\":false}\n"},
    // --artifact-dir alone is admitted outside dev mode.
    {{"apply-self-update", "--operation-id", "op-9", "--artifact-dir", "art"},
     R"({"restart_required":true,"state":"applying"})",
     R"(apply_self_update op-9 {"operation_id":"op-9","update_fixture":null,"origin":null,)"
     R"("artifact_overlay_dir":"art"})",
     "{\"state\":\"applying\",\"restart_required\":true}\n"},
    {{"--dev", "apply_self_update", "--manifest", "m.json", "--artifact-dir", "/abs/art"},
     R"({"state":"applying","restart_required":true})",
     R"(apply_self_update null {"operation_id":null,"update_fixture":{"manifest_path":"m.json",)"
     R"("sig_path":"m.json.sig","artifact_overlay_dir":"/abs/art"},"origin":null,)"
     R"("artifact_overlay_dir":"/abs/art"})",
     "{\"state\":\"applying\",\"restart_required\":true}\n"},
    // The id to cancel travels in the params only.
    {{"cancel_operation", "--operation-id", "op-3"},
     R"({"cancelled":true,"operation_id":"op-3","message":"cancelled"})",
     R"(cancel_operation null {"operation_id":"op-3"})",
     "{\"cancelled\":true,\"operation_id\":\"op-3\",\"message\":\"cancelled\",\"committed\":null}\n"},
    {{"snapshot"},
     R"({"games":[],"instances":[],"updates":[],"settings":{"poll_minutes":5,"download_bandwidth_limit_kbps":0,)"
     R"("tray_on_close":true},"news":[],"epoch":"e-2","cursor":3})",
     "snapshot null {}",
     "{\"games\":[],\"instances\":[],\"updates\":[],\"settings\":{\"schema_version\":1,\"poll_minutes\":5,"
     "\"download_bandwidth_limit_kbps\":0,\"tray_on_close\":true,\"rollout_enrollment\":\"stable\","
     "\"per_game\":{}},\"news\":[],\"epoch\":\"e-2\",\"cursor\":3,\"recovery_barrier\":[]}\n"},
    {{"dev.validate_catalog", "cat.json"},
     R"({"valid":true})",
     R"(dev.validate_catalog null {"catalog_path":"cat.json"})",
     "{\"valid\":true,\"reason\":null}\n"},
    {{"dev.verify_manifest", "/m.json", "/m.sig"},
     R"({"valid":true})",
     R"(dev.verify_manifest null {"bytes_path":"/m.json","sig_path":"/m.sig","expected_game":"tamsel",)"
     R"("expected_channel":"live","key_id":null,"public_key_hex":null,"expected_flavor":null,"expected_os":null,)"
     R"("expected_arch":null})",
     "{\"valid\":true}\n"},
    {{"verify-manifest", "m.json", "m.sig", "--expect", "channel=beta, game = quon", "--key-id", "k", "--expect-os",
      "linux"},
     R"({"valid":false,"reason":"bad"})",
     R"(dev.verify_manifest null {"bytes_path":"m.json","sig_path":"m.sig",)"
     R"("expected_game":"quon","expected_channel":"beta","key_id":"k","public_key_hex":null,"expected_flavor":null,)"
     R"("expected_os":"linux","expected_arch":null})",
     "{\"valid\":false,\"reason\":\"bad\"}\n"},
    {{"dev.resolve_runtime", "--descriptor", "jre-17"},
     R"({"path":"/opt/jre"})",
     R"(dev.resolve_runtime null {"descriptor":"jre-17"})",
     "{\"path\":\"/opt/jre\"}\n"},
    // Whatever the payload, a success prints the fixed object.
    {{"dev.watch", "--raw"}, R"([1,2])", R"(dev.watch null {"raw":true})", "{\"watching\":true}\n"},
};

// Every row is run in turn against the same fixture, each answered by a successful envelope
// carrying that row's payload.
TEST_F(RunnerArmsTest, EachArmSendsOneRequestAndPrintsThePayloadAsWrittenAgain) {
  for (const auto& c : kArms) {
    // The printed words label any failure, so a mismatch names the row that caused it rather than
    // just the loop.
    SCOPED_TRACE(testing::PrintToString(c.words));
    // Requests from earlier rows are cleared so the single-element comparison below sees this
    // row's request alone; without this the second row would already see two lines.
    owner.requests.clear();
    // `success_with` wraps the row's payload text as a successful answer, so the arm's reading and
    // re-writing of the payload is what the output checks exercise.
    const auto outcome = run_answered(c.words, success_with(c.payload));
    // Exactly one request per run, as `<command> <operation id or null> <params>`; e.g.
    // `install-update ... --operation-id op-1` yields `install_update op-1
    // {...,"operation_id":"op-1"}`, the id appearing both in the envelope and in the params.
    EXPECT_EQ(request_lines(), std::vector<std::string>{c.request});
    // Compared as a whole string, so key order, dropped keys, filled-in nulls and the trailing
    // newline all count.
    EXPECT_EQ(outcome.out, c.out);
    // A success writes nothing to standard error, even when the payload carried keys that were
    // dropped.
    EXPECT_EQ(outcome.err, "");
    // Every arm exits with `success` here, including `set_settings` whose payload reports
    // `"degraded":true`.
    EXPECT_EQ(outcome.exit, ExitCode::success);
  }
}

// The snapshot's keys come in its record's order whatever the owner's.
TEST_F(RunnerArmsTest, SnapshotPrintsTheRecordInItsOwnOrder) {
  // The owner answers with the snapshot's keys in reverse order plus an unknown `stray` key, to
  // show the printed order comes from the record and not from the payload.
  const auto outcome = run_answered(
      {"snapshot"},
      success_with(
          R"({"recovery_barrier":[],"cursor":7,"epoch":"e-1","news":[],"settings":{"schema_version":1,)"
          R"("poll_minutes":30,"download_bandwidth_limit_kbps":0,"tray_on_close":true,"rollout_enrollment":"stable",)"
          R"("per_game":{}},"updates":[],"instances":[],"games":[],"stray":true})"));
  // A snapshot request carries empty params and a null operation id.
  EXPECT_EQ(request_lines(), std::vector<std::string>{"snapshot null {}"});
  // Keys come out as games, instances, updates, settings, news, epoch, cursor, recovery_barrier,
  // and the nested settings object keeps its own record order too; `stray` is gone. In the table's
  // snapshot row, a settings object lacking `schema_version`, `rollout_enrollment` and `per_game`
  // is printed with 1, `stable` and `{}`.
  EXPECT_EQ(outcome.out,
            "{\"games\":[],\"instances\":[],\"updates\":[],\"settings\":{\"schema_version\":1,\"poll_minutes\":30,"
            "\"download_bandwidth_limit_kbps\":0,\"tray_on_close\":true,\"rollout_enrollment\":\"stable\","
            "\"per_game\":{}},\"news\":[],\"epoch\":\"e-1\",\"cursor\":7,\"recovery_barrier\":[]}\n");
  // Dropping the stray key is silent: nothing reaches standard error.
  EXPECT_EQ(outcome.err, "");
  // Reordering and dropping keys still counts as success.
  EXPECT_EQ(outcome.exit, ExitCode::success);
}

// An owner's failure is printed as its error line on standard error.
TEST_F(RunnerArmsTest, AnOwnerErrorIsPrintedOnStandardErrorWithExitCodeOne) {
  // Each case pairs the raw answer line the owner sends back with the error line expected on
  // standard error.
  const struct {
    // Raw text rather than `success_with`, so envelopes that are malformed, not only failed, can
    // be sent.
    std::string answer;
    // The whole of standard error, one JSON object naming the error kind and its details, ending
    // in a newline.
    std::string err;
  } cases[] = {
      {tamctl_test::failure_line(launcher_core::protocol::CoreError::NotFound{"game", "quon"}),
       "{\"error\":\"NotFound\",\"details\":{\"entity\":\"game\",\"id\":\"quon\"}}\n"},
      {tamctl_test::success_line_without_data(),
       "{\"error\":\"IpcError\",\"details\":{\"message\":\"Successful response missing payload\"}}\n"},
      {R"({"success":false})",
       "{\"error\":\"IpcError\",\"details\":{\"message\":\"Failed response missing error details\"}}\n"},
      // dev.watch: a null payload counts as none.
      {R"({"success":true,"data":null})",
       "{\"error\":\"IpcError\",\"details\":{\"message\":\"Successful response missing payload\"}}\n"},
  };
  // Four answers, each checked on its own: a real owner error, a success with no data, a failure
  // with no error, and a success whose data is null.
  for (const auto& c : cases) {
    // The raw answer labels a failing case.
    SCOPED_TRACE(c.answer);
    // Cleared per case so the request comparison below sees this case's line only.
    owner.requests.clear();
    // `dev.watch` prints a fixed object for any successful payload, so the error printed here
    // depends on the answer's envelope alone.
    const auto outcome = run_answered({"dev.watch"}, c.answer);
    // Without `--raw` the param is sent as `false`, not null; the request goes out whatever the
    // answer turns out to be.
    EXPECT_EQ(request_lines(), std::vector<std::string>{R"(dev.watch null {"raw":false})"});
    // A failed answer prints nothing on standard output, not even a partial object.
    EXPECT_EQ(outcome.out, "");
    // An owner error is passed on with its kind and details; a broken envelope becomes an
    // `IpcError` whose message says which part is missing.
    EXPECT_EQ(outcome.err, c.err);
    // Every failure kind above maps to the same `failure` exit code.
    EXPECT_EQ(outcome.exit, ExitCode::failure);
  }
}

// A payload missing a key its record requires is not printed in part.
TEST_F(RunnerArmsTest, APayloadItsRecordCannotReadIsASerializationError) {
  // The payload lacks `new`; unlike `skipped`, which the table shows filled with 0 when absent,
  // `new` is required, so reading the record fails.
  const auto outcome = run_answered({"fetch_news"}, success_with(R"({"images":1,"last_updated":0})"));
  // Nothing is printed on standard output, rather than an object with the readable keys only.
  EXPECT_EQ(outcome.out, "");
  // Only the error kind is pinned; the text of the details after it is not compared.
  EXPECT_TRUE(outcome.err.starts_with("{\"error\":\"Serialization\"")) << outcome.err;
  // A payload that cannot be read exits the same way as an owner error.
  EXPECT_EQ(outcome.exit, ExitCode::failure);
}

// The operator tools run in the front end; given to the runner, they send
// nothing.
const struct OperatorTool {
  // The words as typed, including arguments that would be needed if the tool actually ran.
  std::vector<std::string> words;
  // The canonical name expected for the words, which also feeds the completeness check below.
  std::string name;
} kOperatorTools[] = {
    {{"dev.kms_sign", "catalog.json", "--role", "catalog", "--key-id", "k"}, "dev.kms_sign"},
    {{"dev.keygen"}, "dev.keygen"},
    {{"dev.embed_seed", "--staged", "d"}, "dev.embed_seed"},
    {{"dev.sign_release", "--artifacts", "d"}, "dev.sign_release"},
    {{"dev.publish_production", "--catalog", "a:b", "--key-id", "k"}, "dev.publish_production"},
};

// An operator tool is not a client command: the runner cannot be given one,
// so nothing of it ever reaches the owner.
TEST_F(RunnerArmsTest, OperatorToolsNeverReachTheOwner) {
  // Each tool is only parsed and split; `run_answered` is never called here.
  for (const auto& c : kOperatorTools) {
    SCOPED_TRACE(c.name);
    // `parse` yields the command and the dev flag; the flag plays no part in how a tool is sorted.
    auto [command, dev] = parse(c.words);
    // The name must match so the completeness test below can rely on these entries.
    EXPECT_EQ(tamctl::cli::canonical_name(command), c.name);
    // The command's declared role must agree with where `by_role` actually sends it.
    EXPECT_EQ(tamctl::cli::role_of(command), tamctl::cli::CommandRole::operator_tool);
    // `by_role` consumes the command and returns a variant holding either a client command or an
    // operator tool.
    const auto split = tamctl::cli::by_role(std::move(command));
    // Stops this tool's checks if it was sorted as a client command, since `std::get` below would
    // throw.
    ASSERT_TRUE(std::holds_alternative<tamctl::cli::OperatorTool>(split));
    // Checked at compile time for every alternative in `OperatorTool`: no tool type can be turned
    // into a `ClientCommand`, so there is no path from a tool to a request; `decltype(tool)` is a
    // const reference.
    std::visit(
        [](const auto& tool) { EXPECT_FALSE((std::is_constructible_v<tamctl::cli::ClientCommand, decltype(tool)>)); },
        std::get<tamctl::cli::OperatorTool>(split));
  }
  // Nothing was sent during the whole loop.
  EXPECT_EQ(request_lines(), std::vector<std::string>{});
}

// With `subscribe` (watch_stream_test.cpp), the tables above name every
// subcommand of the command line.
TEST_F(RunnerArmsTest, TheTablesNameEverySubcommand) {
  // `subscribe` is counted by hand because its behaviour is tested in the watch-stream tests, not
  // in these tables.
  std::set<std::string> named{"subscribe"};
  // Rows are reduced to their canonical names, so both spellings of one subcommand count once.
  for (const auto& c : kArms) named.insert(std::string(tamctl::cli::canonical_name(parse(c.words).first)));
  // The operator tools' names are added as listed, not parsed again.
  for (const auto& c : kOperatorTools) named.insert(c.name);
  std::set<std::string> all;
  // The set of every subcommand the command line knows, read from its table.
  for (const auto& entry : tamctl::cli::subcommand_table()) all.insert(entry.spec.name);
  // The count fixes the table's size: with `subscribe` and the five tools, the rows of `kArms`
  // must supply 22 distinct names to reach 28.
  EXPECT_EQ(all.size(), 28U);
  // Equality works both ways: any table entry without a row fails here, and so does any row whose
  // name is not in the table.
  EXPECT_EQ(named, all);
}

}  // namespace
