#include "runner/operation_notes.hpp"

#include <fmt/format.h>

#include <variant>

#include "text/overloaded.hpp"
#include "text/shell_word.hpp"

namespace tamctl::runner {

using launcher_core::protocol::CoreError;
using launcher_core::text::shell_word;

namespace {

// A command cancel_operation cannot reach: the owner finishes it whatever
// the client does.
std::string goes_on_uncancellable(std::string_view command) {
  return fmt::format("interrupted: {} goes on in the owner, which finishes it; cancel_operation cannot stop it\n",
                     command);
}

}  // namespace

std::optional<std::string> interrupt_note(const cli::ClientCommand& command, const std::string& data_root) {
  return std::visit(
      launcher_core::text::Overloaded{
          [&](const cli::InstallUpdate& install) -> std::optional<std::string> {
            if (!install.operation_id) {
              return fmt::format(
                  "interrupted: {} goes on in the owner; sent without --operation-id, it cannot be cancelled\n",
                  cli::InstallUpdate::name);
            }
            return fmt::format(
                "interrupted: {} goes on in the owner; to cancel it, run: tamctl --root {} cancel_operation "
                "--operation-id {}\n",
                cli::InstallUpdate::name, shell_word(data_root), shell_word(*install.operation_id));
          },
          [](const cli::MigrateExisting&) -> std::optional<std::string> {
            return goes_on_uncancellable(cli::MigrateExisting::name);
          },
          [](const cli::ApplySelfUpdate&) -> std::optional<std::string> {
            return goes_on_uncancellable(cli::ApplySelfUpdate::name);
          },
          [](const auto&) -> std::optional<std::string> { return std::nullopt; },
      },
      command);
}

std::optional<std::string> production_owner_note(const CoreError& error, process::DevMode dev,
                                                 std::uint64_t owner_pid) {
  if (dev != process::DevMode::on) return std::nullopt;
  // The owner's refusals of what only dev mode admits: its gate of the dev
  // diagnostics, and the "... is dev-only; refused in production mode" of
  // fixtures. With dev mode on, this client refuses nothing itself.
  const bool refused = error.is<CoreError::DevCommandRefused>() ||
                       error.display().find("refused in production mode") != std::string::npos;
  if (!refused) return std::nullopt;
  return fmt::format(
      "this client runs in dev mode, but the owner that answered (pid {}) runs in production mode: it was started "
      "earlier without --dev; stop it (kill {}) and run the command again, which starts an owner in dev mode\n",
      owner_pid, owner_pid);
}

}  // namespace tamctl::runner
