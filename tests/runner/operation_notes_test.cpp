// The lines a user reads beside a command's own output: the interrupt of a
// client whose operation goes on in the owner, and a dev client answered by
// a production owner.
#include "runner/operation_notes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace {

using launcher_core::protocol::CoreError;
using tamctl::process::DevMode;
using tamctl::runner::interrupt_note;
using tamctl::runner::production_owner_note;

// Parses `words` the way the front end would, with "tamctl" added as the program name, and asks
// interrupt_note about the resulting client command; a line with no subcommand throws, and
// std::get throws std::bad_variant_access if by_role files the command as anything but a
// ClientCommand.
std::optional<std::string> note_for(const std::vector<std::string>& words, const std::string& root) {
  std::vector<std::string> args{"tamctl"};
  args.insert(args.end(), words.begin(), words.end());
  auto cli = tamctl::cli::cli_from_matches(args);
  if (!cli || !cli->command) throw std::runtime_error("not a command line");
  return interrupt_note(std::get<tamctl::cli::ClientCommand>(tamctl::cli::by_role(std::move(*cli->command))), root);
}

// The root contains a space, so the cancel hint quotes it. With an operation id, the note gives
// the exact cancel_operation line; without one, it says the operation cannot be cancelled.
// migrate_existing and apply_self_update are said to be finished by the owner whatever their id,
// and verify_files and list_games get no note.
TEST(InterruptNote, SaysTheOperationGoesOnAndHowToCancelItWhereItCan) {
  const struct {
    std::vector<std::string> words;
    std::optional<std::string> note;
  } cases[] = {
      {{"install_update", "--game", "tamsel", "--channel", "live", "--operation-id", "op-7"},
       "interrupted: install_update goes on in the owner; to cancel it, run: tamctl --root '/data/my root' "
       "cancel_operation --operation-id op-7\n"},
      {{"install_update", "--game", "tamsel", "--channel", "live"},
       "interrupted: install_update goes on in the owner; sent without --operation-id, it cannot be cancelled\n"},
      {{"migrate_existing", "--dry-run"},
       "interrupted: migrate_existing goes on in the owner, which finishes it; cancel_operation cannot stop it\n"},
      {{"apply_self_update", "--operation-id", "op-8"},
       "interrupted: apply_self_update goes on in the owner, which finishes it; cancel_operation cannot stop it\n"},
      {{"verify_files", "--game", "tamsel"}, std::nullopt},
      {{"list_games"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(note_for(c.words, "/data/my root"), c.note) << c.words[0];
  }
}

// A note appears only when a dev client (DevMode::on) is refused by a production owner, whether as
// DevCommandRefused or as an InvalidArgument saying so; the same refusal of a production client,
// and unrelated InvalidArgument or NotFound errors, give std::nullopt.
TEST(ProductionOwnerNote, FollowsOnlyAProductionRefusalOfADevClient) {
  const std::string note =
      "this client runs in dev mode, but the owner that answered (pid 77) runs in production mode: it was started "
      "earlier without --dev; stop it (kill 77) and run the command again, which starts an owner in dev mode\n";
  const struct {
    CoreError error;
    DevMode dev;
    std::optional<std::string> note;
  } cases[] = {
      {CoreError::DevCommandRefused{"dev.watch",
                                    "dev diagnostics disabled in production mode; require explicit "
                                    "--dev mode"},
       DevMode::on, note},
      {CoreError::InvalidArgument{"fetch_news", "fixture feed input is dev-only; refused in production mode"},
       DevMode::on, note},
      {CoreError::InvalidArgument{"install_update", "fixture manifest input is dev-only; refused in production mode"},
       DevMode::off, std::nullopt},
      {CoreError::InvalidArgument{"install_update", "version must not be empty"}, DevMode::on, std::nullopt},
      {CoreError::NotFound{"game", "quon"}, DevMode::on, std::nullopt},
  };
  for (const auto& c : cases) {
    // The pid passed here, 77, appears twice in the expected note: once in its text and once in
    // the kill hint.
    EXPECT_EQ(production_owner_note(c.error, c.dev, 77), c.note) << c.error.debug();
  }
}

}  // namespace
