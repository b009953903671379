/*
 * Runs one of the five operator tools in this process and prints its outcome. run_operator_tool
 * visits the OperatorTool variant and calls the matching run_dev_* function with the dev mode. The
 * sign-release tool also gets a signer runner bound to the system environment. The returned
 * expected goes to print_outcome, which writes it as JSON to standard output or as an error to
 * standard error. The production_refusal_reason overloads give the text a tool reports when it
 * refuses outside dev mode; check_publish_arguments uses the publishing one.
 */
#include "operator/operator_tools.hpp"

#include <openssl/crypto.h>

#include <type_traits>
#include <variant>

#include "json/writer.hpp"
#include "operator/publish_production.hpp"
#include "operator/release_tools.hpp"
#include "output/console.hpp"
#include "output/failure_output.hpp"
#include "platform/environment.hpp"
#include "protocol/core_error.hpp"
#include "release_signing/signer_runner.hpp"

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
// compact JSON line on standard output (nothing for JSON null; exit 0), or
// the error on standard error (exit 1).
process::ProcessEnd print_outcome(std::expected<launcher_core::json::Value, CoreError> outcome) {
  // print_core_error writes the error as JSON on standard error, and the tool's failure becomes an
  // immediate exit with the failure code.
  if (!outcome) {
    output::print_core_error(outcome.error());
    return process::ProcessEnd::exit_now(process::ExitCode::failure);
  }
  if (outcome->is_null()) return process::ProcessEnd::finished();
  // The trailing newline goes into the same string, so the whole line is one write and one flush.
  std::string line = launcher_core::json::to_text(*outcome) + "\n";
  output::write_stdout(line);
  // A test key bundle carries its seed: neither the printed line nor the
  // value keeps it once it is out.
  OPENSSL_cleanse(line.data(), line.size());
  // Only an object result with a string "seed_hex" field is wiped; every other result is printed
  // as is. `outcome` is this function's own value, so the wipe touches no caller's copy.
  if (auto* bundle = outcome->if_object()) {
    if (auto* seed = bundle->find("seed_hex"); seed && seed->if_string()) {
      // This overwrites the string's characters in place through the pointer; the size stays the
      // same.
      OPENSSL_cleanse(seed->if_string()->data(), seed->if_string()->size());
    }
  }
  return process::ProcessEnd::finished();
}

}  // namespace

process::ProcessEnd run_operator_tool(const cli::OperatorTool& command, process::DevMode dev_mode) {
  // Each tool checks dev mode itself, before anything else.
  return print_outcome(std::visit(
      [&](const auto& tool) -> std::expected<launcher_core::json::Value, CoreError> {
        using Tool = std::decay_t<decltype(tool)>;
        // The final else takes whichever alternative remains. A sixth alternative added to the
        // variant would land there and compile only if it converts to DevPublishProduction.
        if constexpr (std::is_same_v<Tool, cli::DevKmsSign>) {
          return run_dev_kms_sign(dev_mode, tool);
        } else if constexpr (std::is_same_v<Tool, cli::DevKeygen>) {
          return run_dev_keygen(dev_mode, tool);
        } else if constexpr (std::is_same_v<Tool, cli::DevEmbedSeed>) {
          return run_dev_embed_seed(dev_mode, tool);
        } else if constexpr (std::is_same_v<Tool, cli::DevSignRelease>) {
          // The runner is a temporary that lives until the end of the full expression, which
          // covers the whole run_dev_sign_release call.
          return run_dev_sign_release(
              dev_mode, tool, launcher_core::release_signing::process_signer_runner(platform::system_environment()));
        } else {
          return run_dev_publish_production(dev_mode, tool);
        }
      },
      command));
}

}  // namespace tamctl::operator_tools
