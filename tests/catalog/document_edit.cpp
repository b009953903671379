/*
 * Applies the path-named edits of the document tables to a parsed JSON value. A path is split into
 * member and index steps, every step but the last is walked with `child`, and `set_last` sets,
 * appends or removes at the last step. `edited` parses the text, applies the edits in their order
 * and writes the result compactly. A path that cannot be walked throws std::invalid_argument.
 * `disjoint` compares two paths by their text alone.
 */
#include "document_edit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace document_edit {

namespace {

// One step of a path: a member name, or an array index.
struct Step {
  std::string key;
  std::optional<std::size_t> index;
};

// "platforms[0].sha256" gives the steps platforms, [0] and sha256; the '.' before a member is
// skipped, and the index text goes through std::stoul.
std::vector<Step> steps_of(std::string_view path) {
  std::vector<Step> steps;
  std::size_t at = 0;
  while (at < path.size()) {
    if (path[at] == '.') ++at;
    if (path[at] == '[') {
      const std::size_t close = path.find(']', at);
      steps.push_back({"", std::stoul(std::string(path.substr(at + 1, close - at - 1)))});
      at = close + 1;
      continue;
    }
    const std::size_t end = path.find_first_of(".[", at);
    steps.push_back({std::string(path.substr(at, end - at)), std::nullopt});
    at = end == std::string_view::npos ? path.size() : end;
  }
  return steps;
}

// Throws when the parent is of the wrong kind or the member or element is absent, so a mistyped
// path inside the document fails loudly instead of adding a member.
j::Value* child(j::Value& parent, const Step& step) {
  if (step.index) {
    j::Array* a = parent.if_array();
    if (!a || *step.index >= a->size()) throw std::invalid_argument("no element " + std::to_string(*step.index));
    return &(*a)[*step.index];
  }
  j::Object* o = parent.if_object();
  j::Value* v = o ? o->find(step.key) : nullptr;
  if (!v) throw std::invalid_argument("no member " + step.key);
  return v;
}

// For an index step, an index equal to the array's size appends and a smaller one replaces; with
// no value, the element is erased. For a member step with no value, every other member is copied
// into a new object in its order, and that object replaces the old one.
void set_last(j::Value& parent, const Step& step, std::optional<j::Value> value) {
  if (step.index) {
    j::Array& a = *parent.if_array();
    if (!value) {
      a.erase(a.begin() + static_cast<std::ptrdiff_t>(*step.index));
    } else if (*step.index == a.size()) {
      a.push_back(std::move(*value));
    } else {
      a.at(*step.index) = std::move(*value);
    }
    return;
  }
  j::Object& o = *parent.if_object();
  if (value) {
    o.insert_or_assign(step.key, std::move(*value));
    return;
  }
  j::Object kept;
  for (const auto& member : o) {
    if (member.key != step.key) kept.insert_or_assign(member.key, member.value);
  }
  o = std::move(kept);
}

}  // namespace

j::Value parse(std::string_view text) {
  auto value = j::from_text<j::Value>(text);
  if (!value) {
    ADD_FAILURE() << "fixture is no JSON: " << value.error().display() << "\n" << text;
    return {};
  }
  return std::move(*value);
}

void apply(j::Value& document, const Edit& edit) {
  const std::vector<Step> steps = steps_of(edit.path);
  j::Value* at = &document;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) at = child(*at, steps[i]);
  std::optional<j::Value> value;
  // No JSON text means removal. Otherwise the text goes through `parse`, so text that is no JSON
  // fails the test and the default value is set.
  if (edit.json) value = parse(*edit.json);
  set_last(*at, steps.back(), std::move(value));
}

std::string edited(std::string_view document, const std::vector<Edit>& edits) {
  j::Value value = parse(document);
  for (const Edit& edit : edits) apply(value, edit);
  return j::to_text(value);
}

// A path lies inside another only if it starts with it and the next character ends a step. So
// "items[2]" contains "items[2].url" but not "items[20]", and equal paths are not disjoint.
bool disjoint(std::string_view a, std::string_view b) {
  auto inside = [](std::string_view outer, std::string_view inner) {
    return inner.starts_with(outer) &&
           (inner.size() == outer.size() || inner[outer.size()] == '.' || inner[outer.size()] == '[');
  };
  return !inside(a, b) && !inside(b, a);
}

}  // namespace document_edit
