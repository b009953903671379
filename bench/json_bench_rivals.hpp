#pragma once
// The other JSON libraries of the comparison, each reading into and writing
// from the same records as the engine. Every function returns what it
// built, so the caller can check it and the work cannot be optimised away.
#include <cstddef>
#include <string>
#include <string_view>

#include "json_bench_records.hpp"

namespace json_bench {

// nlohmann-json: `get<T>` after a parse (its only typed read), `dump` after
// `to_json` for writes.
Inventory nlohmann_read_inventory(std::string_view text);
Request nlohmann_read_request(std::string_view text);
Settings nlohmann_read_settings(std::string_view text);
std::string nlohmann_write(const Inventory& v);
std::string nlohmann_write(const Request& v);
std::string nlohmann_write_pretty(const Settings& v);
// Parses a tree and gives its compact text back only when asked (`echo`),
// so timing covers parse and destruction alone.
std::string nlohmann_tree(std::string_view text, bool echo);

// simdjson (On Demand for typed reads, DOM for trees), when the build found
// it. Its input must be padded: the caller pads once, outside the timing.
bool simdjson_available();
struct Padded {
  std::string bytes;  // the text followed by zero padding
  std::size_t size;
};
Padded simdjson_pad(std::string_view text);
Inventory simdjson_read_inventory(const Padded& text);
Request simdjson_read_request(const Padded& text);
Settings simdjson_read_settings(const Padded& text);
std::string simdjson_tree(const Padded& text, bool echo);

}  // namespace json_bench
