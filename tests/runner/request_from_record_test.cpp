// A plain command's request built from its parsed record: only a record
// with the request's fields, in its order and of types they take, is
// turned into a request without a `request_of` of its own.
#include "runner/request_from_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using tamctl::runner::FieldsOf;
using tamctl::runner::request_from_record;

struct Request {
  std::string game;
  std::optional<std::string> channel;
  std::optional<std::uint64_t> limit;
  bool operator==(const Request&) const = default;
};

struct SameFields {
  std::string game;
  std::optional<std::string> channel;
  std::optional<std::uint64_t> limit;
};
struct FewerFields {
  std::string game;
  std::optional<std::string> channel;
};
struct MoreFields {
  std::string game;
  std::optional<std::string> channel;
  std::optional<std::uint64_t> limit;
  bool force = false;
};
struct OtherOrder {
  std::optional<std::uint64_t> limit;
  std::string game;
  std::optional<std::string> channel;
};
struct Empty {};
struct EmptyRequest {};

static_assert(FieldsOf<Request, SameFields>);
static_assert(FieldsOf<EmptyRequest, Empty>);
// A missing field would be sent as its default, an extra one dropped, and
// fields in another order would land in the wrong members: each of these
// needs its own `request_of`.
static_assert(!FieldsOf<Request, FewerFields>);
static_assert(!FieldsOf<Request, MoreFields>);
static_assert(!FieldsOf<Request, OtherOrder>);

TEST(RequestFromRecord, MovesEachFieldIntoItsPlace) {
  const struct {
    SameFields record;
    Request request;
  } cases[] = {
      {{"quon", std::nullopt, std::nullopt}, {"quon", std::nullopt, std::nullopt}},
      {{"quon", "beta", 7}, {"quon", "beta", 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(request_from_record<Request>(c.record), c.request);
}

}  // namespace
