#pragma once
// Small records that exercise every field type and mode of the engine.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "json/record_codec.hpp"

namespace probe {

namespace j = launcher_core::json;

enum class Channel { live, beta };
// clang-format off
constexpr auto json_words(j::Tag<Channel>) {
  return std::array<std::pair<std::string_view, Channel>, 2>{{{"live", Channel::live}, {"beta", Channel::beta}}};
}
// clang-format on

enum class Verdict { keep, retire, retry };
// clang-format off
constexpr auto json_words(j::Tag<Verdict>) {
  return std::array<std::pair<std::string_view, Verdict>, 3>{
      {{"keep", Verdict::keep}, {"retire", Verdict::retire}, {"retry", Verdict::retry}}};
}
// clang-format on

// Every scalar kind, a list, a map, an enumeration and an optional value.
struct Probe {
  std::string text;
  bool flag = false;
  std::uint32_t count = 0;
  std::uint64_t big = 0;
  std::int32_t delta = 0;
  std::int64_t wide = 0;
  double ratio = 0;
  float scale = 0;
  std::optional<std::string> note;
  std::vector<std::string> items;
  std::map<std::string, std::uint32_t> limits;
  Channel channel = Channel::live;
  friend bool operator==(const Probe&, const Probe&) = default;
};
// clang-format off
constexpr auto json_record(j::Tag<Probe>) {
  return j::record<Probe>("Probe", j::field("text", &Probe::text), j::field("flag", &Probe::flag),
                          j::field("count", &Probe::count), j::field("big", &Probe::big),
                          j::field("delta", &Probe::delta), j::field("wide", &Probe::wide),
                          j::field("ratio", &Probe::ratio), j::field("scale", &Probe::scale),
                          j::field("note", &Probe::note), j::field("items", &Probe::items),
                          j::field("limits", &Probe::limits), j::field("channel", &Probe::channel));
}
// clang-format on

// A boolean and an optional text: the shape the array-form rules talk about.
struct Pair {
  bool on = false;
  std::optional<std::string> label;
  friend bool operator==(const Pair&, const Pair&) = default;
};
// clang-format off
constexpr auto json_record(j::Tag<Pair>) {
  return j::record<Pair>("Pair", j::field("on", &Pair::on), j::field("label", &Pair::label));
}
// clang-format on

// Refuses undeclared keys; a defaulted field before a required one.
struct Strict {
  std::string id;
  std::uint32_t retries = 3;
  std::string mode;
  friend bool operator==(const Strict&, const Strict&) = default;
};
// clang-format off
constexpr auto json_record(j::Tag<Strict>) {
  return j::record<Strict>("Strict", j::field("id", &Strict::id), j::field("retries", &Strict::retries).defaulted(),
                           j::field("mode", &Strict::mode))
      .refuse_unknown();
}
// clang-format on

// One field, for the singular length texts.
struct Single {
  std::string operation_id;
  friend bool operator==(const Single&, const Single&) = default;
};
// clang-format off
constexpr auto json_record(j::Tag<Single>) {
  return j::record<Single>("Single", j::field("operation_id", &Single::operation_id));
}
// clang-format on

// Holds any value, for nesting and skipping.
struct Holder {
  j::Value any;
  std::optional<Verdict> verdict;
  std::optional<std::uint64_t> files;
  friend bool operator==(const Holder&, const Holder&) = default;
};
// clang-format off
constexpr auto json_record(j::Tag<Holder>) {
  return j::record<Holder>("Holder", j::field("any", &Holder::any).defaulted(),
                           j::field("verdict", &Holder::verdict).defaulted(),
                           j::field("files", &Holder::files).defaulted().expecting_name("usize"));
}
// clang-format on

}  // namespace probe
