#pragma once
// Table runners for the contract records: every case reads an input and
// compares one text, so records of different types share one table.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace contract2 {

namespace j = launcher_core::json;

// The record read from JSON text, shown as the compact text its writer
// makes from it, or the reader's displayed failure. A read that succeeds
// therefore shows defaults, absences and omissions exactly as written.
template <class T>
std::string from_text(std::string_view input) {
  auto r = j::from_text<T>(input);
  if (!r) return r.error().display();
  return j::to_text(*r);
}

// As above, but read the way the owner reads `params`: the line is parsed
// into a JSON value first, and the record is read from that value (no place
// in messages, surplus array elements refused).
template <class T>
std::string from_value(std::string_view input) {
  auto v = j::from_text<j::Value>(input);
  if (!v) return "fixture is no JSON: " + v.error().display();
  auto r = j::from_value<T>(*v);
  if (!r) return r.error().display();
  return j::to_text(j::to_value(*r));
}

using Reader = std::string (*)(std::string_view);

struct ReadCase {
  const char* what;
  Reader read;
  std::string_view input;
  std::string_view expected;  // the re-written record, or the failure
};

inline void run(std::span<const ReadCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.what << "\n  input: " << c.input;
}

// One writer case: the record's compact text, its text when written to a
// JSON value first, and whether the text reads back to an equal record.
struct WriteCase {
  const char* what;
  std::string text;
  std::string via_value;
  bool reads_back;
  std::string_view expected;
};

template <class T>
WriteCase written(const char* what, const T& record, std::string_view expected) {
  std::string text = j::to_text(record);
  auto back = j::from_text<T>(text);
  return WriteCase{what, text, j::to_text(j::to_value(record)), back && *back == record, expected};
}

inline void run(std::span<const WriteCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.expected) << c.what;
    EXPECT_EQ(c.via_value, c.expected) << c.what << " (through a JSON value)";
    EXPECT_TRUE(c.reads_back) << c.what << " does not read back to an equal record";
  }
}

// The words of an enumeration in declaration order, separated by spaces,
// after checking that each word converts back to its member.
template <class E>
std::string words() {
  std::string out;
  for (const auto& [word, member] : json_words(j::Tag<E>{})) {
    if (j::from_word<E>(word) != member || j::word_of(member) != word) return "word `" + std::string(word) + "` does not convert back";
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

struct WordCase {
  const char* what;
  std::string words;
  std::string_view expected;
};

inline void run(std::span<const WordCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(c.words, c.expected) << c.what;
}

}  // namespace contract2
