#pragma once
#include <cstdint>
#include <expected>

#include "cli/commands.hpp"
#include "json/value.hpp"
#include "process/settled_values.hpp"
#include "protocol/core_error.hpp"
#include "publish/publication_plan.hpp"

// dev.publish_production: one release to production object storage behind
// the content-delivery network, or with --dry-run rehearsed against an
// in-memory store. Arguments are checked in a fixed order and the first
// refusal ends the command; every text the operator typed is echoed only
// redacted (the flavor excepted, the staff prefix never).
namespace tamctl::operator_tools {

// The JSON result (a rehearsal or a publication) or the command's error.
[[nodiscard]] std::expected<launcher_core::json::Value, launcher_core::protocol::CoreError> run_dev_publish_production(
    process::DevMode dev_mode, const cli::DevPublishProduction& command);

// The refusals that need no file: dev mode, flavor, manifests, publisher
// key and staff prefix, in this order.
[[nodiscard]] std::expected<void, launcher_core::protocol::CoreError> check_publish_arguments(
    process::DevMode dev_mode, const cli::DevPublishProduction& command);

// Reads every document pair and payload the options name.
[[nodiscard]] std::expected<launcher_core::publish::PublicationInputs, launcher_core::protocol::CoreError>
read_publication_inputs(const cli::DevPublishProduction& command);

// `bytes_path:sig_path`, a leading drive prefix never splitting it.
[[nodiscard]] std::expected<launcher_core::publish::SignedDocumentInput, launcher_core::protocol::CoreError>
read_signed_pair(std::string_view spec, std::string_view label);

}  // namespace tamctl::operator_tools
