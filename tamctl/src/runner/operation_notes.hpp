#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands.hpp"
#include "process/settled_values.hpp"
#include "protocol/core_error.hpp"

// What a user reads on standard error beside a command's own output, where
// that output alone would mislead: the work goes on in the owner without
// the client, or the owner that answered is not the kind the client asked
// for. Each note is one line ending in "\n".
namespace tamctl::runner {

// For a client interrupted while `command`, sent to the owner of
// `data_root`, may be running there (install_update, migrate_existing,
// apply_self_update): the owner goes on with it, and how to cancel it where
// cancel_operation can (an install sent with --operation-id). None for
// every other command.
[[nodiscard]] std::optional<std::string> interrupt_note(const cli::ClientCommand& command,
                                                        const std::string& data_root);

// When this client runs in dev mode and the owner (`owner_pid`) refused
// the command as production mode refuses it: that owner was started
// without --dev, and how to stop it. None otherwise.
[[nodiscard]] std::optional<std::string> production_owner_note(const launcher_core::protocol::CoreError& error,
                                                               process::DevMode dev, std::uint64_t owner_pid);

}  // namespace tamctl::runner
