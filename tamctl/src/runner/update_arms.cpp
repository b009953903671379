// The arms of install_update, migrate_existing, self_update_check and
// apply_self_update: each with its dev manifest fixture. An install or an
// apply whose answer the connection lost asks how it ended
// (lost_answer.hpp).
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "command_table/install_commands.hpp"
#include "command_table/migration_commands.hpp"
#include "command_table/self_update_commands.hpp"
#include "runner/arms.hpp"
#include "runner/dev_refusals.hpp"
#include "runner/lost_answer.hpp"
#include "runner/owner_call.hpp"

namespace tamctl::runner {

namespace command_table = launcher_core::command_table;
namespace protocol = launcher_core::protocol;
using protocol::CoreError;
using protocol::DevManifestFixture;

namespace {

// The dev fixture options that four commands share.
struct ManifestOptions {
  cli::OptText manifest, manifest_sig, key_id, public_key, artifact_dir;
};

template <class C>
ManifestOptions manifest_options_of(const C& command) {
  return {command.manifest, command.manifest_sig, command.key_id, command.public_key, command.artifact_dir};
}

// What the manifest options make: no fixture without `--manifest`; the
// refusal of `--manifest` outside dev mode; else the fixture, its
// signature beside the manifest unless `--manifest-sig` names one.
using FixtureOutcome = std::expected<std::optional<DevManifestFixture>, CoreError>;

FixtureOutcome manifest_fixture(std::string_view command, const ManifestOptions& options, const ArmContext& context) {
  if (!options.manifest) return std::nullopt;
  if (!context.dev()) return std::unexpected(dev_only_refusal(command, DevOnlyOption::manifest));
  DevManifestFixture fixture;
  fixture.manifest_path = *options.manifest;
  fixture.sig_path = options.manifest_sig.value_or(fmt::format("{}.sig", *options.manifest));
  fixture.key_id = options.key_id;
  fixture.public_key_hex = options.public_key;
  fixture.artifact_overlay_dir = options.artifact_dir;
  return fixture;
}

}  // namespace

asio::awaitable<Answer> run_arm(cli::InstallUpdate command, ArmContext context) {
  auto fixture = manifest_fixture(command_table::InstallUpdate::name, manifest_options_of(command), context);
  if (!fixture) co_return std::unexpected(fixture.error());
  // The id names the operation both in the envelope and in the params.
  std::optional<std::string> operation_id = command.operation_id;
  protocol::InstallUpdateRequest request{std::move(command.game), std::move(command.channel),
                                         std::move(command.version), std::move(command.operation_id),
                                         std::move(*fixture)};
  auto calling = call_asking_after_loss<command_table::InstallUpdate>(context, std::move(request),
                                                                      std::move(operation_id), &ask_install_outcome);
  co_return co_await std::move(calling);
}

asio::awaitable<Answer> run_arm(cli::MigrateExisting command, ArmContext context) {
  auto fixture = manifest_fixture(command_table::MigrateExisting::name, manifest_options_of(command), context);
  if (!fixture) co_return std::unexpected(fixture.error());
  protocol::MigrateExistingRequest request;
  request.source_home = std::move(command.home);
  request.source = std::move(command.source);
  request.source_kind = std::move(command.source_kind);
  request.dry_run = command.dry_run;
  request.manifest_fixture = std::move(*fixture);
  auto calling = call_owner<command_table::MigrateExisting>(context.session, std::move(request));
  co_return co_await std::move(calling);
}

asio::awaitable<Answer> run_arm(cli::SelfUpdateCheck command, ArmContext context) {
  auto fixture = manifest_fixture(command_table::SelfUpdateCheck::name, manifest_options_of(command), context);
  if (!fixture) co_return std::unexpected(fixture.error());
  protocol::SelfUpdateCheckRequest request{std::move(command.origin), std::move(*fixture)};
  auto calling = call_owner<command_table::SelfUpdateCheck>(context.session, std::move(request));
  co_return co_await std::move(calling);
}

asio::awaitable<Answer> run_arm(cli::ApplySelfUpdate command, ArmContext context) {
  auto fixture = manifest_fixture(command_table::ApplySelfUpdate::name, manifest_options_of(command), context);
  if (!fixture) co_return std::unexpected(fixture.error());
  // The overlay directory also steers a production apply, so it travels on
  // its own as well as inside the fixture.
  protocol::ApplySelfUpdateRequest request;
  request.operation_id = command.operation_id;
  request.update_fixture = std::move(*fixture);
  request.origin = std::move(command.origin);
  request.artifact_overlay_dir = std::move(command.artifact_dir);
  auto calling = call_asking_after_loss<command_table::ApplySelfUpdate>(
      context, std::move(request), std::move(command.operation_id), &ask_apply_outcome);
  co_return co_await std::move(calling);
}

}  // namespace tamctl::runner
