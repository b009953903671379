/*
 * Decides whether credentialed publishing may go ahead, based on one confirmation variable. The
 * operator value passes only when no CI marker variable is set to a non-empty value. The value
 * "release-workflow" passes only when every hosted-CI identity variable matches the expected
 * repository, branch, workflow file and event. Any other value, including none, is refused. Every
 * refusal goes through refuse_production_publish together with the lookup.
 */
#include "publish/operator_gate.hpp"

#include <fmt/format.h>

#include <array>

#include "publish/production_target.hpp"

namespace launcher_core::publish {

namespace {

// Checked in this order; a variable set to a non-empty value counts.
constexpr std::array<std::string_view, 15> kCiMarkers = {
    "CI",
    "GITHUB_ACTIONS",
    "GITLAB_CI",
    "JENKINS_URL",
    "TEAMCITY_VERSION",
    "BUILDKITE",
    "TF_BUILD",
    "CIRCLECI",
    "TRAVIS",
    "APPVEYOR",
    "DRONE",
    "SEMAPHORE",
    "BITBUCKET_BUILD_NUMBER",
    "CODEBUILD_BUILD_ID",
    "HEROKU_TEST_RUN_ID",
};

constexpr std::string_view kRepository = "Tamsel-Games/tamsel-games-launcher";

}  // namespace

// The comparison is exact, and an unset variable fails the same way as a wrong one. An empty
// `accepted` list always fails.
std::expected<void, std::string> require_env_one_of(const EnvironmentLookup& env, std::string_view name,
                                                    std::initializer_list<std::string_view> accepted) {
  const auto value = env(name);
  if (value) {
    for (std::string_view candidate : accepted) {
      if (*value == candidate) return {};
    }
  }
  // The message names the variable but never its value.
  return std::unexpected(fmt::format("{} is not the release workflow's", name));
}

std::expected<void, std::string> check_release_workflow_identity(const EnvironmentLookup& env) {
  // Either of two workflow files is accepted, but both are pinned to the main branch ref.
  const std::string workflow = fmt::format("{}/.github/workflows/release.yml@refs/heads/main", kRepository);
  const std::string launcher_workflow =
      fmt::format("{}/.github/workflows/launcher-release.yml@refs/heads/main", kRepository);
  // The checks run in order and the first failure is returned. For example, with GITHUB_REF set to
  // refs/heads/dev the error names GITHUB_REF, even if the workflow ref is also wrong.
  if (auto ok = require_env_one_of(env, "GITHUB_ACTIONS", {"true"}); !ok) return ok;
  if (auto ok = require_env_one_of(env, "GITHUB_REPOSITORY", {kRepository}); !ok) return ok;
  if (auto ok = require_env_one_of(env, "GITHUB_REF", {"refs/heads/main"}); !ok) return ok;
  if (auto ok = require_env_one_of(env, "GITHUB_WORKFLOW_REF", {workflow, launcher_workflow}); !ok) return ok;
  return require_env_one_of(env, "GITHUB_EVENT_NAME", {"workflow_dispatch", "push"});
}

std::expected<void, protocol::CoreError> operator_publish_gate(const EnvironmentLookup& env) {
  const auto confirmation = env(kOperatorPublishVariable);
  // An unset variable compares unequal, so it falls through to the final refusal.
  if (confirmation == kOperatorPublishConfirmation) {
    // Markers are checked in array order, so the refusal names the first one found set.
    for (std::string_view marker : kCiMarkers) {
      const auto value = env(marker);
      if (value && !value->empty()) {
        return std::unexpected(refuse_production_publish(
            fmt::format("operator publish refused: CI environment marker {} is set; production publishing never "
                        "runs from CI",
                        marker),
            env));
      }
    }
    return {};
  }
  // No CI marker check applies on this path, because this path is meant to run inside hosted CI.
  if (confirmation == "release-workflow") {
    auto identity = check_release_workflow_identity(env);
    if (identity) return {};
    return std::unexpected(refuse_production_publish(
        fmt::format("release-workflow publish refused: {}; only the release                          workflow on "
                    "main may publish from CI",
                    identity.error()),
        env));
  }
  // Reached when the variable is unset or holds any value other than the two accepted above.
  return std::unexpected(refuse_production_publish(
      fmt::format("credentialed publish requires the explicit operator path: set {}={} in the protected operator "
                  "shell (docs/publish-runbook.md); dry-run only otherwise",
                  kOperatorPublishVariable, kOperatorPublishConfirmation),
      env));
}

}  // namespace launcher_core::publish
