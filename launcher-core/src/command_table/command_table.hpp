#pragma once
#include "command_table/command_row.hpp"
#include "command_table/dev_commands.hpp"
#include "command_table/games_commands.hpp"
#include "command_table/install_commands.hpp"
#include "command_table/migration_commands.hpp"
#include "command_table/news_commands.hpp"
#include "command_table/self_update_commands.hpp"
#include "command_table/settings_commands.hpp"
#include "command_table/snapshot_commands.hpp"
#include "command_table/update_check_commands.hpp"

// The whole table: every owner-bound command in table order. Only what must
// see every command includes this (the owner's dispatch and validation, the
// lookup by name, the client runner's choice of arm); a file about one
// command includes that command's family header alone.
namespace launcher_core::command_table {

namespace detail {
template <class List, class C>
struct Appended;
template <class... Cs, class C>
struct Appended<CommandList<Cs...>, C> {
  using type = CommandList<Cs..., C>;
};
}  // namespace detail

// The commands the owner dispatches, in table order.
using DispatchedCommands =
    CommandList<Launch, GetNews, Snapshot, DevWatch, ListGames, FetchNews, GetSettings, SetSettings, VerifyFiles,
                CheckUpdates, StopInstance, GetImportant, InstallUpdate, FocusInstance, ListInstances, MigrateExisting,
                CancelOperation, SelfUpdateCheck, ApplySelfUpdate, DevVerifyManifest, DevResolveRuntime,
                DevValidateCatalog, SelfUpdateHealthPing, SelfUpdateActivationStatus>;

// Every command a request may name: the dispatched ones in table order,
// then `subscribe`, which the owner connection answers itself.
using KnownCommands = detail::Appended<DispatchedCommands, Subscribe>::type;

}  // namespace launcher_core::command_table
