// Which params carry an operation id, and how dispatch fills it in.
#include "owner_server/operation_ids.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "owner_server/dispatch.hpp"

namespace {

namespace server = launcher_core::owner::server;
namespace json = launcher_core::json;

json::Value parsed(std::string_view text) {
  auto value = json::from_text<json::Value>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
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
    EXPECT_EQ(server::payload_operation_id(c.command, parsed(c.params)), c.id) << c.command << " " << c.params;
  }
}

TEST(InsertOperationId, FillsInAMissingOrNonStringIdOfTheFourCommandsOnly) {
  const struct {
    std::string command;
    std::string params;
    std::optional<std::string> id;
    std::string after;
  } cases[] = {
      {"launch", R"({"game":"g"})", "e", R"({"game":"g","operation_id":"e"})"},
      {"launch", R"({"operation_id":5,"game":"g"})", "e", R"({"operation_id":"e","game":"g"})"},
      {"launch", R"({"operation_id":null})", "e", R"({"operation_id":"e"})"},
      {"launch", R"({"operation_id":"p"})", "e", R"({"operation_id":"p"})"},
      {"launch", R"({"game":"g"})", std::nullopt, R"({"game":"g"})"},
      {"launch", R"(["g","c","p"])", "e", R"(["g","c","p"])"},
      {"install_update", "{}", "e", R"({"operation_id":"e"})"},
      {"self_update_health_ping", "{}", "e", R"({"operation_id":"e"})"},
      {"cancel_operation", "{}", "e", "{}"},
      {"list_games", "{}", "e", "{}"},
  };
  for (const auto& c : cases) {
    json::Value params = parsed(c.params);
    server::insert_operation_id(c.command, params, c.id);
    EXPECT_EQ(json::to_text(params), c.after) << c.command << " " << c.params;
  }
}

}  // namespace
