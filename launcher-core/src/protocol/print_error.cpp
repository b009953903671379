#include "protocol/print_error.hpp"

#include <exception>

#include "json/writer.hpp"
#include "protocol/core_error_json.hpp"

namespace launcher_core::protocol {

std::string error_json_line(const CoreError& error) {
  std::string line;
  line.reserve(128);
  serialize_core_error_json(error, line);
  line.push_back('\n');
  return line;
}

std::string error_fallback_line(const CoreError& error) {
  std::string line = "{\"error\":";
  json::append_escaped(line, error.display());
  line += "}\n";
  return line;
}

bool print_error_json(const CoreError& error, const OutputWriter& write) {
  std::string line;
  try {
    line = error_json_line(error);
  } catch (const std::exception&) {
    // Only running out of memory can stop the writer; the shorter line
    // still tells the user what failed.
    line = error_fallback_line(error);
  }
  return write(line);
}

}  // namespace launcher_core::protocol
