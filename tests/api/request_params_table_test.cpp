// The owner's decoding of request params, case by case from
// tests/data/request_params.json: each case names a command and its params
// (left out: the request line had none) and says what decoding gives, the
// record written back or the refusal's exact message, and, where it
// differs from that, what the validation before admission answers.
//
//   {"what": "...", "command": "launch", "params": [...], "record": {...}}
//   {"what": "...", "command": "launch", "params": 5, "error": "invalid type: ..."}
//   {"what": "...", "command": "set_settings", "params": {...}, "record": {...}, "validation": "..."}
//   {"what": "...", "command": "snapshot", "params": 5, "validation": "ok"}
//   {"what": "...", "proof": {...}, "error": "..."}       the activation proof's reading
//
// `"deep": "key"` replaces that member of the params object with arrays
// nested 128 deep, more than any request line can carry.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "api/request_decoding.hpp"
#include "command_table/command_visit.hpp"
#include "json/json.hpp"
#include "protocol/core_error.hpp"
#include "protocol/self_update_contract.hpp"
#include "support/commands_by_name.hpp"

namespace {

namespace api = launcher_core::api;
namespace j = launcher_core::json;
namespace p = launcher_core::protocol;

constexpr int kDeepNesting = 128;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string text_member(const j::Value& c, std::string_view key) {
  const j::Value* v = c.find(key);
  return v && v->if_string() ? *v->if_string() : std::string();
}

j::Value nested_arrays(int depth) {
  j::Value v{j::Array{}};
  for (int i = 1; i < depth; ++i) v = j::Value(j::Array{std::move(v)});
  return v;
}

// The params as the owner holds them: the case's text read as a request
// line's value is read, so a repeated key keeps its later value in its
// first place.
j::Value params_of(const j::Value& c) {
  const j::Value* held = c.find("params");
  if (!held) return j::Value();
  auto params = j::from_text<j::Value>(j::to_text(*held));
  if (!params) {
    ADD_FAILURE() << "params of " << text_member(c, "what") << ": " << params.error().display();
    return j::Value();
  }
  const std::string deep = text_member(c, "deep");
  if (!deep.empty()) {
    j::Object* object = params->if_object();
    if (!object) {
      ADD_FAILURE() << "deep params of " << text_member(c, "what") << " are no object";
      return j::Value();
    }
    object->insert_or_assign(deep, nested_arrays(kDeepNesting));
  }
  return std::move(*params);
}

// A refusal as the tests compare it: the command it names, and its message.
std::string shown_error(const p::CoreError& e) {
  if (const auto* invalid = e.get_if<p::CoreError::InvalidArgument>())
    return "InvalidArgument(" + invalid->command + "): " + invalid->message;
  return e.debug();
}

template <class T, class E>
std::string shown_result(const std::expected<T, E>& r) {
  if constexpr (std::is_same_v<E, p::CoreError>) {
    if (!r) return shown_error(r.error());
  } else {
    if (!r) return r.error().display();
  }
  if constexpr (std::is_void_v<T>)
    return "ok";
  else
    return j::to_text(*r);
}

std::string expected_record(const j::Value& c) { return j::to_text(*c.find("record")); }

// What the case says decoding gives, or "" when it says nothing about it.
std::string expected_decoding(const j::Value& c, std::string_view command) {
  if (c.find("record")) return expected_record(c);
  if (c.find("error")) return "InvalidArgument(" + std::string(command) + "): " + text_member(c, "error");
  return {};
}

std::string expected_validation(const j::Value& c, std::string_view command) {
  if (const j::Value* v = c.find("validation")) {
    const std::string said = v->if_string() ? *v->if_string() : "";
    return said == "ok" ? said : "InvalidArgument(" + std::string(command) + "): " + said;
  }
  if (c.find("error")) return "InvalidArgument(" + std::string(command) + "): " + text_member(c, "error");
  return "ok";
}

void run_command_case(const j::Value& c) {
  const std::string what = text_member(c, "what");
  const std::string command = text_member(c, "command");
  const j::Value params = params_of(c);
  SCOPED_TRACE(what + "\n  command: " + command + "\n  params: " + j::to_text(params));

  EXPECT_EQ(shown_result(tamctl_test::validate_by_name(command, params)), expected_validation(c, command));

  const std::string expected = expected_decoding(c, command);
  const auto found = api::find_command(command);
  if (!found || expected.empty()) return;
  const std::string decoded = api::visit_command(*found, [&]<class C>(C) -> std::string {
    if constexpr (api::TakesParams<C>) {
      const auto first = api::decode_params<C>(params);
      // Decoding is a pure function of the params: a second run gives what
      // the first gave.
      EXPECT_EQ(shown_result(api::decode_params<C>(params)), shown_result(first)) << "decoded twice";
      return shown_result(first);
    } else {
      return "the command takes no params";
    }
  });
  EXPECT_EQ(decoded, expected);
}

void run_proof_case(const j::Value& c) {
  SCOPED_TRACE(text_member(c, "what"));
  const std::string expected = c.find("record") ? expected_record(c) : text_member(c, "error");
  EXPECT_EQ(shown_result(j::from_value<p::ActivationProof>(*c.find("proof"))), expected);
}

TEST(RequestParams, EveryCaseOfTheTable) {
  // Held content keeps a case's repeated keys until its params are read.
  const auto table = j::from_text<j::Content>(file_text(TAMCTL_TEST_DATA "/request_params.json"));
  ASSERT_TRUE(table) << table.error().display();
  const j::Array* cases = table->tree().if_array();
  ASSERT_TRUE(cases);
  for (const j::Value& c : *cases) {
    if (c.find("proof"))
      run_proof_case(c);
    else
      run_command_case(c);
  }
}

}  // namespace
