#pragma once
// Small, exact changes to a release document: a member or element named by
// its field path ("platforms[0].artifacts[1].name", "items[2]") is set to
// a new JSON value or removed, and the document is written back compactly.
// The document tables describe each mutation this way.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace document_edit {

namespace j = launcher_core::json;

// One change: the value's JSON text, or no text to remove the member.
struct Edit {
  std::string path;
  std::optional<std::string> json;
};

// Parses fixture text the test wrote itself; a fixture that is no JSON
// fails the test where it is used.
j::Value parse(std::string_view text);

// Sets (adding a member or appending at the array's end when needed) or
// removes the place `path` names.
void apply(j::Value& document, const Edit& edit);

// The document with every edit applied in order, written compactly.
std::string edited(std::string_view document, const std::vector<Edit>& edits);

// Whether two paths name disjoint places (neither lies inside the other).
bool disjoint(std::string_view a, std::string_view b);

}  // namespace document_edit
