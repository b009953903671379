/*
 * Decides what this process run becomes, in a fixed order. An instance-monitor argument goes
 * first, before any CLI parsing. Next a parse failure or help request exits with the usage code,
 * and a build that cannot name its catalog exits with a failure. The data root, dev mode and
 * flavor are then settled from the command line, the environment and the build descriptor. After
 * that the daemon flag, the upgrade-child case, an operator tool or a client command is chosen,
 * the first one that applies.
 */
#include "entry/dispatch_main.hpp"

#include <utility>

#include "build_info/build_descriptor.hpp"
#include "cli/cli.hpp"
#include "entry/instance_monitor.hpp"
#include "entry/roles.hpp"
#include "operator/operator_tools.hpp"
#include "output/console.hpp"
#include "output/failure_output.hpp"
#include "platform/known_folders.hpp"
#include "process/process_exit.hpp"
#include "process/settled_values.hpp"
#include "protocol/core_error.hpp"
#include "selfupdate_handoff/handoff_environment.hpp"

namespace tamctl::entry {

using launcher_core::protocol::CoreError;
using process::ExitCode;
using process::ProcessEnd;

asio::awaitable<ProcessEnd> dispatch_main(launcher_core::async::Runtime& runtime, std::vector<std::string> args) {
  // Standard handles need no preparation here: every descriptor this
  // program opens is close-on-exec and every spawn wires fds 0-2 itself.

  if (auto spec = monitor_spec_argument(args)) {
    co_return ProcessEnd::exit_now(run_instance_monitor(*spec));
  }

  auto cli = cli::cli_from_matches(args);
  if (!cli) {
    // `rendered` has no final line break, so one is added. Help text also takes this path and gets
    // the usage exit code.
    output::write_stderr(cli.error().rendered + "\n");
    co_return ProcessEnd::exit_now(ExitCode::usage);
  }

  // A check only: a build that cannot name its catalog must not run.
  if (auto endpoint = launcher_core::build_info::catalog_endpoint(); !endpoint) {
    output::print_core_error(CoreError::InvalidArgument{"staff", std::string(endpoint.error().message())});
    co_return ProcessEnd::exit_now(ExitCode::failure);
  }
  auto descriptor = launcher_core::build_info::build_descriptor();
  if (!descriptor) process::fail_unrecoverably("valid build descriptor: " + descriptor.error().debug_form());

  const platform::Environment& environment = platform::system_environment();
  process::SettledValues settled;
  // The folder lookup is passed as a callable, so `settle_data_root` decides whether it is
  // consulted.
  settled.data_root = process::settle_data_root(cli->root, descriptor->app_dir_name, [&] {
    return platform::local_app_data_dir(platform::lookup_in(environment));
  });
  settled.dev_mode = process::settle_dev_mode(cli->dev, [&] { return environment.value("TAMSEL_DEV_MODE"); });
  settled.flavor = std::string(descriptor->flavor);

  // Each role's awaitable is a named local: g++ 12 can destroy temporaries
  // of a co_await expression twice.
  if (cli->daemon) {
    auto role = owner_daemon_role(runtime, settled);
    co_return co_await std::move(role);
  }

  // This needs the variable to be exactly "1". An unset variable gives an empty optional, which
  // compares unequal.
  if (!cli->command &&
      environment.value(launcher_core::selfupdate_handoff::kUpgradeVariable) == std::optional<std::string>("1")) {
    auto role = upgrade_child_role(runtime, settled);
    co_return co_await std::move(role);
  }
  if (!cli->command) {
    output::write_stderr("No command specified. Use --help for usage.\n");
    co_return ProcessEnd::exit_now(ExitCode::usage);
  }
  auto command = cli::by_role(std::move(*cli->command));
  // Operator tools run without reaching an owner.
  if (auto* tool = std::get_if<cli::OperatorTool>(&command)) {
    co_return operator_tools::run_operator_tool(*tool, settled.dev_mode);
  }
  // Anything that is not an operator tool is taken as a client command. `std::get` throws
  // `bad_variant_access` if the variant holds anything else.
  auto role = client_command_role(runtime, settled, std::get<cli::ClientCommand>(std::move(command)));
  co_return co_await std::move(role);
}

}  // namespace tamctl::entry
