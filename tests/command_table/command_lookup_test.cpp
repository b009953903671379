// Finding a command by the name a request carries.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "command_table/command_visit.hpp"

namespace {

namespace table = launcher_core::command_table;

TEST(CommandLookup, EveryCommandIsFoundByItsOwnName) {
  std::size_t index = 0;
  table::KnownCommands::for_each([&]<class C>(C) {
    const auto found = table::find_command(C::name);
    ASSERT_TRUE(found) << C::name;
    EXPECT_EQ(found->index, index++);
    EXPECT_EQ(found->name, C::name);
    EXPECT_EQ(table::visit_command(*found, []<class D>(D) { return D::name; }), C::name);
  });
  EXPECT_EQ(index, table::DispatchedCommands::size + 1);
}

TEST(CommandLookup, OnlyTheWholeNameInItsOwnCaseMatches) {
  const struct {
    std::string_view name;
    bool found;
  } cases[] = {
      {"subscribe", true},
      {"dev.watch", true},
      {"self_update_activation_status", true},
      {"Launch", false},
      {"LAUNCH", false},
      {"launch ", false},
      {" launch", false},
      {"launc", false},
      {"launchx", false},
      {"dev_watch", false},
      {"", false},
      {std::string_view("launch\0", 7), false},
      {"self_update_activation_status_", false},
  };
  for (const auto& c : cases) EXPECT_EQ(table::find_command(c.name).has_value(), c.found) << '"' << c.name << '"';
}

// Where the owner runs each command's handler, which params carry an operation id, and what null
// params mean.
TEST(CommandLookup, TheTableSaysWhereEachCommandRunsAndWhatNullParamsMean) {
  std::string blocking, absent, read, none, operation_id;
  table::KnownCommands::for_each([&]<class C>(C) {
    const std::string name = std::string(C::name) + " ";
    if (C::runs == table::Runs::blocking_pool) blocking += name;
    if (C::operation_id_in_params) operation_id += name;
    (C::empty == table::EmptyParams::absent ? absent : C::empty == table::EmptyParams::read ? read : none) += name;
  });
  // Everything that may wait on files, locks, processes or the network; the
  // small local reads answered from what the owner holds stay inline.
  EXPECT_EQ(blocking,
            "launch snapshot fetch_news get_settings set_settings verify_files check_updates stop_instance "
            "install_update focus_instance list_instances migrate_existing self_update_check apply_self_update "
            "dev.resolve_runtime ");
  EXPECT_EQ(operation_id, "launch install_update apply_self_update self_update_health_ping ");
  EXPECT_EQ(absent,
            "get_news dev.watch fetch_news set_settings check_updates get_important list_instances migrate_existing "
            "self_update_check apply_self_update subscribe ");
  EXPECT_EQ(read,
            "launch verify_files stop_instance install_update focus_instance cancel_operation dev.verify_manifest "
            "dev.resolve_runtime dev.validate_catalog self_update_health_ping ");
  EXPECT_EQ(none, "snapshot list_games get_settings self_update_activation_status ");
}

}  // namespace

namespace {

// The row found by name carries the columns of the command's type, and the
// client-side columns name exactly the commands they are meant for.
TEST(CommandLookup, AFoundRowCarriesItsCommandsColumns) {
  std::string retry_safe, long_running;
  table::KnownCommands::for_each([&]<class C>(C) {
    const auto row = table::find_command(C::name);
    ASSERT_TRUE(row) << C::name;
    EXPECT_EQ(row->runs, C::runs) << C::name;
    EXPECT_EQ(row->availability, C::availability) << C::name;
    EXPECT_EQ(row->answer, C::answer) << C::name;
    EXPECT_EQ(row->operation_id_in_params, C::operation_id_in_params) << C::name;
    if (row->retry_safe_read) retry_safe += std::string(C::name) + " ";
    if (row->long_running) long_running += std::string(C::name) + " ";
  });
  EXPECT_EQ(retry_safe, "snapshot list_games ");
  EXPECT_EQ(long_running, "verify_files install_update ");
}

TEST(CommandLookup, AnUnknownCommandIsRefusedWithItsNameAsReceived) {
  EXPECT_EQ(table::unknown_command("Launch "),
            launcher_core::protocol::CoreError(
                launcher_core::protocol::CoreError::InvalidArgument{"Launch ", "Unknown command: Launch "}));
}

}  // namespace
