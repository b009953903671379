#pragma once
#include <string_view>

#include "cli/commands.hpp"
#include "process/exit_code.hpp"
#include "process/settled_values.hpp"

// The local operator tool role: five tools that run in this process, never
// through the owner daemon, and refuse at once outside dev mode.
namespace tamctl::operator_tools {

// Why each tool refuses to run in production mode.
[[nodiscard]] std::string_view production_refusal_reason(const cli::DevKmsSign&);
[[nodiscard]] std::string_view production_refusal_reason(const cli::DevKeygen&);
[[nodiscard]] std::string_view production_refusal_reason(const cli::DevEmbedSeed&);
[[nodiscard]] std::string_view production_refusal_reason(const cli::DevSignRelease&);
[[nodiscard]] std::string_view production_refusal_reason(const cli::DevPublishProduction&);

// Runs the operator tool `command` (whose role is `operator_tool`) and prints
// its outcome: a refusal or failure on standard error, a result on standard
// output.
[[nodiscard]] process::ProcessEnd run_operator_tool(const cli::OperatorTool& command, process::DevMode dev_mode);

}  // namespace tamctl::operator_tools
