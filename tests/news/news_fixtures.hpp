#pragma once
#include <string>

#include "catalog/news_feed.hpp"
#include "json/json.hpp"

namespace news_test {

// One feed item as JSON text, the fields a test does not name left at
// values every check accepts.
struct ItemText {
  std::string id = "a";
  std::string game = "tamsel";
  std::string kind = "update";
  std::string title = "Title";
  std::string summary = "";
  std::string extra = "";  // further members, each ending in a comma
  std::uint64_t published_at = 100;
};

inline std::string item_json(const ItemText& i) {
  return "{" + i.extra + "\"id\":\"" + i.id + "\",\"game\":\"" + i.game + "\",\"kind\":\"" + i.kind +
         "\",\"title\":\"" + i.title + "\",\"summary\":\"" + i.summary +
         "\",\"published_at\":" + std::to_string(i.published_at) + "}";
}

inline launcher_core::json::Value item_value(const ItemText& i) {
  return *launcher_core::json::from_text<launcher_core::json::Value>(item_json(i));
}

}  // namespace news_test
