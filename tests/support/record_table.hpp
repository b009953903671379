#pragma once
// Table runners for record tests: each case reads one input from one
// source (`read<T, From>` of support/read_outcome.hpp) or writes one
// record, and compares one text, so records of different types share a
// table.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "support/read_outcome.hpp"

namespace reading {

using Reader = std::string (*)(std::string_view);

struct ReadCase {
  const char* what;
  Reader read;
  std::string input;
  std::string expected;  // the re-written record, or the failure
};

inline void run(std::span<const ReadCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.what << "\n  input: " << c.input;
}

// A record's compact text, the text of its JSON value, and whether the
// text reads back (from text, from a value and from content) to an equal
// record.
struct WriteCase {
  const char* what;
  std::string text;
  std::string via_value;
  bool reads_back;
  std::string expected;
};

template <class T>
WriteCase written(const char* what, const T& record, std::string expected) {
  const std::string text = j::to_text(record);
  auto from_text = j::from_text<T>(text);
  auto from_value = j::from_value<T>(j::to_value(record));
  auto content = j::from_text<j::Content>(text);
  auto from_content = content ? j::from_content<T>(*content) : j::Result<T>(std::unexpected(content.error()));
  const bool back = from_text && *from_text == record && from_value && *from_value == record && from_content &&
                    *from_content == record;
  return WriteCase{what, text, j::to_text(j::to_value(record)), back, std::move(expected)};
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
    if (j::from_word<E>(word) != member || j::word_of(member) != word)
      return "word `" + std::string(word) + "` does not convert back";
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

struct WordCase {
  const char* what;
  std::string words;
  std::string expected;
};

inline void run(std::span<const WordCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(c.words, c.expected) << c.what;
}

}  // namespace reading
