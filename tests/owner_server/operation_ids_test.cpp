// Which params carry an operation id, and how dispatch fills it in.
#include "owner_server/operation_ids.hpp"

#include <gtest/gtest.h>

#include "command_table/command_visit.hpp"
#include "json/json.hpp"
#include "owner_server/dispatch.hpp"
#include "support/commands_by_name.hpp"

namespace {

namespace server = launcher_core::owner_server;
namespace json = launcher_core::json;

json::Value parsed(std::string_view text) {
  auto value = json::from_text<json::Value>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The payload's id for a command named on a request line: none for a name
// the table does not know.
std::optional<std::string> payload_id(std::string_view command, const json::Value& params) {
  const auto row = tamctl_test::row_named(command);
  return row ? server::payload_operation_id(*row, params) : std::nullopt;
}

// The record a request's params decode to, written back as its params.
std::string record_text(const launcher_core::command_table::CommandRow& row,
                        launcher_core::api::DecodedRequest& request) {
  return launcher_core::command_table::visit_command(row, [&]<class C>(C) -> std::string {
    if constexpr (launcher_core::api::TakesParams<C>)
      return json::to_text(request.template record<C>());
    else
      return "no params";
  });
}

TEST(PayloadOperationId, OnlyTheFourCommandsWithAnIdInTheirParamsAndOnlyAString) {
  const struct {
    std::string command;
    std::string params;
    std::optional<std::string> id;
  } cases[] = {
      {"launch", R"({"operation_id":"a"})", "a"},
      {"install_update", R"({"operation_id":"a"})", "a"},
      {"apply_self_update", R"({"operation_id":"a"})", "a"},
      {"self_update_health_ping", R"({"operation_id":""})", ""},
      {"cancel_operation", R"({"operation_id":"a"})", std::nullopt},
      {"list_games", R"({"operation_id":"a"})", std::nullopt},
      {"nonsense", R"({"operation_id":"a"})", std::nullopt},
      {"launch", R"({"operation_id":5})", std::nullopt},
      {"launch", R"({"operation_id":null})", std::nullopt},
      {"launch", R"(["g","c","p",[],"a"])", std::nullopt},
      {"launch", R"({"inner":{"operation_id":"a"}})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_id(c.command, parsed(c.params)), c.id) << c.command << " " << c.params;
  }
}

// Dispatch fills the request's id into the record of the four commands
// whose params carry one: exactly what the params would have decoded to
// with the id set as their `operation_id` member when that member is
// missing or null. Params in the positional form are left as they are.
TEST(FillOperationId, FillsInAMissingOrNullIdOfTheFourCommandsOnly) {
  const struct {
    std::string command;
    std::string params;
    std::optional<std::string> id;
    std::string after;  // params that decode to the record as filled
  } cases[] = {
      {"launch", R"({"game":"g","channel":"c","profile":"p"})", "e",
       R"({"game":"g","channel":"c","profile":"p","operation_id":"e"})"},
      {"launch", R"({"operation_id":null,"game":"g","channel":"c","profile":"p"})", "e",
       R"({"operation_id":"e","game":"g","channel":"c","profile":"p"})"},
      {"launch", R"({"operation_id":"e","game":"g","channel":"c","profile":"p"})", "e",
       R"({"operation_id":"e","game":"g","channel":"c","profile":"p"})"},
      {"launch", R"({"game":"g","channel":"c","profile":"p"})", std::nullopt,
       R"({"game":"g","channel":"c","profile":"p"})"},
      {"launch", R"(["g","c","p",[],null,null,null])", "e", R"(["g","c","p",[],null,null,null])"},
      {"install_update", R"({"game":"g","channel":"c","version":"latest"})", "e",
       R"({"game":"g","channel":"c","version":"latest","operation_id":"e"})"},
      {"apply_self_update", "{}", "e", R"({"operation_id":"e"})"},
      {"apply_self_update", "null", "e", "null"},
      {"self_update_health_ping", R"({"nonce":"n","build_identity":"b","version":"1","pid":7})", "e",
       R"({"nonce":"n","build_identity":"b","version":"1","pid":7,"operation_id":"e"})"},
      {"cancel_operation", R"({"operation_id":"a"})", "e", R"({"operation_id":"a"})"},
      {"list_games", "{}", "e", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.params);
    const auto row = tamctl_test::row_named(c.command);
    ASSERT_TRUE(row);
    auto request = launcher_core::api::validate_request_params(*row, parsed(c.params));
    auto expected = launcher_core::api::validate_request_params(*row, parsed(c.after));
    ASSERT_TRUE(request && expected);
    server::fill_operation_id(*row, *request, c.id);
    EXPECT_EQ(record_text(*row, *request), record_text(*row, *expected));
  }
}

}  // namespace
