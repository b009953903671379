/*
 * Rows of the four dev-only diagnostics. Three run on the connection task with the standard wait,
 * while dev.resolve_runtime goes to the blocking pool with no wait limit. dev.watch takes empty
 * params as all-absent and answers no record. The other three decode null or {} like any value.
 */
#pragma once
#include <string_view>

#include "command_table/command_row.hpp"
#include "protocol/dev_contract.hpp"

// The rows of the dev diagnostics (command_row.hpp says what each column means).
namespace launcher_core::command_table {

namespace p = protocol;
using enum Runs;
using enum EmptyParams;

// clang-format off
struct DevWatch : CommandTraits<p::DevWatchRequest, NoReply, connection_task, absent, Availability::dev_only> {
  static constexpr std::string_view name = "dev.watch"; };

struct DevVerifyManifest : CommandTraits<p::DevVerifyManifestRequest, p::DevVerifyManifestResponse, connection_task,
                                         read, Availability::dev_only> {
  static constexpr std::string_view name = "dev.verify_manifest"; };

// On the blocking pool because downloading and unpacking a runtime waits on the network and on
// files.
struct DevResolveRuntime : CommandTraits<p::DevResolveRuntimeRequest, p::DevResolveRuntimeResponse, blocking_pool,
                                         read, Availability::dev_only> {
  static constexpr std::string_view name = "dev.resolve_runtime";
  static constexpr AnswerWait answer = kUnboundedAnswer;  // runtime download, unpack and smoke test
};

struct DevValidateCatalog : CommandTraits<p::DevValidateCatalogRequest, p::DevValidateCatalogResponse,
                                          connection_task, read, Availability::dev_only> {
  static constexpr std::string_view name = "dev.validate_catalog"; };

// clang-format on

}  // namespace launcher_core::command_table
