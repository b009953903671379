#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/ipc_info.hpp"
#include "owner_client/client_limits.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"

// Making sure the owner a discovery record names really answers.
namespace launcher_core::owner_client {

using discovery::IpcInfo;
using protocol::CoreError;

// One authenticated connection that asks the owner for its game list, a
// request that changes nothing. Ready: the owner answers it with success
// (with or without a payload) or with an error of the request's own (an
// `Io` of a store it cannot read: the owner serves), or, in readiness-only
// mode, refuses it with a LockError naming "readiness-only" and then
// answers "self_update_activation_status" with success on the same
// connection. A refusal that says the owner does not serve (any other
// LockError, AuthenticationFailed, IpcError) is the owner's error,
// unchanged; the transport's failures
// are IpcError "readiness write timed out", "readiness response timed out
// (silent peer)", "Owner closed connection during readiness", `Io`, or
// `Serialization` for an answer that is no envelope. The connection is
// closed when the probe ends.
[[nodiscard]] asio::awaitable<std::expected<void, CoreError>> probe_owner_readiness(
    IpcInfo record, ClientTimeouts timeouts = ClientTimeouts());

// The error of a refused readiness answer, or IpcError "readiness handshake
// refused" when the answer carries none.
[[nodiscard]] CoreError require_readiness_error(std::optional<CoreError> error);

// Where a readiness wait looks and what it expects.
struct OwnerSearch {
  platform::FileSystem& fs;
  std::string data_root;
  std::string flavor;  // this build's flavor word
};

// Reads the discovery record and probes the owner it names, at once and
// then every `timeouts.readiness_poll`, until one probe succeeds (its record
// is returned), discovery refuses the record (its InvalidArgument is
// returned at once) or `timeout` has passed. Each probe may use only the
// time left; a failed one is forgotten. After the deadline the result is
// IpcError "timed out after <timeout> waiting for active core owner at
// <root>; <describe_discovery_state>", built from one more look at the
// files.
[[nodiscard]] asio::awaitable<std::expected<IpcInfo, CoreError>> wait_for_owner_readiness(
    OwnerSearch search, std::chrono::nanoseconds timeout, ClientTimeouts timeouts = ClientTimeouts());

// The IpcError that ends a wait of `waited` that found no ready owner,
// `published` telling whether it read a valid record: "timed out after
// <waited> waiting for active core owner at <root>; <diagnostic>", the
// diagnostic from a fresh look at the files.
[[nodiscard]] CoreError owner_wait_timed_out(const OwnerSearch& search, std::chrono::nanoseconds waited,
                                             bool published);

// The IpcError that ends a wait cut short because the owner started for
// it ended first: "<fate> before it was ready at <root>; <diagnostic>",
// `fate` saying which owner and how it ended ("the owner started for this
// command (pid N) exited with status S"). Nothing timed out, so nothing
// says so.
[[nodiscard]] CoreError owner_start_ended_early(const OwnerSearch& search, std::string_view fate, bool published);

}  // namespace launcher_core::owner_client
