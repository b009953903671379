// The operator gate, the credential inventory and the approved target,
// judged on injected environments so the test runner's own variables
// (CI=true on a CI machine) never decide a case.
#include "publish/operator_gate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "publish/credential_inventory.hpp"
#include "publish/production_target.hpp"
#include "publish/publication_evidence.hpp"
#include "publish/uplink.hpp"
#include "support/temp_dir.hpp"

namespace operator_gate_test {

namespace p = launcher_core::publish;
using launcher_core::protocol::CoreError;
using Env = std::map<std::string, std::string>;

// Captures env by copy, so the returned lookup stays valid after a temporary map from a case table
// is gone. A name absent from the map reads as unset (nullopt), while a present empty value comes
// back as an empty string.
p::EnvironmentLookup lookup(const Env& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    const auto at = env.find(std::string(name));
    if (at == env.end()) return std::nullopt;
    return at->second;
  };
}

// Counts PolicyDecision records in the process-wide evidence log. Tests compare the count before
// and after a call, not absolute totals, because earlier tests leave their own records in the same
// log.
std::size_t policy_decisions() {
  std::size_t n = 0;
  for (const auto& record : p::publication_evidence_snapshot()) n += std::holds_alternative<p::PolicyDecision>(record);
  return n;
}

const std::string kOperator = "dagxvkjm-pnlaqzetk";
const std::string kExplicit =
    "credentialed publish requires the explicit operator path: set TAMSEL_OPERATOR_PUBLISH=dagxvkjm-pnlaqzetk in the "
    "protected operator shell (docs/publish-runbook.md); dry-run only otherwise";

std::string ci_marker(const std::string& name) {
  return "operator publish refused: CI environment marker " + name +
         " is set; production publishing never runs from CI";
}

std::string workflow(const std::string& failure) {
  return "release-workflow publish refused: " + failure + "; only the release" + std::string(26, ' ') +
         "workflow on main may publish from CI";
}

// The full environment the gate accepts as the release workflow. Each workflow case below changes
// one variable from it, so the refusal names exactly that variable.
Env release_workflow() {
  return {{"TAMSEL_OPERATOR_PUBLISH", "release-workflow"},
          {"CI", "true"},
          {"GITHUB_ACTIONS", "true"},
          {"GITHUB_REPOSITORY", "Tamsel-Games/tamsel-games-launcher"},
          {"GITHUB_REF", "refs/heads/main"},
          {"GITHUB_WORKFLOW_REF",
           "Tamsel-Games/tamsel-games-launcher/.github/workflows/launcher-release.yml@refs/heads/main"},
          {"GITHUB_EVENT_NAME", "push"}};
}

// Takes env by value and returns the edited copy, so calls nest without touching the original.
// nullopt removes the variable, which is not the same as setting it to an empty string.
Env with(Env env, const std::string& name, std::optional<std::string> value) {
  if (value) {
    env[name] = *value;
  } else {
    env.erase(name);
  }
  return env;
}

TEST(OperatorGate, Table) {
  // The rows pin the gate's rules. An empty CI marker counts as absent, but any non-empty marker
  // refuses, even 'false'. With two markers set, only the one the gate checks first is named. The
  // operator value must match exactly, with no case folding or trimming. On the workflow path
  // GITHUB_ACTIONS is compared case-sensitively, and a missing variable is reported like a wrong
  // one.
  const Env confirmed = {{"TAMSEL_OPERATOR_PUBLISH", kOperator}};
  const struct {
    const char* name;
    Env env;
    std::optional<std::string> refusal;  // none: allowed
  } cases[] = {
      {"confirmed with an empty CI marker", with(confirmed, "CI", ""), std::nullopt},
      {"confirmed with CI=false", with(confirmed, "CI", "false"), ci_marker("CI")},
      {"two markers: the first in list order", with(with(confirmed, "TRAVIS", "1"), "GITLAB_CI", "1"),
       ci_marker("GITLAB_CI")},
      {"the last marker", with(confirmed, "HEROKU_TEST_RUN_ID", "x"), ci_marker("HEROKU_TEST_RUN_ID")},
      {"another letter case", {{"TAMSEL_OPERATOR_PUBLISH", "DAGXVKJM-PNLAQZETK"}}, kExplicit},
      {"a leading space", {{"TAMSEL_OPERATOR_PUBLISH", " " + kOperator}}, kExplicit},
      {"unset", {}, kExplicit},
      {"the release workflow", release_workflow(), std::nullopt},
      {"the release workflow on a pull request", with(release_workflow(), "GITHUB_EVENT_NAME", "pull_request"),
       workflow("GITHUB_EVENT_NAME is not the release workflow's")},
      {"GITHUB_ACTIONS in capitals", with(release_workflow(), "GITHUB_ACTIONS", "TRUE"),
       workflow("GITHUB_ACTIONS is not the release workflow's")},
      {"another branch", with(release_workflow(), "GITHUB_REF", "refs/heads/dev"),
       workflow("GITHUB_REF is not the release workflow's")},
      {"no workflow ref", with(release_workflow(), "GITHUB_WORKFLOW_REF", std::nullopt),
       workflow("GITHUB_WORKFLOW_REF is not the release workflow's")},
  };
  for (const auto& c : cases) {
    // An allowed gate must add no policy decision. A refusal must add exactly one, which is then
    // read back as the last record in the log.
    const std::size_t before = policy_decisions();
    const auto gate = p::operator_publish_gate(lookup(c.env));
    if (!c.refusal) {
      EXPECT_TRUE(gate) << c.name;
      EXPECT_EQ(policy_decisions(), before) << c.name;
      continue;
    }
    // ASSERT ends the test here if the gate passed, so gate.error() below is never read from an
    // allowed result.
    ASSERT_FALSE(gate) << c.name;
    EXPECT_EQ(gate.error(), CoreError(CoreError::NeedsUser{"publish", *c.refusal})) << c.name;
    EXPECT_EQ(policy_decisions(), before + 1) << c.name;
    const auto decision = std::get<p::PolicyDecision>(p::publication_evidence_snapshot().back());
    EXPECT_EQ(decision.gate, "production:publish");
    EXPECT_EQ(decision.outcome, "needs-user");
    EXPECT_TRUE(decision.subject.empty());
  }
}

TEST(CredentialInventory, NamesOnlySorted) {
  tamctl_test::TempDir home;
  // A directory at the config path yields no entry. The regular credentials file is reported by a
  // fixed label, not by its path or contents.
  std::filesystem::create_directories(home / ".aws/config");  // a directory: no entry
  std::ofstream(home / ".aws/credentials") << "[default]\n";
  // Only names come back, sorted. HOME and the empty AWS_REGION give no entry.
  EXPECT_EQ(p::credential_inventory(lookup({{"AWS_PROFILE", "ops"}, {"HOME", home.path()}, {"AWS_REGION", ""}})),
            (std::vector<std::string>{"env:AWS_PROFILE", "file:shared-credentials"}));
  // The input lists the session token before the access key, yet the output comes back in sorted
  // order.
  EXPECT_EQ(p::credential_inventory(lookup({{"AWS_SESSION_TOKEN", "s"}, {"AWS_ACCESS_KEY_ID", "k"}})),
            (std::vector<std::string>{"env:AWS_ACCESS_KEY_ID", "env:AWS_SESSION_TOKEN"}));
}

TEST(ApprovedTarget, OnlyTheCompiledInTarget) {
  const p::ProductionTarget approved = p::bound_production_target();
  EXPECT_EQ(approved.bucket, "cdn.tamselgames.com");
  EXPECT_EQ(approved.region, "eu-west-2");
  EXPECT_EQ(approved.distribution_id.size(), 13u);
  EXPECT_TRUE(p::approved_target_check(approved, lookup({})));
  // A copy that differs only in distribution_id is enough to fail the check.
  p::ProductionTarget other = approved;
  other.distribution_id = "E0000000000000";
  // The refusal adds one policy decision, and binding the same target as a destination fails as
  // well.
  const std::size_t before = policy_decisions();
  EXPECT_EQ(p::approved_target_check(other, lookup({})).error(),
            CoreError(CoreError::NeedsUser{"publish",
                                           "operator publish refused: target is not the approved production target "
                                           "(bucket cdn.tamselgames.com in eu-west-2); refusing non-allowlisted "
                                           "endpoint"}));
  EXPECT_EQ(policy_decisions(), before + 1);
  EXPECT_FALSE(p::bind_production_destination(other, nullptr, lookup({})));
}

}  // namespace operator_gate_test
