#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Field paths name a member by its place in a document: member names joined
// by "." and array elements as "[index]", nothing in front of a top-level
// member ("news.feed_url", "platforms[0].artifacts[2].url", "items[3]").
namespace launcher_core::catalog {

// The path of member `name` of the object at `parent` ("" at the top).
[[nodiscard]] std::string member_path(std::string_view parent, std::string_view name);
// The path of element `index` of the array at `parent`.
[[nodiscard]] std::string index_path(std::string_view parent, std::size_t index);

}  // namespace launcher_core::catalog
