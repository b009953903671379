#pragma once
#include <utility>

#include "json/value.hpp"

namespace launcher_core::json {

// Buffered content: a JSON value held back while a reader walks an object
// whose meaning a later key decides (a tag after its details, a record that
// merges another record's keys). Unlike `Value`, its objects keep every
// member as it came, repeated keys included, so a record decoded from it
// can still refuse a duplicate field.
class Content {
 public:
  Content() = default;
  explicit Content(Value tree) : tree_(std::move(tree)) {}

  const Value& tree() const { return tree_; }
  Value& tree() { return tree_; }

 private:
  Value tree_;
};

}  // namespace launcher_core::json
