#include "operator/operator_tools.hpp"

#include <type_traits>
#include <variant>

#include "json/writer.hpp"
#include "operator/publish_production.hpp"
#include "output/console.hpp"
#include "output/failure_output.hpp"
#include "protocol/core_error.hpp"

namespace tamctl::operator_tools {

using launcher_core::protocol::CoreError;

std::string_view production_refusal_reason(const cli::DevKmsSign&) {
  return "signing is an operator/CI procedure; it never runs in production mode";
}

std::string_view production_refusal_reason(const cli::DevKeygen&) {
  return "key generation is a dev-only fixture tool; production keys come from the human ceremony "
         "(docs/key-ceremony.md)";
}

std::string_view production_refusal_reason(const cli::DevEmbedSeed&) {
  return "seed embedding is an operator procedure; it never runs in production mode (docs/release-signing.md)";
}

std::string_view production_refusal_reason(const cli::DevSignRelease&) {
  return "credentialed signing is an operator procedure; it never runs in production mode "
         "(docs/release-signing.md)";
}

std::string_view production_refusal_reason(const cli::DevPublishProduction&) {
  return "credentialed publishing is an operator procedure; it never runs in production mode "
         "(docs/publish-runbook.md)";
}

namespace {

// A tool's outcome printed as the front end prints every result: one
// compact JSON line on standard output (exit 0), or the error on standard
// error (exit 1).
process::ProcessEnd print_outcome(const std::expected<launcher_core::json::Value, CoreError>& outcome) {
  if (!outcome) {
    output::print_core_error(outcome.error());
    return process::ProcessEnd::exit_now(process::ExitCode::failure);
  }
  output::write_stdout(launcher_core::json::to_text(*outcome) + "\n");
  return process::ProcessEnd::finished();
}

}  // namespace

process::ProcessEnd run_operator_tool(const cli::OperatorTool& command, process::DevMode dev_mode) {
  if (const auto* publish = std::get_if<cli::DevPublishProduction>(&command)) {
    return print_outcome(run_dev_publish_production(dev_mode, *publish));
  }
  return std::visit(
      [&](const auto& tool) -> process::ProcessEnd {
        using Tool = std::decay_t<decltype(tool)>;
        if (dev_mode != process::DevMode::on) {
          output::print_core_error(
              CoreError::DevCommandRefused{std::string(Tool::name), std::string(production_refusal_reason(tool))});
          return process::ProcessEnd::exit_now(process::ExitCode::failure);
        }
        // The tools themselves belong to the release tooling; until it is
        // linked in, a dev-mode run reports that it is missing.
        output::print_core_error(CoreError::NotImplemented{std::string(Tool::name), "release tooling",
                                                           "operator tool is not built into this binary yet"});
        return process::ProcessEnd::exit_now(process::ExitCode::failure);
      },
      command);
}

}  // namespace tamctl::operator_tools
