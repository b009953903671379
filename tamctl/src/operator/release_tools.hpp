#pragma once
#include <expected>
#include <string_view>

#include "cli/commands.hpp"
#include "json/value.hpp"
#include "process/settled_values.hpp"
#include "protocol/core_error.hpp"
#include "release_signing/signing_plan.hpp"

// The release tools an operator runs in this process: each checks dev
// mode before anything else, and on success returns the one JSON object it
// prints.
namespace tamctl::operator_tools {

using ToolResult = std::expected<launcher_core::json::Value, launcher_core::protocol::CoreError>;

// Signs one release document through the cloud key service and writes its
// `.sig` sidecar.
[[nodiscard]] ToolResult run_dev_kms_sign(process::DevMode dev_mode, const cli::DevKmsSign& command);

// A TEST key pair, fresh or from a given seed, as a bundle marked as test
// material.
[[nodiscard]] ToolResult run_dev_keygen(process::DevMode dev_mode, const cli::DevKeygen& command);

// Embeds the authenticated initial-generation seed into the carriers of a
// staged release.
[[nodiscard]] ToolResult run_dev_embed_seed(process::DevMode dev_mode, const cli::DevEmbedSeed& command);

// Code-signs a release-candidate directory; `runner` carries out the
// plan's steps (the real one starts the signing tools).
[[nodiscard]] ToolResult run_dev_sign_release(process::DevMode dev_mode, const cli::DevSignRelease& command,
                                              const launcher_core::release_signing::SignerRunner& runner);

}  // namespace tamctl::operator_tools
