// Both forms of one record decode alike: for every command that takes
// params, records are filled from their descriptions (every value present
// and at its widest, every value absent, or every other one present), then
// written in the keyed form the client sends and in the positional form,
// and each form must decode to the record it came from.
#include <gtest/gtest.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "api/request_decoding.hpp"
#include "command_table/command_visit.hpp"
#include "json/json.hpp"
#include "support/record_forms.hpp"

namespace {

namespace api = launcher_core::api;
namespace j = launcher_core::json;
namespace p = launcher_core::protocol;

enum class Fill { every_value, no_value, every_other_value };

// Text with every escape class of the writer, and non-ASCII.
const std::string kAwkward = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9";

// Fills a record from its description; `next` alternates for
// `Fill::every_other_value` across the fields of all levels.
struct Filler {
  Fill fill;
  bool next = true;

  bool present() {
    if (fill != Fill::every_other_value) return fill == Fill::every_value;
    next = !next;
    return next;
  }

  void operator()(std::string& v) { v = kAwkward; }
  void operator()(bool& v) { v = present(); }
  // Integers at their widest; `bool` takes the overload above.
  template <std::integral I>
  void operator()(I& v) {
    v = std::numeric_limits<I>::max();
  }
  void operator()(std::vector<std::string>& v) { v = {"--fullscreen", "", kAwkward}; }
  void operator()(p::RolloutEnrollment& v) { v = p::RolloutEnrollment::early; }
  // The per-game map reader keeps its checks, so its entries are valid.
  void operator()(p::PerGameMap& v) {
    p::PerGameSettings sparse;
    sparse.channels = {"beta"};
    p::PerGameSettings full;
    full.channels = {"live", "beta"};
    full.scale = 2.5;
    full.mode = "windowed";
    full.hw_accel = "auto";
    full.jvm_args = std::vector<std::string>{"-Xmx2G"};
    full.client_args = std::vector<std::string>{};
    v = {{"quon", sparse}, {"tamsel", full}};
  }
  template <class T>
  void operator()(std::optional<T>& v) {
    if (!present()) {
      v.reset();
      return;
    }
    v.emplace();
    (*this)(*v);
  }
  template <j::Described T>
  void operator()(T& record) {
    std::apply([&](const auto&... f) { ((*this)(record.*(f.member)), ...); }, j::Codec<T>::desc.fields);
  }
};

template <class T>
T filled(Fill fill) {
  T record{};
  Filler{fill}(record);
  return record;
}

template <class C>
void check_forms(const typename C::Request& record, const char* fill) {
  SCOPED_TRACE(std::string(C::name) + ", " + fill + ": " + j::to_text(record));
  const j::Value keyed = j::to_value(record);
  const j::Value positional = record_forms::positional_value(record);
  const auto from_keyed = api::decode_params<C>(keyed);
  const auto from_positional = api::decode_params<C>(positional);
  ASSERT_TRUE(from_keyed) << from_keyed.error().display();
  ASSERT_TRUE(from_positional) << from_positional.error().display() << "\n  positional: " << j::to_text(positional);
  EXPECT_EQ(*from_keyed, record);
  EXPECT_EQ(*from_positional, record);
}

TEST(RequestForms, KeyedAndPositionalFormsDecodeToTheRecordWritten) {
  int commands = 0;
  api::KnownCommands::for_each([&]<class C>(C) {
    if constexpr (api::TakesParams<C>) {
      ++commands;
      using R = typename C::Request;
      check_forms<C>(filled<R>(Fill::every_value), "every value");
      check_forms<C>(filled<R>(Fill::no_value), "no value");
      check_forms<C>(filled<R>(Fill::every_other_value), "every other value");
    }
  });
  EXPECT_EQ(commands, 21);
}

// The record every field of which is absent is what the commands that
// allow it make of null and `{}`; written out, it decodes to itself too.
TEST(RequestForms, TheEmptyRecordIsWhatNullAndTheEmptyObjectGive) {
  api::KnownCommands::for_each([&]<class C>(C) {
    if constexpr (api::TakesParams<C> && C::empty == api::EmptyParams::absent) {
      using R = typename C::Request;
      SCOPED_TRACE(std::string(C::name));
      EXPECT_EQ(api::decode_params<C>(j::Value()), R{});
      EXPECT_EQ(api::decode_params<C>(j::Value(j::Object{})), R{});
      EXPECT_EQ(api::decode_params<C>(j::to_value(R{})), R{});
    }
  });
}

}  // namespace
